#pragma once
// Display cells every command family shares: label/value listings, the text
// of a decoded JSON value, yes/no, timestamps and one-line texts.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::output {

/// One row of a label/value listing (shared by every family).
struct AgentsKV {
  std::string label;
  std::string value;
};

/// Prints the rows as two aligned columns (labels padded to the longest plus
/// two blanks), in order, no header; nothing for no rows. Throws when the
/// stream fails. Shared by every family.
void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows);

/// The display text of one decoded JSON value: "-" for null (or discarded),
/// true/false, integers without a fraction, other numbers in their shortest
/// exact form without exponent, texts as they are, lists element by element
/// joined with ",", objects as compact JSON with sorted keys. Shared by every
/// family; the generic table's scalarCell keeps a form of its own.
std::string agentsScalar(const nlohmann::json& v);

/// "yes" or "no".
std::string yesNo(bool b);

/// Seconds since 1970 of an RFC 3339 time (a fraction of a second accepted,
/// then dropped), or nothing when the text is no such time.
std::optional<int64_t> rfc3339Seconds(std::string_view s);

/// A timestamp for a table: the fallback when empty, the text unchanged when
/// it is no RFC 3339 time (a fraction of a second is accepted), else the same
/// instant in UTC with whole seconds ("2026-01-02T13:07:00Z"). Shared by every
/// family.
std::string keysTime(const std::string& timestamp, const std::string& fallback);

/// One table cell of at most n characters (code points, n >= 1): runs of
/// white space (Unicode's) become one blank, the ends are trimmed, an empty
/// result is "-", a longer one keeps n-1 characters and ends with "…". Shared
/// by every family.
std::string mcpOneLine(std::string_view text, size_t n);

}  // namespace quorvel::output
