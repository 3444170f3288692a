#pragma once
// Spans of time given on the command line, and the verdict feed: what the
// guardrails decided, one row per verdict, in local time.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel::cmd {

/// A span such as 30m, 1h30m, 24h, 1.5d or 2w (lower-cased and trimmed
/// first; d is 24 hours, w 7 days) as nanoseconds, greater than 0. Throws
/// "--<flag> needs a span of time, e.g. 30m, 24h, 7d" for a blank text and
/// "--<flag> \"<text>\": expected a span of time like 30m, 24h or 7d" for
/// anything else that is not such a span (a span past 64-bit nanoseconds
/// included).
int64_t guardParseWindow(const std::string& flag, const std::string& text);

/// The TIME cell of a verdict: seconds since 1970 (a number above 0, the
/// fraction dropped) or an RFC 3339 text, shown in the local time zone as
/// 2024-05-01 13:07:09; a text that is no time unchanged; "-" for an empty
/// text and anything else (also a number too large for a calendar date).
std::string guardTime(const nlohmann::json* value);

/// Prints a verdict feed answer: the table, "no verdicts in this window -
/// ..." when there are none, or the answer's flattened rows when it is not a
/// feed. A next-page token adds the "raise --limit" sentence.
void guardRenderVerdicts(std::ostream& w, std::string_view raw);

}  // namespace quorvel::cmd
