#pragma once
// Pieces shared by the JSON writer and reader (not part of the module's interface).
#include <cstddef>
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

/// The message of a failed scan, and whether the input was cut short.
struct ScanError {
  std::string message;
  bool eof = false;
};

}  // namespace quorvel::json::detail
