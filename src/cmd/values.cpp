/*
 * Turns loosely typed JSON answers into text for listings and reads members from them without ever
 * failing. agentsScalar renders one decoded value as a single cell. LooseObject parses an object's
 * members once, in its constructor, and then answers lookups by name. Every accessor goes through
 * find, which lets the last matching member win and ignores ASCII case. When a member is missing
 * or has the wrong type, the accessors and the loose* helpers give an empty, zero or false value
 * instead of throwing. agentsPrintKV writes label and value rows as aligned columns, and
 * agentsOnOff parses the value of an on/off flag.
 */
#include "cmd/values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/root.h"
#include "output/output.h"

namespace quorvel::cmd {

void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows) {
  // An empty list writes nothing at all, not even an empty table.
  if (rows.empty()) return;
  {
    output::TabWriter tw(w);
    for (const auto& r : rows) tw.row({r.label, r.value});
    tw.flush();
  }
  // A failed write leaves the stream in a failed state, so one check after the flush reports
  // failures from any row.
  if (!w) throw Error("writing the listing to standard output failed");
}

bool agentsOnOff(const std::string& flag, const std::string& value) {
  // Surrounding white space and case are ignored, so " On " reads as true. Any other text throws,
  // naming the flag and quoting the value as it was given.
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
  // Whole values below 9.2e18 in magnitude fit in int64_t, so 3.0 prints as "3". The bound keeps
  // the cast in range; larger whole values go through the fixed formatting below.
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
    return std::to_string(static_cast<int64_t>(d));
  }
  char buf[512];
  // Fixed format with no precision gives the shortest digits that read back exactly, so 0.5 prints
  // as "0.5". Even the largest finite double needs only about 310 digits in this form, which fits
  // in the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (res.ec != std::errc()) return strf("%f", d);
  return std::string(buf, res.ptr);
}

std::string_view trimmedBytes(const json::Raw& raw) {
  std::string_view s = raw.bytes;
  // These are the four white space bytes that the JSON grammar allows around a value.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Nested arrays are flattened through the recursion, so [1,[2,"a"]] becomes "1,2,a". Objects are
// written out as JSON text, and null, discarded or any other kind becomes "-".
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
  try {
    // Any failure to decode gives the zero value of the type, so one mistyped member cannot stop a
    // whole listing.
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

bool looseBool(const json::Raw& v) {
  try {
    return api::decode::toBool(v, "value");
  } catch (const std::exception&) {
    return false;
  }
}

LooseObject::LooseObject(const json::Raw& raw) {
  std::string_view s = trimmedBytes(raw);
  // Only text whose first non-blank byte is '{' is parsed. Null, arrays, scalars and empty input
  // all leave the object with no members.
  if (s.empty() || s.front() != '{') return;
  try {
    // A malformed object throws here, and the object is then left with no members.
    members_ = json::objectMembers(raw);
  } catch (const std::exception&) {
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
    // asciiLower keeps the length of a string, so keys of different lengths can never fold to the
    // same text.
    if (k.size() != key.size()) continue;
    // The key is folded only once, and only when some member first needs the comparison. For
    // example, with "name":"a" followed by "NAME":"b", find("name") first hits "a" exactly and
    // then "b" by folding, so it returns "b".
    if (folded.empty()) folded = asciiLower(std::string(key));
    if (asciiLower(k) == folded) hit = &v;
  }
  return hit;
}

bool LooseObject::has(std::string_view key) const {
  const json::Raw* v = find(key);
  // A member that is present but null counts as absent.
  return v != nullptr && !api::decode::isNull(*v);
}

std::string LooseObject::str(std::string_view key) const {
  const json::Raw* v = find(key);
  return v ? looseString(*v) : "";
}

// Gives 0 when the member is missing, null, or not a whole number: "7" as text and 0.5 both give
// 0.
int64_t LooseObject::integer(std::string_view key) const { return optInt(key).value_or(0); }

std::optional<int64_t> LooseObject::optInt(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr || api::decode::isNull(*v)) return std::nullopt;
  try {
    return api::decode::toInt(*v, "value");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double LooseObject::number(std::string_view key) const { return optNumber(key).value_or(0); }

std::optional<double> LooseObject::optNumber(std::string_view key) const {
  const json::Raw* v = find(key);
  // Only members of kind number are read. A numeric string such as "7" gives nullopt.
  if (v == nullptr || api::decode::kindOf(*v) != "number") return std::nullopt;
  std::string lit(trimmedBytes(*v));
  char* end = nullptr;
  double d = std::strtod(lit.c_str(), &end);
  // The whole literal must be consumed; otherwise the result is nullopt.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return d;
}

bool LooseObject::boolean(std::string_view key) const { return optBool(key).value_or(false); }

std::optional<bool> LooseObject::optBool(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr) return std::nullopt;
  std::string_view s = trimmedBytes(*v);
  // Only the literals true and false count. The string "yes" gives nullopt, and boolean() then
  // gives false.
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

LooseObject LooseObject::object(std::string_view key) const {
  const json::Raw* v = find(key);
  // A missing member or one that is not an object gives an object with no members.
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
  for (const auto& [k, v] : inner.members()) {
    std::string kind = api::decode::kindOf(v);
    // Null members are kept and become "", while numbers, objects and other kinds are dropped. The
    // pairs keep the order of the inner object's members.
    if (kind == "string" || kind == "null") out.emplace_back(k, looseString(v));
  }
  return out;
}

std::vector<std::string> LooseObject::strings(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& e : array(key)) {
    // Elements that are not strings are skipped, so ["x",2,"y"] gives x and y.
    if (api::decode::kindOf(e) == "string") out.push_back(looseString(e));
  }
  return out;
}

}  // namespace quorvel::cmd
