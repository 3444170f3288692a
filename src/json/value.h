#pragma once
// JSON values the program prints, raw JSON kept byte-exact, and the one writer
// that turns both into text with the program's escaping and number forms.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::json {

/// The exact bytes of one JSON value as the server sent it (possibly invalid).
struct Raw {
  std::string bytes;
  bool empty() const { return bytes.empty(); }
  bool operator==(const Raw&) const = default;
};

class Value;

/// How an object was made, which decides its table form and key order.
enum class ObjectKind {
  Record,     ///< a typed record: members in declaration order, some omitted when empty
  Map,        ///< a map from text to any value: keys written sorted bytewise
  StringMap,  ///< a map from text to text: keys written sorted bytewise
};

/// One member of an object. `omitEmpty` members are left out of the JSON form
/// when their value is empty (""/0/false/null/empty list, map or raw).
struct Member {
  std::string key;
  std::shared_ptr<const Value> value;
  bool omitEmpty = false;
};

/// A value to print: what a command hands to output().
class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, String, Raw, Array, Object };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), b_(b) {}
  Value(int v) : kind_(Kind::Int), i_(v) {}
  Value(int64_t v) : kind_(Kind::Int), i_(v) {}
  Value(double v) : kind_(Kind::Double), d_(v) {}
  Value(const char* s) : kind_(Kind::String), s_(s) {}
  Value(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
  Value(Raw r) : kind_(Kind::Raw), s_(std::move(r.bytes)) {}

  /// A list. `recordColumns`, when given, names the columns of a list of
  /// records, so that an empty list still prints its table header.
  static Value array(std::vector<Value> items, std::vector<std::string> recordColumns = {});
  /// A list of raw items (the result of a paged listing).
  static Value rawArray(const std::vector<Raw>& items);
  static Value object(ObjectKind kind, std::vector<Member> members);
  /// A map from text to text (keys sorted when written).
  static Value stringMap(const std::vector<std::pair<std::string, std::string>>& entries);
  /// A list of texts.
  static Value strings(const std::vector<std::string>& items);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool boolean() const { return b_; }
  int64_t integer() const { return i_; }
  double number() const { return d_; }
  /// The text of a String, or the bytes of a Raw.
  const std::string& text() const { return s_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<std::string>& recordColumns() const { return columns_; }
  ObjectKind objectKind() const { return objectKind_; }
  const std::vector<Member>& members() const { return members_; }
  /// Whether an omitEmpty member holding this value is left out.
  bool isEmptyForOmit() const;

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Value> items_;
  std::vector<std::string> columns_;
  ObjectKind objectKind_ = ObjectKind::Map;
  std::vector<Member> members_;
};

/// Builds a Record object member by member, in declaration order.
class RecordBuilder {
 public:
  RecordBuilder& always(std::string key, Value v);
  RecordBuilder& omitEmpty(std::string key, Value v);
  Value build() const;

 private:
  std::vector<Member> members_;
};

/// Builds a map from text to any value (keys written sorted, a later key
/// replacing an earlier one): request bodies and summaries of our own.
class MapBuilder {
 public:
  MapBuilder& set(std::string key, Value v);
  bool empty() const { return members_.empty(); }
  Value build() const;

 private:
  std::vector<Member> members_;
};

/// One JSON string written from pieces as they arrive, with the writer's
/// escaping: the text comes out exactly as if the pieces had been joined
/// first, a UTF-8 sequence cut between two pieces included (it is held back
/// until the next piece completes or breaks it). For a text too large to hold
/// twice, read block by block.
class QuotedWriter {
 public:
  /// Writes the opening quote.
  explicit QuotedWriter(std::string& out);
  /// Room for about `bytes` more bytes of text and the escapes of ordinary
  /// text, made once so that a large text is never moved while it is written.
  void expect(size_t bytes);
  void append(std::string_view piece);
  /// Whether no text was given at all.
  bool empty() const { return !any_; }
  /// Writes what was held back and the closing quote.
  void finish();

 private:
  std::string& out_;
  char held_[4] = {};
  size_t heldLen_ = 0;
  bool any_ = false;
};

/// Writes one record straight into text, member by member in the order
/// given, with the writer's escaping: compact (depth < 0) or indented as
/// writeIndented would lay it out with the record starting at `depth`. For
/// long lists of records, where a Value per record would cost more than the
/// text itself. finish() closes the record.
class RecordWriter {
 public:
  RecordWriter(std::string& out, int depth);
  RecordWriter& always(std::string_view key, std::string_view text);
  RecordWriter& always(std::string_view key, bool b);
  /// Left out when the text is empty / the flag is false.
  RecordWriter& omitEmpty(std::string_view key, std::string_view text);
  RecordWriter& omitEmpty(std::string_view key, bool b);
  /// Any other value (a small map, say), left out when it is empty as a
  /// RecordBuilder member would be.
  RecordWriter& omitEmptyValue(std::string_view key, const Value& v);
  /// A text written in pieces by `fill`, left out when it gave none.
  RecordWriter& omitEmptyPieces(std::string_view key,
                                const std::function<void(QuotedWriter&)>& fill);
  void finish();

 private:
  void key(std::string_view k);
  std::string& out_;
  int depth_;
  size_t members_ = 0;
};

// ---- Writing -------------------------------------------------------------
// Every text, raw values included, has <, >, &, U+2028 and U+2029 escaped as
// \u003c, \u003e, \u0026, \u2028, \u2029. Records keep member order, maps
// sort keys bytewise, raw values keep their bytes (key order, number digits)
// and only lose or gain white space. Doubles use the shortest form that reads
// back exactly (exponent form below 1e-6 and from 1e21 up, e.g. 1e+21).
// Throws quorvel::Error when a value cannot be turned into JSON (a raw value
// that is not valid JSON, a NaN or infinite number).

/// Compact JSON on one line, no trailing line feed.
std::string writeCompact(const Value& v);
/// Indented JSON (two spaces per level, no prefix), no trailing line feed.
std::string writeIndented(const Value& v);

/// A raw value compacted / re-indented byte by byte (throws when not valid JSON).
std::string compactRaw(std::string_view raw);
std::string indentRaw(std::string_view raw, int depth = 0);

/// Writes a decoded generic value (from parseGeneric) compactly: keys sorted,
/// numbers as doubles, with the escaping above.
std::string writeGeneric(const nlohmann::json& v);

/// How appendScalarText shows the kinds whose form differs from one caller
/// to another (the JSON writer, the YAML writer, the table cells).
struct ScalarForm {
  std::string_view null;                            // null, and a discarded value
  void (*number)(std::string& out, double d);       // a number held as a double
  void (*text)(std::string& out, const std::string& s);  // nullptr: texts are not scalars here
};
/// The one JSON-scalar-to-text switch: appends a boolean as true/false, an
/// integer as its digits, and null, a double or a text in `form`. Returns
/// false, appending nothing, for an array, an object, binary data, or a text
/// when the form has no text.
bool appendScalarText(std::string& out, const nlohmann::json& v, const ScalarForm& form);

// ---- Reading -------------------------------------------------------------

/// The first JSON value of a body, as its exact bytes; text after it is
/// ignored. An empty or blank body throws Error("EOF"); a value cut short
/// throws Error("unexpected EOF"); bad syntax throws the reader's message.
Raw firstValue(std::string_view body);
/// firstValue that takes the body over, so the value's bytes are not copied.
Raw takeFirstValue(std::string&& body);
/// firstValue as a view into the body, for callers that only decode it.
std::string_view firstValueView(std::string_view body);

/// The text of a string literal (quotes included) that the readers above
/// have already checked: escapes decoded, invalid UTF-8 and unpaired
/// surrogates as U+FFFD.
std::string unquoteString(std::string_view literal);

/// The kind of JSON value whose first byte is `c`, as decoding errors name
/// it: "object", "array", "string", "bool", "null" or "number".
const char* kindName(char c);

/// Whether the bytes are exactly one valid JSON value (white space allowed around it).
bool isValid(std::string_view raw);

/// The members of a raw object, each as raw bytes, in the order sent (a later
/// duplicate key replaces the earlier value in place). Throws Error when the
/// value is not an object ("null" gives an empty list and sets *wasNull).
std::vector<std::pair<std::string, Raw>> objectMembers(const Raw& raw, bool* wasNull = nullptr);

/// The elements of a raw array as raw bytes. Throws Error when the value is
/// not an array; "null" gives an empty list and sets *wasNull.
std::vector<Raw> arrayElements(const Raw& raw, bool* wasNull = nullptr);

/// Decodes into a generic value with every number a double and object keys
/// sorted bytewise. Throws Error on invalid JSON.
nlohmann::json parseGeneric(std::string_view raw);

/// Decodes with nlohmann, keeping key order. Throws Error on invalid JSON.
nlohmann::ordered_json parseOrdered(std::string_view raw);

}  // namespace quorvel::json
