/*
 * Shared value helpers for commands. They print label/value rows, read on/off flag values, give
 * JSON values their display text, and read raw JSON answers leniently through LooseObject. They
 * also check UUIDs, turn RFC 3339 times into UTC text, fit text into one table cell, split
 * REVISION=PERCENT arguments, and read text flag values from a literal, a file or standard input.
 * Every typed LooseObject reader starts from find, so all of them match member names the same way.
 * The free loose* readers turn decoder exceptions into zero values. keysTime parses with
 * rfc3339Seconds and then formats the result with civilFromDays.
 */
#include "cmd/frame/values.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "api/decode.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/frame/root.h"
#include "output/output.h"

namespace quorvel::cmd {

void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows) {
  if (rows.empty()) return;
  {
    // The writer lives in an inner block, so it has been flushed and destroyed before the stream's
    // state is checked. A failed write in any row shows up only as the stream's fail state below.
    output::TabWriter tw(w);
    for (const auto& r : rows) tw.row({r.label, r.value});
    tw.flush();
  }
  if (!w) throw Error("writing the listing to standard output failed");
}

bool agentsOnOff(const std::string& flag, const std::string& value) {
  // The value is trimmed and lower-cased first, so " ON " reads true, but the error quotes the
  // value as typed.
  std::string v = asciiLower(trimSpace(value));
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "off" || v == "no" || v == "false") return false;
  throw Error(strf("--%s must be on or off, not %s", flag.c_str(), goQuote(value).c_str()));
}

namespace {

// A double as its shortest exact decimal form, never with an exponent; a
// whole number as its integer digits.
std::string numberText(double d) {
  if (!std::isfinite(d)) return "-";  // JSON cannot carry these; never crash on one
  // The 9.2e18 bound keeps the cast inside int64_t, so 3.0 prints "3". A whole number such as 1e20
  // goes on to to_chars instead and prints its full digits.
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
    return std::to_string(static_cast<int64_t>(d));
  }
  // The buffer is far longer than the fixed-notation text of any finite double, which is a few
  // hundred characters at most. The printf form is only a fallback if to_chars still reports an
  // error.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (res.ec != std::errc()) return strf("%f", d);
  return std::string(buf, res.ptr);
}

std::string_view trimmedBytes(const json::Raw& raw) {
  std::string_view s = raw.bytes;
  // Only JSON's own white space (space, tab, LF, CR) is stripped. The returned view points into
  // raw's bytes, so raw must outlive it.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A number that reads whole, else nothing.
std::optional<double> numberOf(const json::Raw& v) {
  if (api::decode::kindOf(v) != "number") return std::nullopt;
  std::string lit(trimmedBytes(v));
  char* end = nullptr;
  double d = std::strtod(lit.c_str(), &end);
  // strtod must consume the whole trimmed literal. For example, " -2.5e1\n" reads as -25, and any
  // trailing byte makes the result nothing.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return d;
}

}  // namespace

std::string agentsScalar(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "-";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return numberText(v.get<double>());
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    // Elements recurse through agentsScalar, so nested lists flatten into one comma list:
    // [1,[2,3]] gives "1,2,3".
    case nlohmann::json::value_t::array: {
      std::vector<std::string> parts;
      for (const auto& e : v) parts.push_back(agentsScalar(e));
      return joinStrings(parts, ",");
    }
    case nlohmann::json::value_t::object:
      return json::writeGeneric(v);
    default:
      return "-";
  }
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

bool looksLikeUUID(std::string_view s) { return matchesUUID(s); }

std::string looseString(const json::Raw& v) {
  // Any exception from the decoder becomes the zero value here, as it does in looseInt and
  // looseBool below.
  try {
    return api::decode::toString(v, "value");
  } catch (const std::exception&) {
    return "";
  }
}

int64_t looseInt(const json::Raw& v) {
  try {
    return api::decode::toInt(v, "value");
  } catch (const std::exception&) {
    return 0;
  }
}

// This goes through numberOf rather than the decoder, so a quoted "3", null, true or a list all
// read as 0.
double looseNumber(const json::Raw& v) { return numberOf(v).value_or(0); }

bool looseBool(const json::Raw& v) {
  try {
    return api::decode::toBool(v, "value");
  } catch (const std::exception&) {
    return false;
  }
}

LooseObject::LooseObject(const json::Raw& raw) {
  std::string_view s = trimmedBytes(raw);
  // Only text that starts with '{' after trimming is parsed. Anything else, including null, a list
  // or a quoted text, keeps no members.
  if (s.empty() || s.front() != '{') return;
  try {
    members_ = json::objectMembers(raw);
  } catch (const std::exception&) {
    // A truncated object such as {"a": throws during parsing, and clearing here ensures no partial
    // members survive.
    members_.clear();
  }
}

const json::Raw* LooseObject::find(std::string_view key) const {
  // Later members win, as they would when decoded into a record; an exact
  // name and a case-folded one count alike.
  const json::Raw* hit = nullptr;
  std::string folded;
  for (const auto& [k, v] : members_) {
    if (k == key) {
      hit = &v;
      continue;
    }
    // Names of a different length cannot fold to the key, so they are skipped before any
    // lower-casing. The folded key is computed at most once per lookup.
    if (k.size() != key.size()) continue;
    if (folded.empty()) folded = asciiLower(std::string(key));
    // No break on a hit: the last matching member wins, whether exact or folded. With "name":"a"
    // then "NAME":"b", a lookup of "name" gives "b".
    if (asciiLower(k) == folded) hit = &v;
  }
  return hit;
}

bool LooseObject::has(std::string_view key) const {
  const json::Raw* v = find(key);
  // A member holding null counts as absent, the same as a missing one.
  return v != nullptr && !api::decode::isNull(*v);
}

std::string LooseObject::str(std::string_view key) const {
  const json::Raw* v = find(key);
  return v ? looseString(*v) : "";
}

int64_t LooseObject::integer(std::string_view key) const { return optInt(key).value_or(0); }

std::optional<int64_t> LooseObject::optInt(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr || api::decode::isNull(*v)) return std::nullopt;
  try {
    // A quoted "7" or a fraction such as 0.5 makes the decoder throw, and that reads as nothing.
    return api::decode::toInt(*v, "value");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t LooseObject::int32(std::string_view key) const {
  int64_t v = integer(key);
  // For example, 3000000000 is outside int32_t and reads as 0, the same as a missing member.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
  return v;
}

double LooseObject::number(std::string_view key) const { return optNumber(key).value_or(0); }

std::optional<double> LooseObject::optNumber(std::string_view key) const {
  const json::Raw* v = find(key);
  // numberOf accepts integers too, so a member holding 3 gives 3.0. A text or null gives nothing.
  return v ? numberOf(*v) : std::nullopt;
}

bool LooseObject::boolean(std::string_view key) const { return optBool(key).value_or(false); }

std::optional<bool> LooseObject::optBool(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr) return std::nullopt;
  std::string_view s = trimmedBytes(*v);
  // Only the bare literals count, with no decoder involved, so "yes", 1 or null read as nothing.
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

LooseObject LooseObject::object(std::string_view key) const {
  const json::Raw* v = find(key);
  // A member that is not an object reaches the constructor's '{' check and gives an object without
  // members.
  return v ? LooseObject(*v) : LooseObject();
}

std::vector<json::Raw> LooseObject::array(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr) return {};
  try {
    return api::decode::toArray(*v, "value");
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::pair<std::string, std::string>> LooseObject::stringMap(
    std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> out;
  const LooseObject inner = object(key);
  // Members are taken in the order sent, without de-duplication, so a key repeated in the answer
  // gives one pair for each occurrence.
  for (const auto& [k, v] : inner.members()) {
    std::string kind = api::decode::kindOf(v);
    // A null member becomes "" through looseString. Numbers, booleans, lists and objects are
    // dropped.
    if (kind == "string" || kind == "null") out.emplace_back(k, looseString(v));
  }
  return out;
}

std::vector<std::string> LooseObject::strings(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& e : array(key)) {
    // Elements of any other type are skipped, so ["x",2,"y"] gives x and y.
    if (api::decode::kindOf(e) == "string") out.push_back(looseString(e));
  }
  return out;
}

void orgsRequireUUID(const std::string& label, const std::string& value) {
  if (looksLikeUUID(value)) return;
  throw Error(strf("%s must be a UUID, got %s (org ids come from 'quorvel orgs list', user ids "
                   "from 'quorvel orgs members list <orgID> -o json')",
                   label.c_str(), goQuote(value).c_str()));
}

namespace {

bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  // This reads exactly n ASCII digits starting at pos. On any failure, *out is left untouched.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12. In rfc3339Seconds the month range test comes before this call in the same ||
  // chain, so kDays is never indexed out of range.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year. Worked example for
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // This is the inverse of daysFromCivil. Adding 719468 moves day 0 from 1970-01-01 to 0000-03-01,
  // so the same era and day-of-era arithmetic applies.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

}  // namespace

std::optional<int64_t> rfc3339Seconds(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The fixed layout YYYY-MM-DDTHH:MM:SS takes offsets 0 to 18, and a zone needs at least one more
  // byte. Checking size >= 20 therefore makes every index up to 19 valid.
  if (!digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &month) ||
      s[7] != '-' || !digits(s, 8, 2, &day) || s[10] != 'T' || !digits(s, 11, 2, &hour) ||
      s[13] != ':' || !digits(s, 14, 2, &minute) || s[16] != ':' || !digits(s, 17, 2, &second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // When i+3 equals the size, there is no byte left for the colon. An uppercase 'Z' is the only
    // other accepted zone; a lowercase 'z' is refused.
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Local time minus the offset is UTC. For example, "+02:00" gives 7200, so 15:07 local becomes
    // 13:07Z.
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string keysTime(const std::string& timestamp, const std::string& fallback) {
  if (timestamp.empty()) return fallback;
  auto t = rfc3339Seconds(timestamp);
  if (!t) return timestamp;
  // This is floor division, so times before 1970 land on the previous day. For example, -1 gives
  // days -1 and rest 86399, which prints 1969-12-31T23:59:59Z.
  int64_t days = *t >= 0 ? *t / 86400 : -((-*t + 86399) / 86400);
  int64_t rest = *t - days * 86400;
  int64_t y;
  int m, d;
  civilFromDays(days, &y, &m, &d);
  return strf("%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
              static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
              static_cast<long long>(rest % 60));
}

std::string mcpOneLine(std::string_view text, size_t n) {
  std::string joined;
  size_t runes = 0;
  bool pendingSpace = false;
  // Recording where each code point starts in joined lets the cut land on a code point boundary,
  // never inside a multi-byte letter.
  std::vector<size_t> starts;  // byte offset of each code point in `joined`
  for (size_t i = 0; i < text.size();) {
    // An invalid byte is one character and no blank: a stray 0x85 or 0xA0
    // byte is not NEL or NBSP.
    char32_t cp;
    size_t len = decodeRune(text, i, cp);
    bool blank = len != 0 && isSpaceRune(cp);
    if (len == 0) len = 1;
    if (blank) {
      // A blank is held back until the next non-blank, and only when something is already joined.
      // This drops leading and trailing blanks and collapses each run of blanks into one.
      pendingSpace = !joined.empty();
    } else {
      if (pendingSpace) {
        starts.push_back(joined.size());
        joined += ' ';
        runes++;
        pendingSpace = false;
      }
      starts.push_back(joined.size());
      joined.append(text.substr(i, len));
      runes++;
    }
    i += len;
  }
  if (joined.empty()) return "-";
  if (runes <= n) return joined;
  size_t keep = n == 0 ? 0 : n - 1;
  // For "éééé" with n = 3, keep is 2, starts[2] is byte 4, and the result is "éé…". With n = 0
  // only the ellipsis remains.
  return joined.substr(0, starts[keep]) + "\u2026";
}

RevisionPercent parseRevisionPercent(const std::string& arg,
                                     std::string (*badTarget)(const std::string& arg)) {
  auto eq = arg.find('=');
  // No '=' at all, or an '=' in first position (an empty revision), is refused with the caller's
  // own message.
  if (eq == std::string::npos || eq == 0) throw Error(badTarget(arg));
  std::string pctText = arg.substr(eq + 1);
  std::string p = trimSpace(pctText);
  // The percent text is trimmed before one trailing '%' is dropped, so "25%" reads 25. The
  // revision part is kept exactly as typed.
  if (!p.empty() && p.back() == '%') p.pop_back();
  auto pct = parseInt64(p);
  if (!pct) {
    throw Error(strf("invalid percent in %s: %s is not a whole number", goQuote(arg).c_str(),
                     goQuote(pctText).c_str()));
  }
  return {arg.substr(0, eq), *pct};
}

std::string readTextArg(const std::string& value, const std::string& what, size_t headroom) {
  if (value == "-") {
    try {
      return readAll(STDIN_FILENO, headroom);
    } catch (const Error& e) {
      throw wrapError("reading " + what + " from stdin: ", e);
    }
  }
  // A lone "@" gives an empty path, so the open error names an empty file.
  if (!value.empty() && value[0] == '@') {
    std::string path = value.substr(1);
    try {
      return readFile(path, headroom);
    } catch (const Error& e) {
      throw wrapError("reading " + what + " from " + path + ": ", e);
    }
  }
  std::string text;
  // Reserving before assigning lets the copy land in the larger buffer. The literal then carries
  // the same headroom as file and stdin reads.
  text.reserve(value.size() + headroom);
  text = value;
  return text;
}

std::string readMessageArg(const std::string& value, size_t headroom) {
  return readTextArg(value, "message", headroom);
}

void readMessageArgPieces(const std::string& value, const std::function<void(size_t)>& expect,
                          const std::function<void(std::string_view)>& piece) {
  if (value == "-") {
    try {
      readBlocks(STDIN_FILENO, expect, piece);
    } catch (const Error& e) {
      throw wrapError("reading message from stdin: ", e);
    }
    return;
  }
  if (!value.empty() && value[0] == '@') {
    std::string path = value.substr(1);
    try {
      readFileBlocks(path, expect, piece);
    } catch (const Error& e) {
      throw wrapError("reading message from " + path + ": ", e);
    }
    return;
  }
  // A literal, even an empty one, reports its size first and then arrives as exactly one piece,
  // matching the order the file and stdin readers use.
  expect(value.size());
  piece(value);
}

}  // namespace quorvel::cmd
