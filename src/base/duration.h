#pragma once
// Durations in the usual "90s" / "1h30m" / "1.5s" form, counted in nanoseconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// Parses a duration: an optional sign and one or more decimal numbers, each
/// with an optional fraction and a unit (ns, us, µs, ms, s, m, h); "0" alone is
/// allowed. No white space. Returns nothing when the text does not parse or
/// overflows.
std::optional<int64_t> parseDuration(std::string_view s);

/// Formats nanoseconds the way people read them: 1m30s, 1h0m0s, 1.5s, 250ms, 0s.
std::string formatDuration(int64_t ns);

}  // namespace quorvel
