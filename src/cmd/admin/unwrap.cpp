/*
 * Flattens single-account answers for display. adminUnwrap lifts a wrapper object's members to the
 * front and appends the other top-level members; adminObject turns those pairs back into JSON text
 * in the same order.
 */
#include "cmd/admin/unwrap.h"

#include "api/decode.h"
#include "base/errors.h"

namespace quorvel::cmd {

namespace {

// An existing key is replaced in its place, and a new key is appended at the end.
void setMember(AdminMembers& members, const std::string& key, const json::Raw& value) {
  for (auto& m : members) {
    if (m.first == key) {
      m.second = value;
      return;
    }
  }
  members.emplace_back(key, value);
}

}  // namespace

std::optional<AdminMembers> adminUnwrap(const json::Raw& raw, const std::string& wrapper) {
  if (api::decode::kindOf(raw) != "object") return std::nullopt;
  AdminMembers top;
  try {
    // A parse failure yields nothing, so callers fall back to a raw table.
    top = json::objectMembers(raw);
  } catch (const Error&) {
    return std::nullopt;
  }
  for (const auto& [k, v] : top) {
    // Only the first wrapper member that is an object is used; with none, the top-level members
    // come back unchanged.
    if (k != wrapper || api::decode::kindOf(v) != "object") continue;
    AdminMembers flat = json::objectMembers(v);
    for (const auto& [k2, v2] : top) {
      if (k2 != wrapper) setMember(flat, k2, v2);
    }
    return flat;
  }
  return top;
}

json::Raw adminObject(const AdminMembers& members) {
  std::string text = "{";
  for (size_t i = 0; i < members.size(); i++) {
    if (i > 0) text += ",";
    // Keys are written through writeCompact to get JSON quoting, and values are copied as their
    // raw bytes.
    text += json::writeCompact(json::Value(members[i].first)) + ":" + members[i].second.bytes;
  }
  text += "}";
  return json::Raw{text};
}

}  // namespace quorvel::cmd
