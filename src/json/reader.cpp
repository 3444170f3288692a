// A byte-level JSON scanner (RFC 8259's grammar; its errors read "invalid
// character 'x' <where>" and "unexpected EOF"), and the passes
// built on it: validation, compacting, indenting and decoding. It keeps an
// explicit stack, so no input can exhaust the call stack.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "base/strings.h"
#include "json/cursor.h"
#include "json/internal.h"
#include "json/value.h"

namespace quorvel::json {

namespace {

using detail::ScanError;

// Nesting past 10000 levels is refused rather than risking the stack of
// whatever walks the decoded value.
constexpr size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t skipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && isSpace(s[pos])) pos++;
  return pos;
}

// A byte in single quotes as the scanner's errors name it: the byte taken as
// the code point of that value, escaped as goQuote does (so a control byte
// reads '\x01'), except ' as '\'' and " as '"'.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string ch;
  detail::appendRune(ch, c);  // the byte as the code point of that value
  std::string q = goQuote(ch);
  q.front() = '\'';  // the double quotes of %q become single ones
  q.back() = '\'';
  return q;
}

[[noreturn]] void fail(unsigned char c, const std::string& context) {
  throw ScanError{"invalid character " + quoteChar(c) + " " + context, false};
}
[[noreturn]] void cutShort() { throw ScanError{"unexpected EOF", true}; }

// Returns the position after the closing quote of the string starting at pos.
size_t scanString(std::string_view s, size_t pos) {
  size_t n = s.size();
  size_t i = pos + 1;
  for (;;) {
    i += detail::plainRun<false>(s, i);
    if (i >= n) cutShort();
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (++i >= n) cutShort();
      char e = s[i];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
          e == 't') {
        i++;
      } else if (e == 'u') {
        i++;
        for (int k = 0; k < 4; k++, i++) {
          if (i >= n) cutShort();
          if (!isHex(s[i])) fail(s[i], "in \\u hexadecimal character escape");
        }
      } else {
        fail(e, "in string escape code");
      }
      continue;
    }
    if (c < 0x20) fail(c, "in string literal");
    i++;
  }
}

size_t scanNumber(std::string_view s, size_t pos) {
  size_t n = s.size();
  size_t i = pos;
  if (s[i] == '-') {
    if (++i >= n) cutShort();
    if (!isDigit(s[i])) fail(s[i], "in numeric literal");
  }
  if (s[i] == '0') {
    i++;
  } else {
    while (i < n && isDigit(s[i])) i++;
  }
  if (i < n && s[i] == '.') {
    if (++i >= n) cutShort();
    if (!isDigit(s[i])) fail(s[i], "after decimal point in numeric literal");
    while (i < n && isDigit(s[i])) i++;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (i >= n) cutShort();
    if (!isDigit(s[i])) fail(s[i], "in exponent of numeric literal");
    while (i < n && isDigit(s[i])) i++;
  }
  return i;
}

size_t scanLiteral(std::string_view s, size_t pos, std::string_view word) {
  for (size_t k = 1; k < word.size(); k++) {
    if (pos + k >= s.size()) cutShort();
    if (s[pos + k] != word[k]) {
      fail(s[pos + k], "in literal " + std::string(word) + " (expecting " +
                           quoteChar(static_cast<unsigned char>(word[k])) + ")");
    }
  }
  return pos + word.size();
}

/// Scans one value starting at pos (white space before it allowed) and feeds
/// its tokens to the sink; returns the position just after the value.
/// `outerDepth` counts the containers the value sits in, for the depth limit.
template <class Sink>
size_t scanValue(std::string_view s, size_t pos, Sink& sink, size_t outerDepth = 0) {
  enum State { kValue, kArrayFirst, kObjectFirst, kObjectKey, kColon, kObjectNext, kArrayNext };
  std::vector<char> stack;
  State st = kValue;
  for (;;) {
    pos = skipSpace(s, pos);
    if (pos >= s.size()) cutShort();
    auto c = static_cast<unsigned char>(s[pos]);
    bool done = false;  // a whole value ended at pos
    switch (st) {
      case kArrayFirst:
        if (c == ']') {
          sink.close(']');
          stack.pop_back();
          pos++;
          done = true;
          break;
        }
        [[fallthrough]];
      case kValue:
        if (c == '{' || c == '[') {
          if (outerDepth + stack.size() >= kMaxDepth) fail(c, "exceeded max depth");
          stack.push_back(static_cast<char>(c));
          sink.open(static_cast<char>(c));
          pos++;
          st = c == '{' ? kObjectFirst : kArrayFirst;
        } else if (c == '"') {
          size_t e = scanString(s, pos);
          sink.string(s.substr(pos, e - pos));
          pos = e;
          done = true;
        } else if (c == '-' || isDigit(static_cast<char>(c))) {
          size_t e = scanNumber(s, pos);
          sink.number(std::string_view(s.data() + pos, e - pos));
          pos = e;
          // Vectors are long runs of numbers: take ",<number>" pairs here,
          // in the order the general loop would, without its dispatch.
          if (!stack.empty() && stack.back() == '[') {
            while (pos + 1 < s.size() && s[pos] == ',' &&
                   (s[pos + 1] == '-' || isDigit(s[pos + 1]))) {
              sink.comma();
              e = scanNumber(s, pos + 1);
              sink.number(std::string_view(s.data() + pos + 1, e - pos - 1));
              pos = e;
            }
          }
          done = true;
        } else if (c == 't' || c == 'f' || c == 'n') {
          std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
          size_t e = scanLiteral(s, pos, word);
          sink.literal(s.substr(pos, e - pos));
          pos = e;
          done = true;
        } else {
          fail(c, "looking for beginning of value");
        }
        break;
      case kObjectFirst:
        if (c == '}') {
          sink.close('}');
          stack.pop_back();
          pos++;
          done = true;
          break;
        }
        [[fallthrough]];
      case kObjectKey: {
        if (c != '"') fail(c, "looking for beginning of object key string");
        size_t e = scanString(s, pos);
        sink.key(s.substr(pos, e - pos));
        pos = e;
        st = kColon;
        break;
      }
      case kColon:
        if (c != ':') fail(c, "after object key");
        sink.colon();
        pos++;
        st = kValue;
        break;
      case kObjectNext:
      case kArrayNext: {
        char closer = st == kObjectNext ? '}' : ']';
        if (c == ',') {
          sink.comma();
          pos++;
          st = st == kObjectNext ? kObjectKey : kValue;
        } else if (c == static_cast<unsigned char>(closer)) {
          sink.close(closer);
          stack.pop_back();
          pos++;
          done = true;
        } else {
          fail(c, st == kObjectNext ? "after object key:value pair" : "after array element");
        }
        break;
      }
    }
    if (done) {
      if (stack.empty()) return pos;
      st = stack.back() == '{' ? kObjectNext : kArrayNext;
    }
  }
}

struct NullSink {
  void open(char) {}
  void close(char) {}
  void comma() {}
  void colon() {}
  void key(std::string_view) {}
  void string(std::string_view) {}
  void number(std::string_view) {}
  void literal(std::string_view) {}
};

// Copies a scanned string with <, >, & and the separators escaped. Escape
// sequences never contain those bytes, so a plain byte replacement is exact.
void appendEscapedSpan(std::string& out, std::string_view span) {
  size_t start = 0;
  for (size_t i = 0; i < span.size(); i++) {
    i += detail::plainRun<true>(span, i);
    if (i >= span.size()) break;
    char c = span[i];
    const char* rep = nullptr;
    size_t len = 1;
    if (c == '<') {
      rep = "\\u003c";
    } else if (c == '>') {
      rep = "\\u003e";
    } else if (c == '&') {
      rep = "\\u0026";
    } else if (c == '\xE2' && i + 2 < span.size() && span[i + 1] == '\x80' &&
               (span[i + 2] == '\xA8' || span[i + 2] == '\xA9')) {
      rep = span[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      len = 3;
    }
    if (rep) {
      out.append(span.substr(start, i - start));
      out += rep;
      i += len - 1;
      start = i + 1;
    }
  }
  out.append(span.substr(start));
}

struct CompactSink {
  std::string& out;
  void open(char c) { out += c; }
  void close(char c) { out += c; }
  void comma() { out += ','; }
  void colon() { out += ':'; }
  void key(std::string_view s) { appendEscapedSpan(out, s); }
  void string(std::string_view s) { appendEscapedSpan(out, s); }
  void number(std::string_view s) { out.append(s); }
  void literal(std::string_view s) { out.append(s); }
};

// Indents by two spaces a level, with no prefix: the line break after an opening
// bracket waits for the next token, so an empty {} or [] stays on one line.
struct IndentSink {
  std::string& out;
  size_t level;
  bool pendingBreak = false;
  void newline() {
    out += '\n';
    out.append(2 * level, ' ');
    pendingBreak = false;
  }
  void before() {
    if (pendingBreak) newline();
  }
  void open(char c) {
    before();
    out += c;
    level++;
    pendingBreak = true;
  }
  void close(char c) {
    level--;
    if (pendingBreak) {
      pendingBreak = false;
    } else {
      newline();
    }
    out += c;
  }
  void comma() {
    out += ',';
    pendingBreak = true;
  }
  void colon() { out += ": "; }
  void key(std::string_view s) {
    before();
    appendEscapedSpan(out, s);
  }
  void string(std::string_view s) { key(s); }
  void number(std::string_view s) {
    before();
    out.append(s);
  }
  void literal(std::string_view s) { number(s); }
};

int hexValue(char h) {
  if (isDigit(h)) return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// Reads \uXXXX at s[i] (i just past the 'u'), checking the digits.
char32_t readHex4(std::string_view s, size_t i) {
  char32_t r = 0;
  for (size_t k = 0; k < 4; k++) {
    if (i + k >= s.size()) cutShort();
    int h = hexValue(s[i + k]);
    if (h < 0) fail(s[i + k], "in \\u hexadecimal character escape");
    r = r * 16 + static_cast<char32_t>(h);
  }
  return r;
}

// Checks and decodes the string literal at s[pos] (its opening quote) in one
// pass: escapes decoded, invalid UTF-8 and unpaired surrogate escapes as
// U+FFFD. Returns the position after the closing quote.
size_t decodeString(std::string_view s, size_t pos, std::string& out) {
  out.clear();
  size_t n = s.size();
  size_t i = pos + 1;
  for (;;) {
    size_t run = detail::plainRun<false>(s, i);
    out.append(s.data() + i, run);
    i += run;
    if (i >= n) cutShort();
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) fail(c, "in string literal");
    if (c >= 0x80) {
      char32_t r;
      size_t len = detail::decodeRune(s, i, r);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        i++;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    // A backslash.
    if (++i >= n) cutShort();
    char e = s[i++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t r = readHex4(s, i);
        i += 4;
        if (r >= 0xD800 && r <= 0xDFFF) {
          // A high surrogate pairs with a low one escaped right after it;
          // anything else leaves it alone, and alone it is U+FFFD.
          if (r <= 0xDBFF && i + 1 < n && s[i] == '\\' && s[i + 1] == 'u') {
            char32_t lo = readHex4(s, i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              detail::appendRune(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
              i += 6;
              break;
            }
          }
          r = 0xFFFD;
        }
        detail::appendRune(out, r);
        break;
      }
      default:
        fail(e, "in string escape code");
    }
  }
}

// The text of a string literal (quotes included) already scanned whole: the
// readers that walk checked input share the cursor's decoder, whose checks
// then never fire.
std::string unquote(std::string_view span) {
  std::string out;
  out.reserve(span.size());
  decodeString(span, 0, out);
  return out;
}

double parseDouble(std::string_view s) {
  double d = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or a subnormal); overflow has no double.
    std::string z(s);
    d = std::strtod(z.c_str(), nullptr);
    if (std::isinf(d)) {
      throw Error("json: number " + z + " is too large");
    }
  }
  return d;
}

template <class J, bool kNumbersAsDouble>
struct BuildSink {
  J root;
  std::vector<J*> stack;
  std::string pendingKey;

  J* place(J&& v) {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    J& top = *stack.back();
    if (top.is_object()) {
      J& slot = top[pendingKey];  // a repeated key replaces the value in place
      slot = std::move(v);
      return &slot;
    }
    top.push_back(std::move(v));
    return &top.back();
  }
  void open(char c) { stack.push_back(place(c == '{' ? J::object() : J::array())); }
  void close(char) { stack.pop_back(); }
  void comma() {}
  void colon() {}
  void key(std::string_view s) { pendingKey = unquote(s); }
  void string(std::string_view s) { place(J(unquote(s))); }
  void number(std::string_view s) {
    if constexpr (!kNumbersAsDouble) {
      if (s.find_first_of(".eE") == std::string_view::npos) {
        int64_t i = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        if (r.ec == std::errc()) {
          place(J(i));
          return;
        }
        uint64_t u = 0;
        r = std::from_chars(s.data(), s.data() + s.size(), u);
        if (r.ec == std::errc()) {
          place(J(u));
          return;
        }
      }
    }
    place(J(parseDouble(s)));
  }
  void literal(std::string_view s) {
    if (s[0] == 'n') {
      place(J(nullptr));
    } else {
      place(J(s[0] == 't'));
    }
  }
};

// Runs a sink over input that must be exactly one value; throws Error with
// Unmarshal's messages.
template <class Sink>
void scanWhole(std::string_view s, Sink& sink) {
  try {
    size_t end = scanValue(s, 0, sink);
    end = skipSpace(s, end);
    if (end < s.size()) fail(static_cast<unsigned char>(s[end]), "after top-level value");
  } catch (const ScanError& e) {
    throw Error(e.eof ? "unexpected end of JSON input" : e.message);
  }
}

}  // namespace

const char* kindName(char c) {
  switch (c) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

std::string unquoteString(std::string_view literal) { return unquote(literal); }

namespace detail {

void appendCompactRaw(std::string& out, std::string_view raw) {
  size_t mark = out.size();
  try {
    CompactSink sink{out};
    scanWhole(raw, sink);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

void appendIndentedRaw(std::string& out, std::string_view raw, size_t depth) {
  size_t mark = out.size();
  try {
    IndentSink sink{out, depth};
    scanWhole(raw, sink);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

}  // namespace detail

std::string compactRaw(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  detail::appendCompactRaw(out, raw);
  return out;
}

std::string indentRaw(std::string_view raw, int depth) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  detail::appendIndentedRaw(out, raw, depth < 0 ? 0 : static_cast<size_t>(depth));
  return out;
}

Raw takeFirstValue(std::string&& body) {
  size_t start = skipSpace(body, 0);
  if (start >= body.size()) throw Error("EOF");
  NullSink sink;
  try {
    size_t end = scanValue(body, start, sink);
    body.resize(end);
    body.erase(0, start);
    return Raw{std::move(body)};
  } catch (const ScanError& e) {
    throw Error(e.message);
  }
}

std::string_view firstValueView(std::string_view body) {
  size_t start = skipSpace(body, 0);
  if (start >= body.size()) throw Error("EOF");
  NullSink sink;
  try {
    return body.substr(start, scanValue(body, start, sink) - start);
  } catch (const ScanError& e) {
    throw Error(e.message);
  }
}

Raw firstValue(std::string_view body) {
  size_t start = skipSpace(body, 0);
  if (start >= body.size()) throw Error("EOF");
  NullSink sink;
  try {
    size_t end = scanValue(body, start, sink);
    return Raw{std::string(body.substr(start, end - start))};
  } catch (const ScanError& e) {
    throw Error(e.message);
  }
}

bool isValid(std::string_view raw) {
  NullSink sink;
  try {
    scanWhole(raw, sink);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::vector<std::pair<std::string, Raw>> objectMembers(const Raw& raw, bool* wasNull) {
  std::string_view s = raw.bytes;
  NullSink sink;
  scanWhole(s, sink);
  if (wasNull) *wasNull = false;
  size_t pos = skipSpace(s, 0);
  std::vector<std::pair<std::string, Raw>> members;
  if (s[pos] == 'n') {
    if (wasNull) *wasNull = true;
    return members;
  }
  if (s[pos] != '{') {
    throw Error(std::string("json: cannot unmarshal ") + kindName(s[pos]) + ", want an object");
  }
  // The input is known valid: walk it member by member.
  std::unordered_map<std::string, size_t> index;
  pos = skipSpace(s, pos + 1);
  while (s[pos] != '}') {
    size_t keyEnd = scanString(s, pos);
    std::string key = unquote(s.substr(pos, keyEnd - pos));
    pos = skipSpace(s, keyEnd) + 1;  // past ':'
    pos = skipSpace(s, pos);
    size_t valueEnd = scanValue(s, pos, sink);
    Raw value{std::string(s.substr(pos, valueEnd - pos))};
    auto [it, added] = index.try_emplace(key, members.size());
    if (added) {
      members.emplace_back(std::move(key), std::move(value));
    } else {
      members[it->second].second = std::move(value);
    }
    pos = skipSpace(s, valueEnd);
    if (s[pos] == ',') pos = skipSpace(s, pos + 1);
  }
  return members;
}

std::vector<Raw> arrayElements(const Raw& raw, bool* wasNull) {
  std::string_view s = raw.bytes;
  NullSink sink;
  scanWhole(s, sink);
  if (wasNull) *wasNull = false;
  size_t pos = skipSpace(s, 0);
  std::vector<Raw> items;
  if (s[pos] == 'n') {
    if (wasNull) *wasNull = true;
    return items;
  }
  if (s[pos] != '[') {
    throw Error(std::string("json: cannot unmarshal ") + kindName(s[pos]) + ", want a list");
  }
  pos = skipSpace(s, pos + 1);
  while (s[pos] != ']') {
    size_t end = scanValue(s, pos, sink);
    items.push_back(Raw{std::string(s.substr(pos, end - pos))});
    pos = skipSpace(s, end);
    if (s[pos] == ',') pos = skipSpace(s, pos + 1);
  }
  return items;
}

nlohmann::json parseGeneric(std::string_view raw) {
  BuildSink<nlohmann::json, true> sink;
  scanWhole(raw, sink);
  return std::move(sink.root);
}

nlohmann::ordered_json parseOrdered(std::string_view raw) {
  BuildSink<nlohmann::ordered_json, false> sink;
  scanWhole(raw, sink);
  return std::move(sink.root);
}

// ---- Cursor -----------------------------------------------------------------

namespace {

// Runs one step of the cursor, turning the scanner's failure into the
// message firstValue gives.
template <class F>
auto step(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ScanError& e) {
    throw Error(e.message);
  }
}

}  // namespace

void Cursor::skipSpace() { pos_ = json::skipSpace(s_, pos_); }

char Cursor::peekAfterSpace() {
  return step([&] {
    skipSpace();
    if (pos_ >= s_.size()) {
      if (depth_ == 0) throw Error("EOF");  // no value at all, as for an empty body
      cutShort();
    }
    char c = s_[pos_];
    if (c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' ||
        isDigit(c)) {
      return c;
    }
    fail(static_cast<unsigned char>(c), "looking for beginning of value");
  });
}

void Cursor::readString(std::string& out) {
  if (peek() != '"') throw Error("json: a string was expected");
  step([&] { pos_ = decodeString(s_, pos_, out); });
}

bool Cursor::readBool() {
  char c = peek();
  if (c != 't' && c != 'f') throw Error("json: true or false was expected");
  step([&] { pos_ = scanLiteral(s_, pos_, c == 't' ? "true" : "false"); });
  return c == 't';
}

void Cursor::readNull() {
  if (peek() != 'n') throw Error("json: null was expected");
  step([&] { pos_ = scanLiteral(s_, pos_, "null"); });
}

void Cursor::skipValue() {
  peek();
  NullSink sink;
  step([&] { pos_ = scanValue(s_, pos_, sink, depth_); });
}

void Cursor::enter(char open) {
  step([&] {
    if (depth_ >= kMaxDepth) fail(static_cast<unsigned char>(open), "exceeded max depth");
  });
  depth_++;
  pos_++;
  fresh_ = true;
}

void Cursor::leave() {
  depth_--;
  pos_++;
  fresh_ = false;  // the enclosing container has just read an item
}

void Cursor::beginObject() {
  if (peek() != '{') throw Error("json: an object was expected");
  enter('{');
}

bool Cursor::nextKey(std::string_view& key) {
  // The usual member, `,"key":` (or `"key":` first in its object), with no
  // white space and a key that needs no decoding.
  const size_t n = s_.size();
  size_t i = pos_;
  if (!fresh_ && i < n && s_[i] == ',') i++;
  if ((fresh_ || i > pos_) && i < n && s_[i] == '"') {
    size_t start = i + 1;
    size_t end = start + detail::plainRun<false>(s_, start);
    if (end + 1 < n && s_[end] == '"' && s_[end + 1] == ':') {
      key = s_.substr(start, end - start);
      pos_ = end + 2;
      fresh_ = false;
      return true;
    }
  }
  return nextKeyInGeneral(key);
}

bool Cursor::nextKeyInGeneral(std::string_view& key) {
  return step([&] {
    skipSpace();
    if (pos_ >= s_.size()) cutShort();
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '}') {
      leave();
      return false;
    }
    if (!fresh_) {
      if (c != ',') fail(c, "after object key:value pair");
      pos_ = json::skipSpace(s_, pos_ + 1);
      if (pos_ >= s_.size()) cutShort();
      c = static_cast<unsigned char>(s_[pos_]);
    }
    if (c != '"') fail(c, "looking for beginning of object key string");
    fresh_ = false;
    // Most keys need no decoding: then the key is the bytes between the quotes.
    size_t start = pos_ + 1;
    size_t run = detail::plainRun<false>(s_, start);
    if (start + run < s_.size() && s_[start + run] == '"') {
      key = s_.substr(start, run);
      pos_ = start + run + 1;
    } else {
      pos_ = decodeString(s_, pos_, key_);
      key = key_;
    }
    skipSpace();
    if (pos_ >= s_.size()) cutShort();
    if (s_[pos_] != ':') fail(static_cast<unsigned char>(s_[pos_]), "after object key");
    pos_++;
    return true;
  });
}

void Cursor::beginArray() {
  if (peek() != '[') throw Error("json: an array was expected");
  enter('[');
}

bool Cursor::nextElement() {
  return step([&] {
    skipSpace();
    if (pos_ >= s_.size()) cutShort();
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (fresh_) {
      if (c == ']') {
        leave();
        return false;
      }
      fresh_ = false;
      return true;
    }
    if (c == ']') {
      leave();
      return false;
    }
    if (c != ',') fail(c, "after array element");
    pos_++;
    return true;
  });
}

}  // namespace quorvel::json
