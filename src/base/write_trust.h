#pragma once
// Who besides the caller could have changed a file-system entry. Code that is
// deployed under the caller's credentials must come from entries nobody else
// can write: the demo applies this one rule to every level of its example's
// path and to every entry it packs.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

/// An account of the user database, as far as the private-group test needs it.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  ///< its primary group
};

/// The names of a user and a group in the system's databases; empty when the
/// id has none.
std::string userNameOf(uid_t uid);
std::string groupNameOf(gid_t gid);

/// The lookups of the private-group test: the system's databases by default,
/// a table of a test's own where a test must not depend on /etc.
struct AccountDatabase {
  std::function<std::optional<Account>(uid_t)> user;
  /// The member names a group lists, or nothing when the group is unknown.
  std::function<std::optional<std::vector<std::string>>(gid_t)> groupMembers;
  /// Every account (a walk of the whole user database).
  std::function<std::vector<Account>()> accounts;

  static AccountDatabase system();
};

/// `gid` when it is the private group of user `uid`: the user's primary group,
/// listing no member but the user, and no other account's primary group (the
/// layout of distributions that give each user a group of their own and a
/// umask of 002). Nothing otherwise, or when a lookup fails.
std::optional<gid_t> privateGroupOf(uid_t uid, gid_t gid, const AccountDatabase& db);

/// What makes an entry unsafe to take code from.
enum class Unsafe {
  none,
  foreignOwner,         ///< owned by neither the trusted user nor root
  othersWritable,       ///< any user may write it
  sharedGroupWritable,  ///< its group may write it, and the group is not the user's alone
};

/// The rule: an entry is safe when the trusted user or root owns it and nobody
/// else may write it; the group's write bit counts only when the entry's group
/// is not the user's private group.
class WriteTrust {
 public:
  explicit WriteTrust(uid_t user, std::optional<gid_t> privateGroup = std::nullopt)
      : user_(user), privateGroup_(privateGroup) {}

  /// The calling user (real uid) with their private group, if they have one.
  /// The user database is read once per process: its walk is not thread-safe.
  static const WriteTrust& caller();

  uid_t user() const { return user_; }
  std::optional<gid_t> privateGroup() const { return privateGroup_; }

  /// Judges an entry by its own information (not following links). A symbolic
  /// link's own mode bits grant nothing, so only its owner is judged.
  Unsafe judge(const struct stat& st) const;

 private:
  uid_t user_;
  std::optional<gid_t> privateGroup_;
};

}  // namespace quorvel
