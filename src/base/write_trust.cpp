/*
 * Judges a file's stat by owner and write bits: it must belong to the caller or root, and no other
 * user may write it. Group write passes only for the caller's private group, a primary group whose
 * member list and account entries show no other user; privateGroupOf reads these through an
 * AccountDatabase, which system() fills from the system's user and group entries.
 */
#include "base/write_trust.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

namespace {

// getpwuid_r and getgrgid_r with a buffer grown until the entry fits.
template <class Entry, class Id, class Lookup>
bool lookUp(Id id, Entry* entry, std::vector<char>* buf, Lookup lookup) {
  buf->resize(4096);
  Entry* res = nullptr;
  int rc;
  // The buffer doubles on each ERANGE from 4 KiB up to 1 MiB; an entry still too large then, any
  // other error or a missing entry gives false.
  while ((rc = lookup(id, entry, buf->data(), buf->size(), &res)) == ERANGE &&
         buf->size() < (1u << 20)) {
    buf->resize(buf->size() * 2);
  }
  return rc == 0 && res != nullptr;
}

}  // namespace

std::string userNameOf(uid_t uid) {
  struct passwd pw;
  std::vector<char> buf;
  return lookUp(uid, &pw, &buf, ::getpwuid_r) ? std::string(pw.pw_name) : std::string();
}

std::string groupNameOf(gid_t gid) {
  struct group gr;
  std::vector<char> buf;
  return lookUp(gid, &gr, &buf, ::getgrgid_r) ? std::string(gr.gr_name) : std::string();
}

AccountDatabase AccountDatabase::system() {
  AccountDatabase db;
  db.user = [](uid_t uid) -> std::optional<Account> {
    struct passwd pw;
    std::vector<char> buf;
    if (!lookUp(uid, &pw, &buf, ::getpwuid_r)) return std::nullopt;
    return Account{pw.pw_name, pw.pw_uid, pw.pw_gid};
  };
  db.groupMembers = [](gid_t gid) -> std::optional<std::vector<std::string>> {
    struct group gr;
    std::vector<char> buf;
    if (!lookUp(gid, &gr, &buf, ::getgrgid_r)) return std::nullopt;
    std::vector<std::string> members;
    for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; m++) members.emplace_back(*m);
    return members;
  };
  db.accounts = [] {
    std::vector<Account> all;
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) all.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid});
    ::endpwent();
    return all;
  };
  return db;
}

std::optional<gid_t> privateGroupOf(uid_t uid, gid_t gid, const AccountDatabase& db) {
  std::optional<Account> me = db.user(uid);
  if (!me || me->gid != gid) return std::nullopt;
  std::optional<std::vector<std::string>> members = db.groupMembers(gid);
  if (!members) return std::nullopt;
  for (const auto& m : *members) {
    // Any listed member other than the user makes the group shared; an empty member list passes.
    if (m != me->name) return std::nullopt;
  }
  // An account of the same uid is the same user to the file system.
  for (const auto& a : db.accounts()) {
    if (a.gid == gid && a.uid != uid) return std::nullopt;
  }
  return gid;
}

const WriteTrust& WriteTrust::caller() {
  // Computed once, on the first call, from the real uid and gid; later changes to the accounts are
  // not seen.
  static const WriteTrust trust(::getuid(),
                                privateGroupOf(::getuid(), ::getgid(), AccountDatabase::system()));
  return trust;
}

Unsafe WriteTrust::judge(const struct stat& st) const {
  if (st.st_uid != user_ && st.st_uid != 0) return Unsafe::foreignOwner;
  // The owner is checked first; a link's own mode bits are not consulted.
  if (S_ISLNK(st.st_mode)) return Unsafe::none;
  if ((st.st_mode & S_IWOTH) != 0) return Unsafe::othersWritable;
  // Group write is tolerated only for the caller's private group.
  if ((st.st_mode & S_IWGRP) != 0 && !(privateGroup_ && st.st_gid == *privateGroup_)) {
    return Unsafe::sharedGroupWritable;
  }
  return Unsafe::none;
}

}  // namespace quorvel
