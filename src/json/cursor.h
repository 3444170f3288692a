#pragma once
// A forward-only reader over JSON text, for decoders that read an answer
// straight into their own fields: one pass, no tree, no copies beyond the
// decoded texts. Every byte it passes over, skipped values included, is
// checked with the module's grammar, and failures throw Error with the same
// messages as firstValue ("EOF" when there is no value at all, "unexpected
// EOF" for text cut short, "invalid character ..." otherwise, nesting deeper
// than 10,000 refused). Text after the value read is not looked at.
//
//   json::Cursor c(body);
//   c.readObject([&](std::string_view key) {
//     if (key == "name") c.readString(rec.name); else c.skipValue();
//   });
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::json {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  /// The first byte of the next value after white space: '{', '[', '"', 't',
  /// 'f', 'n', '-' or a digit. Throws at the end of the text or at a byte
  /// that begins no value.
  char peek() {
    if (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '"' || c == '{' || c == '[' || c == 'n' || c == 't' || c == 'f') return c;
    }
    return peekAfterSpace();  // white space, a number, or trouble
  }
  /// Where the cursor stands: just after the last value read.
  size_t position() const { return pos_; }

  /// Reads a string into `out` (its old content replaced, its storage kept):
  /// escapes decoded, invalid UTF-8 and lone surrogates as U+FFFD.
  void readString(std::string& out);
  /// Reads true or false.
  bool readBool();
  /// Reads null.
  void readNull();
  /// Skips one value of any kind, checking it.
  void skipValue();

  /// Reads an object, calling onMember(key) for each member in the order
  /// sent; the callback must read or skip exactly one value. The key is the
  /// decoded text and stays valid until the next member.
  template <class F>
  void readObject(F&& onMember) {
    beginObject();
    std::string_view key;
    while (nextKey(key)) onMember(key);
  }

  /// Reads an array, calling onElement() for each element; the callback
  /// must read or skip exactly one value.
  template <class F>
  void readArray(F&& onElement) {
    beginArray();
    while (nextElement()) onElement();
  }

  // The steps readObject and readArray are made of.
  void beginObject();
  /// False once the closing brace is read; else the key, with the colon read.
  bool nextKey(std::string_view& key);
  void beginArray();
  /// False once the closing bracket is read; else an element follows.
  bool nextElement();

 private:
  char peekAfterSpace();
  bool nextKeyInGeneral(std::string_view& key);
  void skipSpace();
  void enter(char open);
  void leave();

  std::string_view s_;
  size_t pos_ = 0;
  size_t depth_ = 0;
  bool fresh_ = false;  // the innermost container was just opened: no comma before its first item
  std::string key_;     // a key that needed decoding
};

}  // namespace quorvel::json
