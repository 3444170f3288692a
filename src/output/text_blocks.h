#pragma once
// A long text made by appending, then written out whole.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::output {

/// Keeps the text in large blocks taken straight from the system, asking for
/// huge pages where it offers them (Linux). Writing tens of megabytes into
/// fresh memory otherwise costs a page fault every 4 KiB, which on a virtual
/// machine can cost more than making the text. Only what is written is ever
/// backed by memory.
class TextBlocks {
 public:
  TextBlocks() = default;
  ~TextBlocks();
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;

  void append(std::string_view text);
  size_t size() const { return size_; }
  /// Hands the text to `f` piece by piece, in order, as string_views.
  template <class F>
  void forEachPiece(F&& f) const {
    for (const auto& b : blocks_) f(std::string_view(b.data, b.used));
  }

 private:
  struct Block {
    char* data;
    size_t used;
    size_t capacity;
  };
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace quorvel::output
