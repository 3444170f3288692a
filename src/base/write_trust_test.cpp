/*
 * Checks privateGroupOf against an AccountDatabase built from in-memory tables, so no case depends
 * on the machine's /etc, and checks WriteTrust::judge on stat records filled in by hand. Both
 * tests are tables of named cases, and each failing expectation prints the row's name.
 */
#include "base/write_trust.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

// A user database of the test's own: ann (uid 1000) is the caller.
AccountDatabase database(std::vector<Account> accounts,
                         std::map<gid_t, std::vector<std::string>> groups) {
  // Each lookup captures its own copy of the tables, so the returned database stays valid after
  // the arguments go away.
  AccountDatabase db;
  // A linear scan that returns the first account with the uid. Where two accounts share uid 1000,
  // as ann and ann2 do, ann is listed first and wins.
  db.user = [accounts](uid_t uid) -> std::optional<Account> {
    for (const auto& a : accounts) {
      if (a.uid == uid) return a;
    }
    return std::nullopt;
  };
  // A gid missing from the map yields nothing, which models a group the database does not know. An
  // empty vector instead models a known group that lists no members.
  db.groupMembers = [groups](gid_t gid) -> std::optional<std::vector<std::string>> {
    auto it = groups.find(gid);
    if (it == groups.end()) return std::nullopt;
    return it->second;
  };
  // The full list is what lets privateGroupOf see other accounts' primary groups, such as a bob
  // whose primary gid is also 1000.
  db.accounts = [accounts] { return accounts; };
  return db;
}

TEST(PrivateGroupOf, Cases) {
  const Account ann{"ann", 1000, 1000};
  const Account bob{"bob", 1001, 1001};
  struct Case {
    std::string name;
    std::vector<Account> accounts;
    std::map<gid_t, std::vector<std::string>> groups;
    gid_t gid;
    bool isPrivate;
  } cases[] = {
      {"a group of the user's own", {ann, bob}, {{1000, {}}, {1001, {}}}, 1000, true},
      {"listing the user alone", {ann, bob}, {{1000, {"ann"}}}, 1000, true},
      {"another account under the user's uid",
       {ann, {"ann2", 1000, 1000}},
       {{1000, {}}},
       1000,
       true},
      {"a group with another member", {ann, bob}, {{1000, {"ann", "bob"}}}, 1000, false},
      {"another account's primary group too",
       {ann, {"bob", 1001, 1000}},
       {{1000, {}}},
       1000,
       false},
      {"not the user's primary group", {ann, bob}, {{1000, {}}, {50, {}}}, 50, false},
      {"a group the database does not know", {ann}, {}, 1000, false},
      {"a user the database does not know", {bob}, {{1000, {}}}, 1000, false},
  };
  for (const auto& c : cases) {
    // The user is always uid 1000 (ann); only the tables and the gid change per row. A private
    // group must come back as that same gid, and anything else as nothing.
    std::optional<gid_t> got = privateGroupOf(1000, c.gid, database(c.accounts, c.groups));
    EXPECT_EQ(got, c.isPrivate ? std::optional<gid_t>(c.gid) : std::nullopt) << c.name;
  }
}

// The rule on entries' own information: write bits count for what they grant.
TEST(WriteTrust, Judge) {
  // Builds a zeroed stat with only mode, owner and group set, so judge is tested on those three
  // fields alone.
  auto st = [](mode_t mode, uid_t uid, gid_t gid) {
    struct stat s {};
    s.st_mode = mode;
    s.st_uid = uid;
    s.st_gid = gid;
    return s;
  };
  // withGroup treats gid 1000 as user 1000's private group; without has none, so any group write
  // bit counts against it.
  const WriteTrust withGroup(1000, 1000), without(1000);
  struct Case {
    std::string name;
    const WriteTrust& trust;
    struct stat st;
    Unsafe want;
  } cases[] = {
      {"private file", without, st(S_IFREG | 0644, 1000, 1000), Unsafe::none},
      {"root's directory", without, st(S_IFDIR | 0755, 0, 0), Unsafe::none},
      {"another user's file", withGroup, st(S_IFREG | 0600, 1001, 1000), Unsafe::foreignOwner},
      {"another user's link", withGroup, st(S_IFLNK | 0777, 1001, 1000), Unsafe::foreignOwner},
      {"the user's link", without, st(S_IFLNK | 0777, 1000, 50), Unsafe::none},
      {"a file others may write", withGroup, st(S_IFREG | 0666, 1000, 1000),
       Unsafe::othersWritable},
      {"group-writable, the private group", withGroup, st(S_IFDIR | 0775, 1000, 1000),
       Unsafe::none},
      {"group-writable, root's with the private group", withGroup, st(S_IFREG | 0664, 0, 1000),
       Unsafe::none},
      {"group-writable, another group", withGroup, st(S_IFREG | 0664, 1000, 50),
       Unsafe::sharedGroupWritable},
      {"group-writable, no private group", without, st(S_IFDIR | 0775, 1000, 1000),
       Unsafe::sharedGroupWritable},
  };
  // Example row "group-writable, root's with the private group": mode 0664, owner 0, group 1000.
  // Root may own it, the others bits 0004 grant no write, and the group write bit 0020 falls on
  // the private group, so the result is none.
  for (const auto& c : cases) EXPECT_EQ(c.trust.judge(c.st), c.want) << c.name;
}

}  // namespace
}  // namespace quorvel
