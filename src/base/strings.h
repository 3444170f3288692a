#pragma once
// Small text helpers with the exact semantics the program's messages need.
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// printf-style formatting into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Removes leading and trailing white space (ASCII and Unicode spaces in UTF-8).
std::string trimSpace(std::string_view s);

/// Double-quoted with backslash escapes: \" and \\, the short forms \a \b \f
/// \n \r \t \v, other non-printable characters as \xNN (below 0x80), \uNNNN
/// or \UNNNNNNNN (lower-case hex), each invalid UTF-8 byte as \xNN; printable
/// UTF-8 is kept as it is.
std::string goQuote(std::string_view s);

/// ASCII upper- and lower-casing.
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

/// Splits at every occurrence of sep (an empty input gives one empty part).
std::vector<std::string> splitString(std::string_view s, char sep);
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);

/// Lexical cleaning of a slash-separated path: repeated slashes collapsed,
/// "." levels removed, ".." resolved against earlier levels (kept at the start
/// of a relative path, dropped at the root), no trailing slash; "" cleans to ".".
std::string cleanPath(std::string_view p);

/// A decimal 64-bit integer with an optional sign and nothing else (no
/// space, no second sign); nothing when it does not read or does not fit.
std::optional<int64_t> parseInt64(std::string_view s);

/// Appends a code point as UTF-8; a surrogate or a value past U+10FFFF
/// becomes U+FFFD.
void appendUtf8(std::string& out, char32_t r);

/// Number of Unicode code points in UTF-8 text (an invalid byte counts as one).
size_t codePointCount(std::string_view s);

/// Decodes the UTF-8 code point starting at s[i] (i < s.size()) into r and
/// returns its length in bytes, or 0 for an invalid byte there: an overlong
/// form, a surrogate, a value past U+10FFFF or a cut-short sequence.
size_t decodeRune(std::string_view s, size_t i, char32_t& r);

/// Whether the text is well-formed UTF-8 throughout (decodeRune takes every
/// code point).
bool isValidUtf8(std::string_view s);

/// Whether the code point is white space as Unicode's White_Space property
/// has it (the ASCII blanks, U+0085, U+00A0 and the wider spaces).
bool isSpaceRune(char32_t r);

}  // namespace quorvel
