#include "cmd/guard/verdicts.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

#include "api/decode.h"
#include "base/duration.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/guard/policy_doc.h"
#include "cmd/values.h"
#include "output/output.h"

namespace quorvel::cmd {

int64_t guardParseWindow(const std::string& flag, const std::string& text) {
  std::string t = trimSpace(asciiLower(text));
  if (t.empty()) throw Error("--" + flag + " needs a span of time, e.g. 30m, 24h, 7d");
  auto refuse = [&] {
    return Error("--" + flag + " " + goQuote(text) +
                 ": expected a span of time like 30m, 24h or 7d");
  };
  char unit = t.back();
  if (unit == 'd' || unit == 'w') {
    std::string_view num(t.data(), t.size() - 1);
    if (!num.empty() && num[0] == '+') num.remove_prefix(1);  // as the usual number readers allow
    double n = 0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), n);
    if (num.empty() || res.ec != std::errc() || res.ptr != num.data() + num.size() || !(n > 0)) {
      throw refuse();
    }
    const double unitNs = (unit == 'd' ? 24.0 : 7 * 24.0) * 3600 * 1e9;
    double span = n * unitNs;
    // 2^63 itself is no int64; anything from there on (infinity too) cannot be held.
    if (!(span < 9223372036854775808.0)) throw refuse();
    auto ns = static_cast<int64_t>(span);
    if (ns <= 0) throw refuse();
    return ns;
  }
  auto d = parseDuration(t);
  if (!d || *d <= 0) throw refuse();
  return *d;
}

namespace {

bool digitsAt(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Seconds since 1970 of an RFC 3339 time (a fraction of a second allowed).
std::optional<int64_t> rfc3339Seconds(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 20 || !digitsAt(s, 0, 4, &year) || s[4] != '-' || !digitsAt(s, 5, 2, &month) ||
      s[7] != '-' || !digitsAt(s, 8, 2, &day) || s[10] != 'T' || !digitsAt(s, 11, 2, &hour) ||
      s[13] != ':' || !digitsAt(s, 14, 2, &minute) || s[16] != ':' ||
      !digitsAt(s, 17, 2, &second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return std::nullopt;
  int maxDay = month == 2 && leap ? 29 : kDays[month - 1];
  if (day < 1 || day > maxDay || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  size_t i = 19;
  if (s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digitsAt(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digitsAt(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Days since 1970-01-01 of the civil date.
  int64_t y = year - (month <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string localTime(int64_t secs) {
  static const bool tzReady = (tzset(), true);
  (void)tzReady;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "-";
  return strf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
              tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The last second of 9999-12-31 (UTC): past it a number names no calendar date we print.
constexpr double kLastSecond = 253402300799.0;

std::string scalarOrDash(const nlohmann::json& verdict, const char* key) {
  auto it = verdict.find(key);
  std::string s = it == verdict.end() ? "-" : agentsScalar(*it);
  return output::orDash(s);
}

}  // namespace

std::string guardTime(const nlohmann::json* v) {
  if (v == nullptr) return "-";
  if (v->is_number()) {
    double d = v->get<double>();
    // Checked before converting: a double out of int64's range has no defined conversion.
    if (!(d > 0) || !(d < kLastSecond + 1)) return "-";
    return localTime(static_cast<int64_t>(d));
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.empty()) return "-";
    auto secs = rfc3339Seconds(s);
    return secs ? localTime(*secs) : s;
  }
  return "-";
}

void guardRenderVerdicts(std::ostream& w, std::string_view raw) {
  json::Raw answer{std::string(raw)};
  std::vector<nlohmann::json> verdicts, entries;
  std::string next;
  auto list = [](std::vector<nlohmann::json>& dst) {
    return [&dst](const json::Raw& v, const std::string& where) {
      for (const auto& e : api::decode::toArray(v, where)) {
        if (api::decode::isNull(e)) {
          dst.push_back(nlohmann::json::object());
          continue;
        }
        if (api::decode::kindOf(e) != "object") {
          throw Error("json: cannot unmarshal " + api::decode::kindOf(e) + " into " + where);
        }
        dst.push_back(json::parseGeneric(e.bytes));
      }
    };
  };
  try {
    api::decode::object(answer, "guardVerdictFeed",
                        {{"verdicts", list(verdicts)},
                         {"entries", list(entries)},
                         {"next_page_token", [&](const json::Raw& v, const std::string& where) {
                            next = api::decode::toString(v, where);
                          }}});
  } catch (const std::exception&) {
    output::printRawTable(w, answer);
    return;
  }
  const auto& feed = verdicts.empty() ? entries : verdicts;
  if (feed.empty()) {
    w << "no verdicts in this window - either nothing was checked, or the policy is off\n";
    return;
  }
  {
    output::TabWriter tw(w);
    tw.row({"TIME", "DIRECTION", "DECISION", "TIER", "CATEGORIES", "LATENCY", "ID"});
    for (const auto& v : feed) {
      auto cats = guardStringList(guardLeaf(v, {"risk", "categories"}));
      if (cats.empty()) cats = guardStringList(guardLeaf(v, {"categories"}));
      const nlohmann::json* latency = guardLeaf(v, {"latency_ms"});
      std::string latencyCell =
          latency != nullptr && !latency->is_null() ? agentsScalar(*latency) + "ms" : "-";
      tw.row({guardTime(guardLeaf(v, {"created_at"})), scalarOrDash(v, "direction"),
              scalarOrDash(v, "decision"), scalarOrDash(v, "tier_reached"),
              cats.empty() ? "-" : joinStrings(cats, ","), latencyCell, scalarOrDash(v, "id")});
    }
    tw.flush();
  }
  if (!next.empty()) w << "\nmore verdicts are available; raise --limit to see them\n";
  if (!w) throw Error("writing the verdicts to standard output failed");
}

}  // namespace quorvel::cmd
