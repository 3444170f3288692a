// Values to print and the one JSON writer.
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/strings.h"
#include "json/internal.h"

namespace quorvel::json {

namespace detail {

// Returns the length of a well-formed UTF-8 sequence starting at `s[i]` and stores its code point
// in `r`, or returns 0 for a bad lead byte, a cut-short sequence, an overlong form, a surrogate or
// anything above U+10FFFF. `i` must be less than `s.size()`. For example, bytes C3 A9 give (0x03
// << 6) | 0x29 = 0xE9 and a return of 2.
size_t decodeRune(std::string_view s, size_t i, char32_t& r) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = at(i);
  if (c0 < 0x80) {
    r = c0;
    return 1;
  }
  size_t n = s.size() - i;
  // `n` bounds every continuation-byte read, so a sequence running past the end returns 0 instead
  // of reading out of range.
  auto cont = [&](size_t k) { return k < n && (at(i + k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because any two-byte sequence they start is an overlong
  // ASCII form.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return 0;
    r = (char32_t(c0 & 0x1F) << 6) | (at(i + 1) & 0x3F);
    return 2;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 2) return 0;
    unsigned char c1 = at(i + 1);
    // The narrowed second-byte ranges reject overlong encodings after E0 and surrogate code points
    // after ED.
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (c1 < lo || c1 > hi || !cont(2)) return 0;
    r = (char32_t(c0 & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (at(i + 2) & 0x3F);
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 2) return 0;
    unsigned char c1 = at(i + 1);
    // A second byte of at least 90 after F0 rejects overlong forms, and at most 8F after F4 keeps
    // the result at or below U+10FFFF.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2) || !cont(3)) return 0;
    r = (char32_t(c0 & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) |
        (char32_t(at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

void appendRune(std::string& out, char32_t r) { appendUtf8(out, r); }

namespace {

// Whether the bytes from s[i] on, fewer than their lead byte announces, are
// the start of a sequence that decodeRune would take once complete.
bool couldComplete(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = at(0);
  // `want` is the full sequence length the lead byte implies, or 0 when the byte cannot start a
  // sequence.
  size_t want = c0 >= 0xC2 && c0 <= 0xDF ? 2 : c0 >= 0xE0 && c0 <= 0xEF ? 3
                : c0 >= 0xF0 && c0 <= 0xF4                             ? 4
                                                                       : 0;
  size_t have = s.size() - i;
  // When all the announced bytes are present, `decodeRune` already saw the whole sequence, so its
  // failure is final and nothing is held back.
  if (want == 0 || have >= want) return false;
  if (have >= 2) {
    unsigned char lo = c0 == 0xE0 ? 0xA0 : c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xED ? 0x9F : c0 == 0xF4 ? 0x8F : 0xBF;
    // This uses the same second-byte limits as `decodeRune`, so a prefix is held only if its
    // completion could be accepted.
    if (at(1) < lo || at(1) > hi) return false;
  }
  for (size_t k = 2; k < have; k++) {
    if ((at(k) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

// Copies `s` into `out` as JSON string content and returns how many bytes it consumed. When `more`
// is true and `s` ends inside a UTF-8 sequence that could still complete, it stops before that
// sequence and returns its index, so the caller can hold those bytes for the next piece. Otherwise
// it returns `s.size()`.
size_t appendEscaped(std::string& out, std::string_view s, bool more) {
  static const char* hex = "0123456789abcdef";
  size_t start = 0;  // first byte not yet copied
  for (size_t i = 0; i < s.size();) {
    // The bytes `plainRun` reports are left uncopied in the pending run from `start`, so long
    // plain stretches are appended in one call.
    i += plainRun<true>(s, i);
    if (i >= s.size()) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 15];
      }
      start = ++i;
      continue;
    }
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) {
      out.append(s.substr(start, i - start));
      // The bytes before `i` are already in `out`, so returning `i` hands back exactly the
      // unwritten tail.
      if (more && couldComplete(s, i)) return i;
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are written as escapes, while every other valid multi-byte sequence stays
    // in the pending run unchanged.
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(start, i - start));
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + n;
    }
    i += n;
  }
  out.append(s.substr(start));
  return s.size();
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  appendEscaped(out, s, false);
  out += '"';
}

// For 'e' and 'f', the digits come from the shortest round-trip scientific form, and NaN and the
// infinities get fixed words. With 1234.5 and 'f', "1.2345e+03" gives digits "12345", exp10 3 and
// dp 4, then "1234" plus one fractional digit gives "1234.5". With 0.001, dp is -2, so the output
// is "0" followed by three fractional digits, "0.001".
std::string formatFloat(double d, char fmt) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits come from to_chars; the layout is our own,
  // those digits then zeros (to_chars' own fixed form would print every exact
  // digit of large values).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // The '+' is skipped because `from_chars` does not accept a leading plus sign.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  if (digits == "0") exp10 = 0;
  int nd = static_cast<int>(digits.size());
  int dp = exp10 + 1;  // value = 0.digits x 10^dp
  // 'g' picks exponent form for exponents below -4 or at least 6, so 1e6 prints as "1e+06" and
  // 123456 prints as "123456".
  if (fmt == 'g') fmt = (exp10 < -4 || exp10 >= 6) ? 'e' : 'f';
  std::string out = neg ? "-" : "";
  if (fmt == 'e') {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    int x = exp10;
    out += x < 0 ? "e-" : "e+";
    if (x < 0) x = -x;
    // The exponent always has at least two digits, for example e+05.
    if (x < 10) out += '0';
    out += std::to_string(x);
    return out;
  }
  // Positions past the known digits are filled with zeros, so 1e22 in 'f' prints as "1" followed
  // by 22 zeros.
  if (dp > 0) {
    out.append(digits, 0, std::min(dp, nd));
    if (dp > nd) out.append(dp - nd, '0');
  } else {
    out += '0';
  }
  // Only enough fractional digits to hold the remaining significant digits are printed, and none
  // at all for whole numbers.
  int prec = std::max(nd - dp, 0);
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; i++) {
      int j = dp + i - 1;
      out += (j >= 0 && j < nd) ? digits[j] : '0';
    }
  }
  return out;
}

// JSON has no NaN or infinity, so those throw instead of being printed. Values are printed in
// plain form, except nonzero magnitudes below 1e-6 or at least 1e21, which use exponent form.
std::string formatJSONNumber(double d) {
  if (std::isnan(d)) throw Error("json: unsupported value: NaN");
  if (std::isinf(d))
    throw Error(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  double a = std::fabs(d);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  std::string s = formatFloat(d, exponent ? 'e' : 'f');
  if (exponent) {
    // Like encoding/json: e-07 becomes e-7 (positive exponents keep two digits).
    size_t n = s.size();
    // Only a two-digit negative exponent with a leading zero is shortened, so "1e-07" becomes
    // "1e-7". "1e+21" and "1e-100" are left alone.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

}  // namespace detail

// ---- Value ----------------------------------------------------------------

Value Value::array(std::vector<Value> items, std::vector<std::string> recordColumns) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  v.columns_ = std::move(recordColumns);
  return v;
}

Value Value::rawArray(const std::vector<Raw>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (const auto& r : items) values.emplace_back(r);
  return array(std::move(values));
}

Value Value::object(ObjectKind kind, std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.objectKind_ = kind;
  v.members_ = std::move(members);
  return v;
}

Value Value::stringMap(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<Member> members;
  members.reserve(entries.size());
  for (const auto& [k, val] : entries) {
    members.push_back(Member{k, std::make_shared<const Value>(val), false});
  }
  return object(ObjectKind::StringMap, std::move(members));
}

Value Value::strings(const std::vector<std::string>& items) {
  return array(std::vector<Value>(items.begin(), items.end()));
}

// Records never count as empty, even with no members, while maps and string maps do when they have
// none. Raw values count as empty when they hold no bytes.
bool Value::isEmptyForOmit() const {
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return !b_;
    case Kind::Int:
      return i_ == 0;
    case Kind::Double:
      return d_ == 0;
    case Kind::String:
    case Kind::Raw:
      return s_.empty();
    case Kind::Array:
      return items_.empty();
    case Kind::Object:
      return objectKind_ != ObjectKind::Record && members_.empty();
  }
  return false;
}

// Records keep members in insertion order, duplicates included, because the writer sorts only
// non-record objects.
RecordBuilder& RecordBuilder::always(std::string key, Value v) {
  members_.push_back(Member{std::move(key), std::make_shared<const Value>(std::move(v)), false});
  return *this;
}

RecordBuilder& RecordBuilder::omitEmpty(std::string key, Value v) {
  members_.push_back(Member{std::move(key), std::make_shared<const Value>(std::move(v)), true});
  return *this;
}

Value RecordBuilder::build() const { return Value::object(ObjectKind::Record, members_); }

// Insertion order does not matter here: the writer sorts map keys and keeps the last entry of each
// repeated key.
MapBuilder& MapBuilder::set(std::string key, Value v) {
  members_.push_back({std::move(key), std::make_shared<const Value>(std::move(v)), false});
  return *this;
}

Value MapBuilder::build() const { return Value::object(ObjectKind::Map, members_); }

// ---- Writer ---------------------------------------------------------------

namespace {

// A raw value in place, compacted (depth < 0) or indented at that depth.
void rawInto(std::string& out, std::string_view raw, int depth) {
  try {
    if (depth < 0) {
      detail::appendCompactRaw(out, raw);
    } else {
      detail::appendIndentedRaw(out, raw, static_cast<size_t>(depth));
    }
  } catch (const Error& e) {
    // Failures while re-encoding raw bytes are rethrown with this prefix, which goes in front of
    // the original message.
    throw wrapError("json: error calling MarshalJSON for type json.RawMessage: ", e);
  }
}

// The line break and indentation before an item of a container at `depth`
// (nothing in the compact form, depth < 0).
void breakLine(std::string& out, int depth) {
  if (depth < 0) return;
  static constexpr std::string_view kBreak =
      "\n                                                                ";
  // Depth d needs one newline and 2*d spaces. Depth 3 gives "\n" followed by six spaces, taken
  // from the constant when it is long enough and built by hand otherwise.
  size_t n = 1 + 2 * static_cast<size_t>(depth);
  if (n <= kBreak.size()) {
    out.append(kBreak.substr(0, n));
  } else {
    out += '\n';
    out.append(n - 1, ' ');
  }
}

// Writes a value compactly (depth < 0) or indented, the value starting at
// `depth`: an item per line, two spaces a level,
// ": " after keys, and empty containers kept as {} and [].
void writeValue(std::string& out, const Value& v, int depth) {
  // `inner` stays -1 in compact mode, so every nested call and line break remains compact.
  int inner = depth < 0 ? -1 : depth + 1;
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.boolean() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.integer());
      return;
    case Value::Kind::Double:
      out += detail::formatJSONNumber(v.number());
      return;
    case Value::Kind::String:
      detail::appendQuoted(out, v.text());
      return;
    case Value::Kind::Raw:
      // An absent raw value (no bytes at all) is written as null.
      if (v.text().empty()) {
        out += "null";
      } else {
        rawInto(out, v.text(), depth);
      }
      return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ',';
        first = false;
        breakLine(out, inner);
        writeValue(out, item, inner);
      }
      // An empty array never gets a line break, so it prints as [] in both layouts.
      if (!first) breakLine(out, depth);
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      std::vector<const Member*> members;
      members.reserve(v.members().size());
      for (const auto& m : v.members()) {
        // A member marked `omitEmpty` is dropped when it has no value or an empty one. An unmarked
        // member without a value is written as null further down.
        if (m.omitEmpty && (!m.value || m.value->isEmptyForOmit())) continue;
        members.push_back(&m);
      }
      if (v.objectKind() != ObjectKind::Record) {
        // The sort is stable, so equal keys keep their insertion order. With entries b:1, a:2, b:3
        // the sorted list is a, b:1, b:3, and the dedup loop keeps b:3.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
        // A map holds a key once: a later entry replaces an earlier one.
        std::vector<const Member*> unique;
        for (const Member* m : members) {
          if (!unique.empty() && unique.back()->key == m->key) {
            unique.back() = m;
          } else {
            unique.push_back(m);
          }
        }
        members.swap(unique);
      }
      out += '{';
      bool first = true;
      for (const Member* m : members) {
        if (!first) out += ',';
        first = false;
        breakLine(out, inner);
        detail::appendQuoted(out, m->key);
        out += depth < 0 ? ":" : ": ";
        if (m->value) {
          writeValue(out, *m->value, inner);
        } else {
          out += "null";
        }
      }
      if (!first) breakLine(out, depth);
      out += '}';
      return;
    }
  }
}

void appendJSONNumber(std::string& out, double d) { out += detail::formatJSONNumber(d); }
void appendJSONText(std::string& out, const std::string& s) { detail::appendQuoted(out, s); }
constexpr ScalarForm kJSONForm{"null", appendJSONNumber, appendJSONText};

// Writes a parsed generic document in compact form only. Scalars go through `appendScalarText`,
// which quotes strings and sends floats through `formatJSONNumber`, so NaN and the infinities
// throw here.
void writeGenericInto(std::string& out, const nlohmann::json& v) {
  if (appendScalarText(out, v, kJSONForm)) return;
  switch (v.type()) {
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        writeGenericInto(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // std::map: keys already sorted bytewise
        if (!first) out += ',';
        first = false;
        detail::appendQuoted(out, it.key());
        out += ':';
        writeGenericInto(out, it.value());
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::binary:
      throw Error("json: unsupported type: binary");
    default:
      return;  // the scalars, written above
  }
}

}  // namespace

std::string writeCompact(const Value& v) {
  std::string out;
  writeValue(out, v, -1);
  return out;
}

std::string writeIndented(const Value& v) {
  std::string out;
  writeValue(out, v, 0);
  return out;
}

// ---- QuotedWriter -----------------------------------------------------------

QuotedWriter::QuotedWriter(std::string& out) : out_(out) { out_ += '"'; }

// The extra eighth plus 64 bytes leaves room for escapes, so reallocation is rarer.
void QuotedWriter::expect(size_t bytes) {
  out_.reserve(out_.size() + bytes + bytes / 8 + 64);
}

// Appends one piece of the string's text. A UTF-8 sequence split between pieces is held in `held_`
// and escaped once its remaining bytes arrive, so it is neither replaced nor broken.
void QuotedWriter::append(std::string_view piece) {
  if (piece.empty()) return;
  any_ = true;
  if (heldLen_ > 0) {
    // The held bytes with enough of this piece to decide their sequence
    // (at most four bytes in all).
    char joint[8];
    // The joint is at most eight bytes, which holds a held prefix of up to three bytes plus enough
    // of the piece to finish a four-byte sequence.
    size_t take = std::min(piece.size(), sizeof joint - heldLen_);
    std::memcpy(joint, held_, heldLen_);
    std::memcpy(joint + heldLen_, piece.data(), take);
    std::string_view j(joint, heldLen_ + take);
    size_t done = detail::appendEscaped(out_, j, true);
    if (done < heldLen_) {
      // Still cut short: everything of the piece is in the joint.
      heldLen_ = j.size() - done;
      std::memcpy(held_, j.data() + done, heldLen_);
      return;
    }
    // `done` counts joint bytes, so subtracting the held ones gives how much of the piece is
    // written. For example, with 2 held bytes and `done` 4, the first 2 bytes of the piece are
    // dropped and the rest is escaped below.
    piece.remove_prefix(done - heldLen_);
    heldLen_ = 0;
  }
  size_t done = detail::appendEscaped(out_, piece, true);
  heldLen_ = piece.size() - done;
  std::memcpy(held_, piece.data() + done, heldLen_);
}

void QuotedWriter::finish() {
  detail::appendEscaped(out_, std::string_view(held_, heldLen_), false);
  heldLen_ = 0;
  out_ += '"';
}

// ---- RecordWriter -----------------------------------------------------------

RecordWriter::RecordWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_ += '{'; }

// `members_` counts written keys, so only the first key goes without a leading comma.
void RecordWriter::key(std::string_view k) {
  if (members_++ > 0) out_ += ',';
  breakLine(out_, depth_ < 0 ? -1 : depth_ + 1);
  detail::appendQuoted(out_, k);
  out_ += depth_ < 0 ? ":" : ": ";
}

RecordWriter& RecordWriter::always(std::string_view k, std::string_view text) {
  key(k);
  detail::appendQuoted(out_, text);
  return *this;
}

RecordWriter& RecordWriter::always(std::string_view k, bool b) {
  key(k);
  out_ += b ? "true" : "false";
  return *this;
}

// An empty string or a false bool writes neither key nor value.
RecordWriter& RecordWriter::omitEmpty(std::string_view k, std::string_view text) {
  return text.empty() ? *this : always(k, text);
}

RecordWriter& RecordWriter::omitEmpty(std::string_view k, bool b) {
  return b ? always(k, b) : *this;
}

RecordWriter& RecordWriter::omitEmptyValue(std::string_view k, const Value& v) {
  if (v.isEmptyForOmit()) return *this;
  key(k);
  writeValue(out_, v, depth_ < 0 ? -1 : depth_ + 1);
  return *this;
}

// `mark` records the size before the key, so an empty result can be rolled back. Resizing to
// `mark` and decrementing the count removes the key and opening quote as if the member had never
// been started.
RecordWriter& RecordWriter::omitEmptyPieces(std::string_view k,
                                            const std::function<void(QuotedWriter&)>& fill) {
  size_t mark = out_.size();
  key(k);
  QuotedWriter text(out_);
  fill(text);
  if (text.empty()) {
    out_.resize(mark);
    members_--;
  } else {
    text.finish();
  }
  return *this;
}

// A line break before the closing brace is added only when something was written, so an empty
// record prints as {}.
void RecordWriter::finish() {
  if (members_ > 0) breakLine(out_, depth_);
  out_ += '}';
}

// Returns false, writing nothing, for arrays, objects, binary and any other type not listed, and
// for strings when `form.text` is null, so the caller handles those itself. Discarded values are
// written as `form.null`.
bool appendScalarText(std::string& out, const nlohmann::json& v, const ScalarForm& form) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += form.null;
      return true;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      form.number(out, v.get<double>());
      return true;
    case nlohmann::json::value_t::string:
      if (form.text == nullptr) return false;
      form.text(out, v.get_ref<const std::string&>());
      return true;
    default:
      return false;
  }
}

std::string writeGeneric(const nlohmann::json& v) {
  std::string out;
  writeGenericInto(out, v);
  return out;
}

}  // namespace quorvel::json
