// The YAML form of decoded JSON: block style, four spaces per level, keys in
// natural order, texts quoted only where a plain scalar would read back as
// something else.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/strings.h"
#include "json/internal.h"
#include "output/internal.h"
#include "output/output.h"

namespace quorvel::output {

namespace detail {

std::string formatShortest(double d) { return json::detail::formatFloat(d, 'g'); }
std::string formatPlainDecimal(double d) { return json::detail::formatFloat(d, 'f'); }

}  // namespace detail

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Texts compared byte by byte, except that runs of digits compare by their
// numeric value (item2 < item10); equal keys by that rule fall back to bytes.
bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ie++;
      while (je < b.size() && isDigit(b[je])) je++;
      size_t ia = i, jb = j;
      while (ia + 1 < ie && a[ia] == '0') ia++;
      while (jb + 1 < je && b[jb] == '0') jb++;
      if (ie - ia != je - jb) return ie - ia < je - jb;
      int c = a.compare(ia, ie - ia, b, jb, je - jb);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    i++;
    j++;
  }
  size_t ra = a.size() - i, rb = b.size() - j;
  if (ra != rb) return ra < rb;
  return a < b;
}

// Decodes one UTF-8 sequence; 0 for an invalid one.
size_t runeAt(std::string_view s, size_t i, char32_t& r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n = s.size() - i;
  if (c < 0x80) {
    r = c;
    return 1;
  }
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    r = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    r = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    r = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
        (b(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Characters YAML cannot carry unescaped (or reads as line breaks).
bool isSpecial(char32_t r) {
  return (r < 0x20) || r == 0x7F || (r >= 0x80 && r <= 0x9F) || r == 0x2028 || r == 0x2029 ||
         r == 0xFEFF || r == 0xFFFE || r == 0xFFFF;
}

struct TextScan {
  std::string clean;  // the text with invalid UTF-8 replaced by U+FFFD
  bool special = false;
  bool specialBesidesLineFeed = false;
};

TextScan scanText(std::string_view s) {
  TextScan t;
  t.clean.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = runeAt(s, i, r);
    if (n == 0) {
      t.clean += "\xEF\xBF\xBD";
      i++;
      continue;
    }
    if (isSpecial(r)) {
      t.special = true;
      if (r != '\n') t.specialBesidesLineFeed = true;
    }
    t.clean.append(s.substr(i, n));
    i += n;
  }
  return t;
}

bool looksLikeOtherType(const std::string& s) {
  std::string lower = asciiLower(s);
  static const char* words[] = {"true", "false", "null", "~", "yes", "no",
                                "on",   "off",   "y",    "n", "<<",  "="};
  for (const char* w : words) {
    if (lower == w) return true;
  }
  std::string_view r = lower;
  if (!r.empty() && (r[0] == '+' || r[0] == '-')) r.remove_prefix(1);
  if (r.empty()) return true;
  if (r == "inf" || r == ".inf" || r == "nan" || r == ".nan" || r == "infinity" ||
      r == ".infinity") {
    return true;
  }
  bool numberStart = isDigit(r[0]) || (r[0] == '.' && r.size() > 1 && isDigit(r[1]));
  if (!numberStart) return false;
  // Numbers in any base, with exponents, underscores, sexagesimal parts or
  // timestamps are all made of these characters.
  bool numberChars = std::all_of(r.begin(), r.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == ':' || c == '+' ||
           c == '-';
  });
  if (numberChars) return true;
  // A date followed by a time ("2001-12-14 21:59:43").
  return r.size() >= 5 && isDigit(r[0]) && isDigit(r[1]) && isDigit(r[2]) && isDigit(r[3]) &&
         r[4] == '-';
}

bool plainSafe(const std::string& s) {
  if (s.empty()) return false;
  static const std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(s[0]) != std::string_view::npos) return false;
  if (s[0] == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return false;
  if (s.compare(0, 3, "...") == 0) return false;
  return !looksLikeOtherType(s);
}

void appendDoubleQuoted(std::string& out, const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = runeAt(s, i, r);  // s is clean UTF-8 here
    if (n == 0) n = 1, r = 0xFFFD;
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (isSpecial(r)) {
          if (r <= 0xFF) {
            out += "\\x";
            out += hex[r >> 4];
            out += hex[r & 15];
          } else {
            out += strf("\\u%04X", static_cast<unsigned>(r));
          }
        } else {
          out.append(s, i, n);
        }
    }
    i += n;
  }
  out += '"';
}

// A literal block keeps a multi-line text readable; it is used only where it
// reads back exactly (no leading space or break, no trailing spaces on lines).
bool literalSafe(const std::string& s, const TextScan& t) {
  if (t.specialBesidesLineFeed || s.empty() || s[0] == ' ' || s[0] == '\n') return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == ' ' && (i + 1 == s.size() || s[i + 1] == '\n')) return false;
  }
  return true;
}

void appendLiteral(std::string& out, const std::string& s, size_t indent) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == '\n') end--;
  size_t trailing = s.size() - end;
  out += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out += '\n';
  for (const auto& line : splitString(std::string_view(s).substr(0, end), '\n')) {
    if (!line.empty()) {
      out.append(indent, ' ');
      out += line;
    }
    out += '\n';
  }
  for (size_t k = 1; k < trailing; k++) out += '\n';
}

// Appends a text as a scalar; a literal block (allowed for values, not keys)
// brings its own final line feed, which the return value reports.
bool appendText(std::string& out, std::string_view raw, bool isKey, size_t indent) {
  TextScan t = scanText(raw);
  const std::string& s = t.clean;
  if (t.special) {
    if (!isKey && literalSafe(s, t)) {
      appendLiteral(out, s, indent);
      return true;
    }
    appendDoubleQuoted(out, s);
  } else if (plainSafe(s)) {
    out += s;
  } else {
    out += '\'';
    for (char c : s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  }
  return false;
}

bool isBlock(const nlohmann::json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

void appendYAMLNumber(std::string& out, double d) {
  if (std::isnan(d)) {
    out += ".nan";
  } else if (std::isinf(d)) {
    out += d > 0 ? ".inf" : "-.inf";
  } else {
    out += detail::formatShortest(d);
  }
}
// Texts take the indentation into account, so appendScalar writes them itself.
constexpr json::ScalarForm kYAMLForm{"null", appendYAMLNumber, nullptr};

// Appends a scalar (or an empty container); returns whether it ended its line.
bool appendScalar(std::string& out, const nlohmann::json& v, size_t indent) {
  if (v.is_string()) return appendText(out, v.get_ref<const std::string&>(), false, indent + 4);
  if (json::appendScalarText(out, v, kYAMLForm)) return false;
  if (v.is_object()) {
    out += "{}";
  } else if (v.is_array()) {
    out += "[]";
  } else {
    out += "null";
  }
  return false;
}

void appendNode(std::string& out, const nlohmann::json& v, size_t indent, bool inlineFirst);

void appendMapping(std::string& out, const nlohmann::json& obj, size_t indent, bool inlineFirst) {
  std::vector<const std::string*> keys;
  keys.reserve(obj.size());
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return naturalLess(*a, *b); });
  bool first = true;
  for (const std::string* key : keys) {
    if (!first || !inlineFirst) out.append(indent, ' ');
    first = false;
    appendText(out, *key, true, 0);
    out += ':';
    const auto& value = obj.at(*key);
    if (isBlock(value)) {
      out += '\n';
      appendNode(out, value, indent + 4, false);
    } else {
      out += ' ';
      if (!appendScalar(out, value, indent)) out += '\n';
    }
  }
}

void appendSequence(std::string& out, const nlohmann::json& arr, size_t indent, bool inlineFirst) {
  bool first = true;
  for (const auto& item : arr) {
    if (!first || !inlineFirst) out.append(indent, ' ');
    first = false;
    out += "- ";
    if (isBlock(item)) {
      appendNode(out, item, indent + 2, true);
    } else if (!appendScalar(out, item, indent)) {
      out += '\n';
    }
  }
}

void appendNode(std::string& out, const nlohmann::json& v, size_t indent, bool inlineFirst) {
  if (v.is_object()) {
    appendMapping(out, v, indent, inlineFirst);
  } else {
    appendSequence(out, v, indent, inlineFirst);
  }
}

}  // namespace

std::string yamlOf(const nlohmann::json& generic) {
  std::string out;
  if (isBlock(generic)) {
    appendNode(out, generic, 0, false);
  } else if (!appendScalar(out, generic, 0)) {
    out += '\n';
  }
  return out;
}

std::string toYAML(const json::Value& v) {
  return yamlOf(json::parseGeneric(json::writeCompact(v)));
}

}  // namespace quorvel::output
