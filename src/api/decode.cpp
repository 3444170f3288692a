/*
 * Turns raw JSON text into typed values for the record decoders: null gives the zero value, and a
 * value of the wrong kind throws an Error naming its destination. Each scalar helper trims JSON
 * whitespace and then decides by the literal's first character, so a json::Raw is taken to be
 * already syntactically checked. object walks an object's members, matches each one to a Field,
 * first by exact key and then by ASCII-lowercased key, and calls that field's setter with a
 * "Type.key" path for error messages. textField, intField and rawPage build those Field lists for
 * common shapes.
 */
#include "api/decode.h"

#include <cerrno>
#include <cstdlib>

#include "base/errors.h"
#include "base/strings.h"

namespace quorvel::api::decode {

namespace {

// Only the four JSON whitespace characters are stripped; for example, " 7\n" becomes "7".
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
  // For example, {"name":5} decoded as Agent gives "json: cannot unmarshal number into Agent.name
  // of type string".
  throw Error("json: cannot unmarshal " + kindOf(raw) + " into " + where + " of type " + want);
}

}  // namespace

std::string kindOf(const json::Raw& raw) {
  std::string_view s = trimmed(raw);
  // An empty or all-whitespace value has no first character to classify, so it is reported as
  // "nothing".
  if (s.empty()) return "nothing";
  return json::kindName(s.front());
}

bool isNull(const json::Raw& raw) { return trimmed(raw) == "null"; }

std::string unquote(std::string_view lit) {
  // Literals here come from values the JSON readers have already checked.
  return json::unquoteString(lit);
}

std::string toString(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  if (s == "null") return "";
  if (s.empty() || s.front() != '"') typeError(raw, where, "string");
  return unquote(s);
}

bool toBool(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  // Only these exact literals are accepted: "1" or "\"true\"" ends in a type error.
  if (s == "null" || s == "false") return false;
  if (s == "true") return true;
  typeError(raw, where, "bool");
}

int64_t toInt(const json::Raw& raw, const std::string& where) {
  std::string_view s = trimmed(raw);
  if (s == "null") return 0;
  if (kindOf(raw) != "number") typeError(raw, where, "int64");
  std::string lit(s);
  // Only digits with an optional leading minus count as integral, so numbers such as 1.5 or 1e3
  // pass the kind check but still reach the error below.
  bool integral = !lit.empty();
  for (size_t i = 0; i < lit.size(); i++) {
    if (!(std::isdigit(static_cast<unsigned char>(lit[i])) || (i == 0 && lit[i] == '-'))) {
      integral = false;
    }
  }
  if (integral) {
    // strtoll sets errno only on failure, so errno is cleared first to keep a stale value from
    // rejecting a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(lit.c_str(), &end, 10);
    // Out-of-range values set ERANGE, and a partly consumed literal leaves end short of the
    // terminator; both fall through to the error.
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
    // The exact pass runs first so that, given fields "ID" and "id", the key "id" picks "id"
    // rather than the first field that matches regardless of case.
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
    // The error path uses the field's declared key, not the member's spelling, so "External_URL"
    // is reported under the record's own key name.
    if (hit != nullptr) hit->set(value, std::string(type) + "." + hit->key);
  }
}

Field textField(const char* key, std::string& into) {
  return {key,
          [&into](const json::Raw& v, const std::string& where) { into = toString(v, where); }};
}

Field intField(const char* key, int64_t& into) {
  return {key, [&into](const json::Raw& v, const std::string& where) { into = toInt(v, where); }};
}

RawPage rawPage(const json::Raw& raw, const char* type, const char* listKey) {
  RawPage page;
  // The list member's name differs from record to record, so its setter is built inline, while
  // next_page_token is handled the same way in every page.
  object(raw, type,
         {{listKey,
           [&](const json::Raw& v, const std::string& where) { page.items = toArray(v, where); }},
          textField("next_page_token", page.nextPageToken)});
  return page;
}

}  // namespace quorvel::api::decode
