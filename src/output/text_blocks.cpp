#include "output/text_blocks.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace quorvel::output {

namespace {

// Room a block reserves; pages of it that are never written cost nothing.
constexpr size_t kBlockSize = 32 << 20;

}  // namespace

TextBlocks::~TextBlocks() {
  for (const auto& b : blocks_) munmap(b.data, b.capacity);
}

void TextBlocks::append(std::string_view text) {
  while (!text.empty()) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      void* p =
          mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
      madvise(p, kBlockSize, MADV_HUGEPAGE);  // advice only: refused, it changes nothing
#endif
      blocks_.push_back(Block{static_cast<char*>(p), 0, kBlockSize});
    }
    Block& b = blocks_.back();
    size_t n = std::min(text.size(), b.capacity - b.used);
    std::memcpy(b.data + b.used, text.data(), n);
    b.used += n;
    size_ += n;
    text.remove_prefix(n);
  }
}

}  // namespace quorvel::output
