#pragma once
// Value helpers every command family shares: label/value listings, on/off
// flag values, display forms of JSON values, and lenient reading of answers.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace quorvel::cmd {

/// One row of a label/value listing.
struct AgentsKV {
  std::string label;
  std::string value;
};

/// Prints the rows as two aligned columns (labels padded to the longest plus
/// two blanks), in order, no header; nothing for no rows. Throws when the
/// stream fails.
void agentsPrintKV(std::ostream& w, const std::vector<AgentsKV>& rows);

/// An on/off flag value: 1/on/yes/true or 0/off/no/false, trimmed and in any
/// case. Throws "--<flag> must be on or off, not \"<value>\"" otherwise.
bool agentsOnOff(const std::string& flag, const std::string& value);

/// The display text of one decoded JSON value: "-" for null (or discarded),
/// true/false, integers without a fraction, other numbers in their shortest
/// exact form without exponent, texts as they are, lists element by element
/// joined with ",", objects as compact JSON with sorted keys.
std::string agentsScalar(const nlohmann::json& v);

/// "yes" or "no".
std::string yesNo(bool b);

/// Whether the whole text is 8-4-4-4-12 hexadecimal digits, either case.
bool looksLikeUUID(std::string_view s);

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

/// Refuses an organisation or user id that is not a UUID: "%s must be a UUID,
/// got %q (org ids come from 'quorvel orgs list', user ids from 'quorvel orgs
/// members list <orgID> -o json')" with the label ("orgID", "userID", "--org").
void orgsRequireUUID(const std::string& label, const std::string& value);

/// Seconds since 1970 of an RFC 3339 time (a fraction of a second accepted,
/// then dropped), or nothing when the text is no such time.
std::optional<int64_t> rfc3339Seconds(std::string_view s);

/// A timestamp for a table: the fallback when empty, the text unchanged when
/// it is no RFC 3339 time (a fraction of a second is accepted), else the same
/// instant in UTC with whole seconds ("2026-01-02T13:07:00Z").
std::string keysTime(const std::string& timestamp, const std::string& fallback);

/// One table cell of at most n characters (code points, n >= 1): runs of
/// white space (Unicode's) become one blank, the ends are trimmed, an empty
/// result is "-", a longer one keeps n-1 characters and ends with "…".
std::string mcpOneLine(std::string_view text, size_t n);

/// One REVISION=PERCENT argument of a traffic split.
struct RevisionPercent {
  std::string revision;  // the text before the first "=", as typed
  int64_t percent = 0;
};
/// Splits a traffic argument at its first "=". No "=" or nothing before it is
/// refused with badTarget(arg); the percent may have blanks around it and one
/// trailing "%", and one that is no whole number is refused with "invalid
/// percent in %q: %q is not a whole number" (the argument, the text after "=").
RevisionPercent parseRevisionPercent(const std::string& arg,
                                     std::string (*badTarget)(const std::string& arg));

/// A flag value naming a text: exactly "-" reads all of standard input,
/// "@path" the whole file, anything else is the text itself. Read failures
/// name the text as `what`: "reading <what> from stdin: %w", "reading <what>
/// from %s: %w". `headroom`: room for that many more bytes in the text, so
/// that a large input can be wrapped (a request body around it) without a copy.
std::string readTextArg(const std::string& value, const std::string& what, size_t headroom = 0);
/// readTextArg of a message.
std::string readMessageArg(const std::string& value, size_t headroom = 0);
/// readMessageArg for a text too large to hold twice: the text is handed to
/// `piece` as it is read (a literal in one piece), after `expect` was told
/// its size when that is known up front (else 0). The same failures.
void readMessageArgPieces(const std::string& value, const std::function<void(size_t)>& expect,
                          const std::function<void(std::string_view)>& piece);

/// A raw answer read leniently for a table or a line of text (see LooseObject).
inline LooseObject decodeSummary(const json::Raw& raw) { return LooseObject(raw); }

/// Lenient scalar readers of one raw value: null or another type gives the zero value.
std::string looseString(const json::Raw& v);
int64_t looseInt(const json::Raw& v);
double looseNumber(const json::Raw& v);
bool looseBool(const json::Raw& v);

}  // namespace quorvel::cmd
