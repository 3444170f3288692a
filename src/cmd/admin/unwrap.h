#pragma once
// Single-account answers that may wrap the account in a member of its own
// (`user`, `service_account`): their members read flat, for one table.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quorvel::cmd {

using AdminMembers = std::vector<std::pair<std::string, json::Raw>>;

/// The answer's members with those of its `wrapper` object in front and every
/// other top-level member after them (a top-level key also found inside the
/// wrapper keeps the top-level value); nothing when the answer is no object.
std::optional<AdminMembers> adminUnwrap(const json::Raw& raw, const std::string& wrapper);

/// The members as one JSON object, in their order.
json::Raw adminObject(const AdminMembers& members);

}  // namespace quorvel::cmd
