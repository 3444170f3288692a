#pragma once
// Pieces shared by the JSON writer and reader (not part of the module's interface).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::json::detail {

/// Decodes one UTF-8 sequence at s[i]: returns its length and sets r; returns 0 for an invalid or cut-short
/// sequence (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeRune(std::string_view s, size_t i, char32_t& r);

/// Appends the UTF-8 encoding of r (U+FFFD for a surrogate or out-of-range value).
void appendRune(std::string& out, char32_t r);

/// Appends s as a JSON string with the program's escaping: short escapes for
/// " \ \n \r \t, \u00XX for other control characters, \u003c \u003e \u0026
/// for < > &, \u2028 \u2029 for the separators, \ufffd for each invalid byte.
void appendQuoted(std::string& out, std::string_view s);
/// The escaped text of s without the quotes. With `more` (further bytes
/// follow), stops before a UTF-8 sequence at the end that those bytes could
/// still complete; returns the number of bytes of s written.
size_t appendEscaped(std::string& out, std::string_view s, bool more);

/// A double with the shortest digits that read back exactly, laid out as fmt
/// says: 'f' plain decimal, 'e' exponent form ("1.5e+06": at least two
/// exponent digits), 'g' the exponent form when the exponent is < -4 or >= 6,
/// else plain. Past those digits come zeros, not the exact value's digits:
/// 'f' of 1e23 is 100000000000000000000000. NaN, +Inf, -Inf as such.
std::string formatFloat(double d, char fmt);

/// A finite double in the JSON number form (throws Error for NaN or infinity).
std::string formatJSONNumber(double d);

/// The number of bytes from s[from] on, before the first byte that a string
/// reader or writer must look at: a control character, '"', '\\', a byte of
/// 0x80 or above, and with `forOutput` also '<', '>' and '&'. Sixteen bytes at
/// a time with SSE2 (every x86-64 has it), eight elsewhere.
template <bool forOutput>
inline size_t plainRun(std::string_view s, size_t from) {
  // Which bytes need a look, for the bytes left over after the wide steps.
  static constexpr auto kSpecial = [] {
    struct Table {
      bool at[256] = {};
    } t;
    for (int c = 0; c < 256; c++) {
      t.at[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' ||
                (forOutput && (c == '<' || c == '>' || c == '&'));
    }
    return t;
  }();
  const char* p = s.data();
  size_t i = from, n = s.size();
#if defined(__SSE2__)
  // The bytes of v that need a look, as bits.
  auto specialBits = [](__m128i v) {
    // A signed compare: bytes of 0x80 and above are negative, so below 0x20 too.
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    if constexpr (forOutput) {
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  };
  while (i + 16 <= n) {
    unsigned bits = specialBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits)) - from;
    i += 16;
  }
  if (i < n && n >= 16) {
    // The last sixteen bytes of the text, of which the first ones were seen.
    size_t seen = i - (n - 16);
    unsigned bits = specialBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    bits >>= seen;
    return (bits != 0 ? i + static_cast<size_t>(__builtin_ctz(bits)) : n) - from;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto hasByte = [](uint64_t w, unsigned char b) {
    uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
  };
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t m = (w | ((w - kOnes * 0x20) & ~w)) & kHighs;  // high bytes and controls
    m |= hasByte(w, '"') | hasByte(w, '\\');
    if constexpr (forOutput) m |= hasByte(w, '<') | hasByte(w, '>') | hasByte(w, '&');
    if (m != 0) break;  // one of these eight needs a look: find it byte by byte
    i += 8;
  }
#endif
  while (i < n && !kSpecial.at[static_cast<unsigned char>(p[i])]) i++;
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
