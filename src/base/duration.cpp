/*
 * parseDuration walks the text as number-unit pairs, turns each into nanoseconds through unitNanos
 * and sums them, rejecting anything past the int64_t maximum. formatDuration prints below a second
 * in one unit (ns, the escaped micro unit, ms) and from a second up as h/m/s, with fixedFraction
 * writing decimals without trailing zeros.
 */
#include "base/duration.h"

#include <limits>

namespace quorvel {

namespace {

// Empty or unknown unit text gives nothing, which is how a bare number such as "5" fails.
std::optional<uint64_t> unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000ULL;
  if (u == "m") return 60ULL * 1000000000ULL;
  if (u == "h") return 3600ULL * 1000000000ULL;
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> parseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is stripped, so "-0" and "+0" are also 0.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  constexpr uint64_t maxNs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;
    // Integer part.
    uint64_t whole = 0;
    size_t i = 0;
    bool any = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
      // Tests before multiplying that whole*10+digit stays at or below maxNs.
      if (whole > (maxNs - (s[i] - '0')) / 10) return std::nullopt;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      any = true;
    }
    // Fraction, kept as digits scaled later.
    uint64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      i++;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        any = true;
        // Digits past this bound are dropped, not accumulated, so a very long fraction loses
        // precision instead of overflowing; scale grows only with kept digits.
        if (frac < (1ULL << 60) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    // A digit on either side of the dot sets any, so ".s" fails while ".5s" parses.
    if (!any) return std::nullopt;
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) u++;
    auto unit = unitNanos(s.substr(i, u - i));
    if (!unit) return std::nullopt;
    if (whole > maxNs / *unit) return std::nullopt;
    uint64_t v = whole * *unit;
    if (frac > 0) {
      // For "1.5s": whole 1 gives 1e9, frac 5 with scale 10 adds 5*(1e9/10) = 5e8, so v = 1.5e9;
      // the double product is truncated.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(*unit) / scale));
      if (v > maxNs) return std::nullopt;
    }
    if (total > maxNs - v) return std::nullopt;
    total += v;
    s.remove_prefix(u);
  }
  // total never exceeds INT64_MAX, so negating it fits; INT64_MIN itself cannot be parsed.
  return neg ? -static_cast<int64_t>(total) : static_cast<int64_t>(total);
}

namespace {

// Writes v/10^prec with the fraction's trailing zeros dropped.
std::string fixedFraction(uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  // For v = 1500000000, prec 9: zeros are skipped until the 5, digits becomes "5" and the
  // remaining v is 1, giving "1.5".
  for (int i = 0; i < prec; i++) {
    int d = static_cast<int>(v % 10);
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!digits.empty()) out += "." + digits;
  return out;
}

}  // namespace

std::string formatDuration(int64_t ns) {
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating ns+1 keeps INT64_MIN from overflowing before the cast.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = fixedFraction(u, 3) + "\xC2\xB5s";
    } else {
      out = fixedFraction(u, 6) + "ms";
    }
  } else {
    // Once there are minutes, m and s are always printed: 3600e9 gives "0s", then "0m", then
    // "1h0m0s".
    uint64_t secsNs = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    out = fixedFraction(secsNs, 9) + "s";
    if (mins > 0) {
      uint64_t hours = mins / 60;
      out = std::to_string(mins % 60) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace quorvel
