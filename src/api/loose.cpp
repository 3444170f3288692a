/*
 * Reads JSON answers leniently for display: every reader catches decode errors and falls back to a
 * zero value or nothing. LooseObject splits an object into members once when built; each getter
 * looks its key up through find and passes the raw bytes to the decode readers or to local number
 * and bool checks.
 */
#include "api/loose.h"

#include <cstdlib>
#include <limits>

#include "api/decode.h"
#include "base/strings.h"

namespace quorvel::api {

namespace {

std::string_view trimmedBytes(const json::Raw& raw) {
  std::string_view s = raw.bytes;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A number that reads whole, else nothing.
std::optional<double> numberOf(const json::Raw& v) {
  if (decode::kindOf(v) != "number") return std::nullopt;
  // strtod needs a NUL-terminated copy, and the whole trimmed literal must be consumed, so "
  // -2.5e1\n" reads -25.
  std::string lit(trimmedBytes(v));
  char* end = nullptr;
  double d = std::strtod(lit.c_str(), &end);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return d;
}

}  // namespace

// Anything the decoder rejects, such as a number or object, reads as "".
std::string looseString(const json::Raw& v) {
  try {
    return decode::toString(v, "value");
  } catch (const std::exception&) {
    return "";
  }
}

int64_t looseInt(const json::Raw& v) {
  try {
    return decode::toInt(v, "value");
  } catch (const std::exception&) {
    return 0;
  }
}

double looseNumber(const json::Raw& v) { return numberOf(v).value_or(0); }

bool looseBool(const json::Raw& v) {
  try {
    return decode::toBool(v, "value");
  } catch (const std::exception&) {
    return false;
  }
}

LooseObject::LooseObject(const json::Raw& raw) {
  std::string_view s = trimmedBytes(raw);
  // After trimming, text not starting with '{' (null, arrays, strings, empty) stays memberless
  // without calling the member reader.
  if (s.empty() || s.front() != '{') return;
  try {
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
    // ASCII case folding keeps length, so other lengths cannot match; the key is folded at most
    // once, on the first same-length name.
    if (k.size() != key.size()) continue;
    if (folded.empty()) folded = asciiLower(std::string(key));
    if (asciiLower(k) == folded) hit = &v;
  }
  return hit;
}

bool LooseObject::has(std::string_view key) const {
  const json::Raw* v = find(key);
  // A member holding null counts as absent, though find still returns it.
  return v != nullptr && !decode::isNull(*v);
}

std::string LooseObject::str(std::string_view key) const {
  const json::Raw* v = find(key);
  return v ? looseString(*v) : "";
}

int64_t LooseObject::integer(std::string_view key) const { return optInt(key).value_or(0); }

std::optional<int64_t> LooseObject::optInt(std::string_view key) const {
  const json::Raw* v = find(key);
  // A text such as "7" or a fraction such as 0.5 makes toInt throw, so both give nothing.
  if (v == nullptr || decode::isNull(*v)) return std::nullopt;
  try {
    return decode::toInt(*v, "value");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t LooseObject::int32(std::string_view key) const {
  int64_t v = integer(key);
  // Out-of-range values read as 0, not clamped: 3000000000 gives 0.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
  return v;
}

double LooseObject::number(std::string_view key) const { return optNumber(key).value_or(0); }

std::optional<double> LooseObject::optNumber(std::string_view key) const {
  const json::Raw* v = find(key);
  return v ? numberOf(*v) : std::nullopt;
}

bool LooseObject::boolean(std::string_view key) const { return optBool(key).value_or(false); }

std::optional<bool> LooseObject::optBool(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr) return std::nullopt;
  // Only the exact literals count; "yes" or 1 gives nothing.
  std::string_view s = trimmedBytes(*v);
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

LooseObject LooseObject::object(std::string_view key) const {
  const json::Raw* v = find(key);
  return v ? LooseObject(*v) : LooseObject();
}

std::vector<json::Raw> LooseObject::array(std::string_view key) const {
  const json::Raw* v = find(key);
  if (v == nullptr) return {};
  try {
    return decode::toArray(*v, "value");
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::pair<std::string, std::string>> LooseObject::stringMap(
    std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> out;
  // A missing or non-object member gives an empty object, hence no pairs.
  const LooseObject inner = object(key);
  for (const auto& [k, v] : inner.members()) {
    std::string kind = decode::kindOf(v);
    // Null members are kept as ""; numbers, booleans and nested values are skipped.
    if (kind == "string" || kind == "null") out.emplace_back(k, looseString(v));
  }
  return out;
}

std::vector<std::string> LooseObject::strings(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& e : array(key)) {
    // Unlike array(), other kinds are dropped instead of read as "".
    if (decode::kindOf(e) == "string") out.push_back(looseString(e));
  }
  return out;
}

}  // namespace quorvel::api
