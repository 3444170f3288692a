/*
 * Formats the cells that listings share. Label/value pairs go through TabWriter, and decoded JSON
 * scalars go through json::appendScalarText with this file's own number and text forms. RFC 3339
 * times are parsed by fixed positions into seconds since 1970 and rebuilt as UTC by civil-date
 * arithmetic. Free text is folded onto one line and cut by code points. The functions keep no
 * shared state; keysTime depends on rfc3339Seconds and civilFromDays counting days from the same
 * 1970-01-01 origin.
 */
#include "output/cells.h"

#include <charconv>
#include <cmath>

#include "base/errors.h"
#include "base/strings.h"
#include "output/output.h"

namespace quorvel::output {

void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows) {
  // With no rows nothing is written at all, not even through a TabWriter.
  if (rows.empty()) return;
  {
    output::TabWriter tw(w);
    for (const auto& r : rows) tw.row({r.label, r.value});
    tw.flush();
  }
  // The stream is checked once, after every row is flushed, so a failed write of any row throws
  // here.
  if (!w) throw Error("writing the listing to standard output failed");
}

namespace {

// agentsScalar's number form: a whole double below 9.2e18 as an integer, any
// other as its shortest exact decimal form without exponent, and "-" for what
// JSON cannot carry (scalarCell's form differs; see output.cpp).
void appendAgentsNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "-";
  } else if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
    // Below 9.2e18 the value fits int64_t, so the cast is defined; 3.0 prints as 3.
    out += std::to_string(static_cast<int64_t>(d));
  } else {
    char buf[512];
    // Fixed format without a precision gives the shortest digits that read back exactly: 1e-7
    // gives 0.0000001. If the buffer were too small, printf's %f with six decimals is used
    // instead.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (res.ec != std::errc()) {
      out += strf("%f", d);
    } else {
      out.append(buf, res.ptr);
    }
  }
}
// Texts pass unchanged, so an empty string stays empty where the generic form shows "-".
void appendAgentsText(std::string& out, const std::string& s) { out += s; }
// Same null text as the generic table's kCellForm; only the number and text functions differ.
constexpr json::ScalarForm kAgentsForm{"-", appendAgentsNumber, appendAgentsText};

}  // namespace

std::string agentsScalar(const nlohmann::json& v) {
  std::string out;
  // When appendScalarText does not take the value, the switch handles lists, objects and any other
  // kind.
  if (json::appendScalarText(out, v, kAgentsForm)) return out;
  switch (v.type()) {
    case nlohmann::json::value_t::array: {
      std::vector<std::string> parts;
      // Each element recurses, so nested lists flatten: [[1]] gives "1", and [] gives an empty
      // string.
      for (const auto& e : v) parts.push_back(agentsScalar(e));
      return joinStrings(parts, ",");
    }
    case nlohmann::json::value_t::object:
      return json::writeGeneric(v);
    default:
      // Any other kind, such as a discarded value, shows as "-".
      return "-";
  }
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

namespace {

// Reads exactly n decimal digits starting at pos; a text that is too short or any non-digit fails,
// and *out is then left unchanged.
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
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
  // m must be 1..12; rfc3339Seconds checks the month range before the day, and short-circuit order
  // keeps the index in bounds.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before. For
  // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468=0.
  y -= m <= 2;
  // Floor division, so years before 0 still fall into the 400-year cycle below them.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // This is the inverse of daysFromCivil: day 0 becomes 0000-03-01, the count splits into
  // 146097-day eras, and the year and March-based day are recovered from there.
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
  // The length check runs right after the year, so every index up to 19 exists before the
  // separators are read; a space instead of 'T' fails.
  if (!digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &month) ||
      s[7] != '-' || !digits(s, 8, 2, &day) || s[10] != 'T' || !digits(s, 11, 2, &hour) ||
      s[13] != ':' || !digits(s, 14, 2, &minute) || s[16] != ':' || !digits(s, 17, 2, &second)) {
    return std::nullopt;
  }
  // A leap second of 60 is rejected, and daysInMonth rejects a date such as February 30.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  size_t i = 19;
  // A fraction needs at least one digit and is dropped: ".999" changes nothing, while "00.Z"
  // fails.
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
    // The offset must be exactly +HH:MM or -HH:MM; +02:00 gives 7200, which is subtracted to reach
    // UTC.
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Any text after the zone fails.
  if (i != s.size()) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string keysTime(const std::string& timestamp, const std::string& fallback) {
  if (timestamp.empty()) return fallback;
  auto t = rfc3339Seconds(timestamp);
  if (!t) return timestamp;
  // Floor division puts an instant before 1970 on the previous day: -1 gives days=-1 and
  // rest=86399, shown as 1969-12-31T23:59:59Z.
  int64_t days = *t >= 0 ? *t / 86400 : -((-*t + 86399) / 86400);
  int64_t rest = *t - days * 86400;
  int64_t y;
  int m, d;
  civilFromDays(days, &y, &m, &d);
  return strf("%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
              static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
              static_cast<long long>(rest % 60));
}

// Records the byte offset of each code point as the text is joined, so the cut at n-1 characters
// lands on a character boundary.
std::string mcpOneLine(std::string_view text, size_t n) {
  std::string joined;
  size_t runes = 0;
  bool pendingSpace = false;
  std::vector<size_t> starts;  // byte offset of each code point in `joined`
  for (size_t i = 0; i < text.size();) {
    // An invalid byte is one character and no blank: a stray 0x85 or 0xA0
    // byte is not NEL or NBSP.
    char32_t cp;
    size_t len = decodeRune(text, i, cp);
    bool blank = len != 0 && isSpaceRune(cp);
    // An invalid byte advances by one and counts as one character.
    if (len == 0) len = 1;
    if (blank) {
      // A blank only sets the flag. Leading blanks are dropped because joined is still empty, and
      // trailing blanks never add a space.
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
  // n=0 keeps only the ellipsis. For "éééé" with n=3, keep=2 and starts[2]=4 bytes, giving "éé…".
  return joined.substr(0, starts[keep]) + "\u2026";
}

}  // namespace quorvel::output
