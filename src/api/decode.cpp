#include "api/decode.h"

#include <cerrno>
#include <cstdlib>

#include "base/errors.h"
#include "base/strings.h"

namespace quorvel::api::decode {

namespace {

std::string_view trimmed(const json::Raw& raw) {
  std::string_view s = raw.bytes;
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

[[noreturn]] void typeError(const json::Raw& raw, const std::string& where, const char* want) {
  throw Error("json: cannot unmarshal " + kindOf(raw) + " into " + where + " of type " + want);
}

constexpr uint32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  uint32_t r = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads \uXXXX at s[i] (i at the backslash); returns -1 when it is not one.
long readU(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = 2; k < 6; k++) {
    int h = hexVal(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string kindOf(const json::Raw& raw) {
  std::string_view s = trimmed(raw);
  if (s.empty()) return "nothing";
  switch (s.front()) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

bool isNull(const json::Raw& raw) { return trimmed(raw) == "null"; }

std::string unquote(std::string_view lit) {
  if (lit.size() >= 2 && lit.front() == '"' && lit.back() == '"') {
    lit = lit.substr(1, lit.size() - 2);
  }
  std::string out;
  out.reserve(lit.size());
  size_t i = 0;
  while (i < lit.size()) {
    char c = lit[i];
    if (c == '\\' && i + 1 < lit.size()) {
      char e = lit[i + 1];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          i += 2;
          continue;
        case 'b':
          out += '\b';
          i += 2;
          continue;
        case 'f':
          out += '\f';
          i += 2;
          continue;
        case 'n':
          out += '\n';
          i += 2;
          continue;
        case 'r':
          out += '\r';
          i += 2;
          continue;
        case 't':
          out += '\t';
          i += 2;
          continue;
        case 'u': {
          long r = readU(lit, i);
          if (r < 0) {
            appendUtf8(out, kReplacement);
            i += 2;
            continue;
          }
          i += 6;
          if (r >= 0xD800 && r < 0xDC00) {
            long lo = readU(lit, i);
            if (lo >= 0xDC00 && lo < 0xE000) {
              appendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
              i += 6;
            } else {
              appendUtf8(out, kReplacement);
            }
          } else if (r >= 0xDC00 && r < 0xE000) {
            appendUtf8(out, kReplacement);
          } else {
            appendUtf8(out, static_cast<uint32_t>(r));
          }
          continue;
        }
        default:
          out += e;
          i += 2;
          continue;
      }
    }
    size_t n = utf8Len(lit, i);
    if (n == 0) {
      appendUtf8(out, kReplacement);
      i++;
    } else {
      out.append(lit.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string toString(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  if (s == "null") return "";
  if (s.empty() || s.front() != '"') typeError(raw, where, "string");
  return unquote(s);
}

bool toBool(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  if (s == "null" || s == "false") return false;
  if (s == "true") return true;
  typeError(raw, where, "bool");
}

int64_t toInt(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  if (s == "null") return 0;
  if (kindOf(raw) != "number") typeError(raw, where, "int64");
  std::string lit(s);
  bool integral = !lit.empty();
  for (size_t i = 0; i < lit.size(); i++) {
    if (!(std::isdigit(static_cast<unsigned char>(lit[i])) || (i == 0 && lit[i] == '-'))) {
      integral = false;
    }
  }
  if (integral) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(lit.c_str(), &end, 10);
    if (errno == 0 && end != nullptr && *end == 0) return v;
  }
  throw Error("json: cannot unmarshal number " + lit + " into " + where + " of type int64");
}

std::vector<json::Raw> toArray(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  if (s == "null") return {};
  if (s.empty() || s.front() != '[') typeError(raw, where, "list");
  return json::arrayElements(raw);
}

void object(const json::Raw& raw, const char* type, const std::vector<Field>& fields) {
  std::string_view s = trimmed(raw);
  if (s == "null") return;
  if (s.empty() || s.front() != '{') {
    throw Error("json: cannot unmarshal " + kindOf(raw) + " into a value of type " + type);
  }
  for (const auto& [key, value] : json::objectMembers(raw)) {
    const Field* hit = nullptr;
    for (const auto& f : fields) {
      if (key == f.key) {
        hit = &f;
        break;
      }
    }
    if (hit == nullptr) {
      std::string folded = asciiLower(key);
      for (const auto& f : fields) {
        if (folded == asciiLower(f.key)) {
          hit = &f;
          break;
        }
      }
    }
    if (hit != nullptr) hit->set(value, std::string(type) + "." + hit->key);
  }
}

}  // namespace quorvel::api::decode
