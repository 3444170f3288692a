/*
 * Two helpers used by more than one admin group: checking a typed role, and the STATUS cell of an
 * API key.
 */
#include "cmd/admin/shared.h"

#include "base/errors.h"
#include "base/strings.h"

namespace quorvel::cmd {

std::string adminRole(const std::string& typed) {
  // Input is trimmed and lower-cased before the check, so " Admin " is accepted as "admin".
  std::string role = asciiLower(trimSpace(typed));
  if (role != "admin" && role != "member") {
    throw Error("--role must be admin or member, got " + goQuote(typed));
  }
  return role;
}

std::string keysStatus(const LooseObject& key) {
  if (!key.str("revoked_at").empty()) return "revoked";
  return key.boolean("live") ? "live" : "expired";
}

}  // namespace quorvel::cmd
