#pragma once
// Lenient decoding of raw JSON into records, the way the service's clients
// are expected to read answers: unknown members are ignored, missing ones
// stay empty, null leaves a field empty, and a member of the wrong type is an
// error naming the record and field. Member names match exactly, or else
// regardless of ASCII case.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvel::api::decode {

/// The JSON kind of a raw value: "string", "number", "bool", "array", "object" or "null".
std::string kindOf(const json::Raw& raw);
bool isNull(const json::Raw& raw);

/// The text of a JSON string literal; invalid UTF-8 and lone surrogates
/// become U+FFFD. The literal must be valid JSON.
std::string unquote(std::string_view literal);

/// Scalars; `where` names the destination in errors ("Agent.name"). Null gives the zero value.
std::string toString(const json::Raw& raw, const std::string& where);
bool toBool(const json::Raw& raw, const std::string& where);
int64_t toInt(const json::Raw& raw, const std::string& where);
/// A list's elements; null gives none.
std::vector<json::Raw> toArray(const json::Raw& raw, const std::string& where);

/// One settable field of a record.
struct Field {
  const char* key;
  std::function<void(const json::Raw& value, const std::string& where)> set;
};

/// Decodes an object into the fields (null: nothing set). Throws on a value
/// that is not an object and on the first field of the wrong type.
void object(const json::Raw& raw, const char* type, const std::vector<Field>& fields);

/// Fields that decode a member into text or an integer (errors as toString/toInt).
Field textField(const char* key, std::string& into);
Field intField(const char* key, int64_t& into);

/// One page of a listing, its items kept raw.
struct RawPage {
  std::vector<json::Raw> items;
  std::string nextPageToken;
};
/// Decodes a page record named `type`: the list under `listKey` and next_page_token.
RawPage rawPage(const json::Raw& raw, const char* type, const char* listKey);

}  // namespace quorvel::api::decode
