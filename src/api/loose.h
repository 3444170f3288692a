#pragma once
// Lenient reading of answers for display: never failing, a missing or
// mistyped member reads as its zero value. Reads that must fail go through
// api/decode instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quorvel::api {

/// One raw JSON answer read for display, never failing: a member is found as
/// the record decoders find it (its exact name, else regardless of ASCII
/// case; a later duplicate wins), and one that is missing, null or of another
/// type reads as its zero value (or nothing, for the optional readers). Text
/// that is not a JSON object reads as an object without members.
class LooseObject {
 public:
  LooseObject() = default;
  explicit LooseObject(const json::Raw& raw);

  /// The member's raw bytes, or nullptr when absent.
  const json::Raw* find(std::string_view key) const;
  /// Present and not null.
  bool has(std::string_view key) const;

  std::string str(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> optInt(std::string_view key) const;
  /// integer() of a field the service holds in 32 bits: a number outside
  /// that range reads as 0, as any value that does not fit.
  int64_t int32(std::string_view key) const;
  /// Any JSON number (integers included).
  double number(std::string_view key) const;
  std::optional<double> optNumber(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optBool(std::string_view key) const;
  LooseObject object(std::string_view key) const;
  std::vector<json::Raw> array(std::string_view key) const;
  /// The text (or null, read as "") members of an object member, in the
  /// order sent; members of other types are skipped.
  std::vector<std::pair<std::string, std::string>> stringMap(std::string_view key) const;
  /// The elements of a list member that are texts.
  std::vector<std::string> strings(std::string_view key) const;

  const std::vector<std::pair<std::string, json::Raw>>& members() const { return members_; }

 private:
  std::vector<std::pair<std::string, json::Raw>> members_;
};

/// A raw answer read leniently for a table or a line of text (see LooseObject).
inline LooseObject decodeSummary(const json::Raw& raw) { return LooseObject(raw); }

/// Lenient scalar readers of one raw value: null or another type gives the zero value.
std::string looseString(const json::Raw& v);
int64_t looseInt(const json::Raw& v);
double looseNumber(const json::Raw& v);
bool looseBool(const json::Raw& v);

}  // namespace quorvel::api
