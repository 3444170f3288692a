#pragma once
// The table form of a guardrail policy answer: header rows, the fixed
// check table, the tool checks and the locked note.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::cmd {

/// Prints the policy answer (decoded with guardDecodePolicy, so any answer
/// prints) on `w`. `scope` is shown as it is: "agent <name>" or "project
/// default". Throws only when writing fails.
void guardRenderPolicy(std::ostream& w, std::string_view raw, const std::string& scope);

/// A tier map: the four tiers in their fixed order, then any other member
/// by name, each as name=value, joined by two spaces.
std::string guardTierMap(const nlohmann::json& object);

/// Every member as name=value, sorted by name, joined by one space.
std::string guardSortedPairs(const nlohmann::json& object);

/// "1 <singular>" or "<n> <plural>" for the text elements of the member's list.
std::string guardCountDetail(const nlohmann::json& check, const std::string& member,
                             const std::string& singular, const std::string& plural);

/// Whether a locked path covers the key path: "/input/pii" and
/// "/input/pii/action" lock the incoming pii row, and so do "/input" and "/"
/// (a path covers everything beneath it); "/input/piix" does not.
bool guardLockedAt(const std::vector<std::string>& locked, const std::string& keyPath);

}  // namespace quorvel::cmd
