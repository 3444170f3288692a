#pragma once
// Pieces shared by the JSON writer and reader (not part of the module's interface).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvel::json::detail {

/// Decodes one UTF-8 sequence at s[i] the way Go's utf8.DecodeRune does:
/// returns its length and sets r; returns 0 for an invalid or cut-short
/// sequence (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeRune(std::string_view s, size_t i, char32_t& r);

/// Appends the UTF-8 encoding of r (U+FFFD for a surrogate or out-of-range value).
void appendRune(std::string& out, char32_t r);

/// Appends s as a JSON string with the program's escaping: short escapes for
/// " \ \n \r \t, \u00XX for other control characters, \u003c \u003e \u0026
/// for < > &, \u2028 \u2029 for the separators, \ufffd for each invalid byte.
void appendQuoted(std::string& out, std::string_view s);

/// Go's strconv.FormatFloat(d, fmt, -1, 64) for fmt 'f', 'e' or 'g': the
/// shortest digits that read back exactly, laid out in that form ('e' with at
/// least two exponent digits; 'g' uses it when the exponent is < -4 or >= 6).
/// Large values keep Go's zeros: 'f' of 1e23 is 100000000000000000000000.
std::string formatFloat(double d, char fmt);

/// A finite double in the JSON number form (throws Error for NaN or infinity).
std::string formatJSONNumber(double d);

/// The number of bytes from s[from] on, before the first byte that a string
/// reader or writer must look at: a control character, '"', '\\', a byte of
/// 0x80 or above, and with `forOutput` also '<', '>' and '&'. Eight bytes at a
/// time while none of them needs a look.
template <bool forOutput>
inline size_t plainRun(std::string_view s, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto hasByte = [](uint64_t w, unsigned char b) {
    uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
  };
  auto special = [](unsigned char c) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return true;
    return forOutput && (c == '<' || c == '>' || c == '&');
  };
  const char* p = s.data();
  size_t i = from, n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t m = (w | ((w - kOnes * 0x20) & ~w)) & kHighs;  // high bytes and controls
    m |= hasByte(w, '"') | hasByte(w, '\\');
    if constexpr (forOutput) m |= hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
    if (m != 0) break;  // one of these eight needs a look: find it byte by byte
    i += 8;
  }
  while (i < n && !special(static_cast<unsigned char>(p[i]))) i++;
  return i - from;
}

/// Appends a raw value compacted, or indented as if it began at `depth`
/// (throws Error when it is not exactly one valid value; `out` is then as it was).
void appendCompactRaw(std::string& out, std::string_view raw);
void appendIndentedRaw(std::string& out, std::string_view raw, size_t depth);

/// The message of a failed scan, and whether the input was cut short.
struct ScanError {
  std::string message;
  bool eof = false;
};

}  // namespace quorvel::json::detail
