/*
 * Parses spans of time given on the command line into nanoseconds and prints the verdict feed as a
 * table, one row per verdict. guardParseWindow reads the day and week units itself and hands every
 * other unit to parseDuration. guardRenderVerdicts decodes the answer's verdicts or entries list
 * into JSON objects. When decoding fails it prints the answer's flattened rows instead. Each row's
 * time goes through guardTime, which turns epoch seconds or RFC 3339 text into local calendar
 * time.
 */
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
#include "cmd/frame/columns.h"
#include "cmd/guard/policy_doc.h"
#include "output/output.h"

namespace quorvel::cmd {

int64_t guardParseWindow(const std::string& flag, const std::string& text) {
  std::string t = trimSpace(asciiLower(text));
  if (t.empty()) throw Error("--" + flag + " needs a span of time, e.g. 30m, 24h, 7d");
  auto refuse = [&] {
    return Error("--" + flag + " " + goQuote(text) +
                 ": expected a span of time like 30m, 24h or 7d");
  };
  // Only a trailing d or w is read here, as one bare number: "1d12h" ends in h, so it goes to
  // parseDuration and is refused, as the tests show.
  char unit = t.back();
  if (unit == 'd' || unit == 'w') {
    std::string_view num(t.data(), t.size() - 1);
    if (!num.empty() && num[0] == '+') num.remove_prefix(1);  // as the usual number readers allow
    double n = 0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), n);
    // The whole text must be the number, or the ptr check fails. "0d" parses as 0 and "nand" as
    // NaN, and both fail !(n > 0). "1e400d" fails with an out-of-range error, and "+-1d" becomes
    // -1. "infd" passes here and is caught by the span check below.
    if (num.empty() || res.ec != std::errc() || res.ptr != num.data() + num.size() || !(n > 0)) {
      throw refuse();
    }
    // A day is 24 × 3600 × 1e9 = 8.64e13 ns, so 1.5d gives 1.296e14 ns, which is 36 hours.
    const double unitNs = (unit == 'd' ? 24.0 : 7 * 24.0) * 3600 * 1e9;
    double span = n * unitNs;
    // 2^63 itself is no int64; anything from there on (infinity too) cannot be held.
    if (!(span < 9223372036854775808.0)) throw refuse();
    auto ns = static_cast<int64_t>(span);
    // A tiny positive count such as 1e-30d makes a span that truncates to 0, which is refused
    // here.
    if (ns <= 0) throw refuse();
    return ns;
  }
  // Every other unit goes to parseDuration, and zero or negative results such as "0s" or "-1h" are
  // refused like unreadable text.
  auto d = parseDuration(t);
  if (!d || *d <= 0) throw refuse();
  return *d;
}

namespace {

std::string localTime(int64_t secs) {
  // tzset runs once, on the first call, through the static's initialisation, before localtime_r
  // converts anything.
  static const bool tzReady = (tzset(), true);
  (void)tzReady;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // A time that localtime_r cannot place prints as "-".
  if (localtime_r(&t, &tm) == nullptr) return "-";
  return strf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
              tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The last second of 9999-12-31 (UTC): past it a number names no calendar date we print.
constexpr double kLastSecond = 253402300799.0;

// A missing member prints "-". A present one goes through agentsScalar and then orDash, so an
// empty decision also ends as "-", as the feed test shows.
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
    // Text that rfc3339Seconds cannot read, such as "yesterday" or an impossible date, is shown as
    // given.
    return secs ? localTime(*secs) : s;
  }
  return "-";
}

void guardRenderVerdicts(std::ostream& w, std::string_view raw) {
  json::Raw answer{std::string(raw)};
  std::vector<nlohmann::json> verdicts, entries;
  std::string next;
  // list builds the decoder for one array member. A null element becomes an empty object, so it
  // still gets a row. Any element that is neither an object nor null throws.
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
  // Any decoding failure, including a member of the wrong kind, drops the table and prints the
  // answer's flattened rows instead. Nothing has been written to w at that point.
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
  // verdicts wins when it has elements. entries is used only when verdicts is empty or missing, as
  // in the test answer with an empty verdicts list.
  const auto& feed = verdicts.empty() ? entries : verdicts;
  if (feed.empty()) {
    w << "no verdicts in this window - either nothing was checked, or the policy is off\n";
    return;
  }
  {
    output::TabWriter tw(w);
    tw.row({"TIME", "DIRECTION", "DECISION", "TIER", "CATEGORIES", "LATENCY", "ID"});
    for (const auto& v : feed) {
      // Categories come from risk.categories first; an empty or missing list falls back to the
      // top-level categories.
      auto cats = guardStringList(guardLeaf(v, {"risk", "categories"}));
      if (cats.empty()) cats = guardStringList(guardLeaf(v, {"categories"}));
      const nlohmann::json* latency = guardLeaf(v, {"latency_ms"});
      // A missing or null latency prints "-"; any other value prints as its scalar text plus "ms",
      // e.g. 12.5 gives "12.5ms".
      std::string latencyCell =
          latency != nullptr && !latency->is_null() ? agentsScalar(*latency) + "ms" : "-";
      tw.row({guardTime(guardLeaf(v, {"created_at"})), scalarOrDash(v, "direction"),
              scalarOrDash(v, "decision"), scalarOrDash(v, "tier_reached"),
              cats.empty() ? "-" : joinStrings(cats, ","), latencyCell, scalarOrDash(v, "id")});
    }
    // Flushing inside the block writes the aligned rows before the next-page note below.
    tw.flush();
  }
  // Only the token's presence matters; its content is never printed.
  if (!next.empty()) w << "\nmore verdicts are available; raise --limit to see them\n";
  // The stream state is checked once, after all writes, so a failure anywhere above surfaces here.
  if (!w) throw Error("writing the verdicts to standard output failed");
}

}  // namespace quorvel::cmd
