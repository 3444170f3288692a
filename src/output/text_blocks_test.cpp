/*
 * Appends about 40 MB in pieces of varying length, more than one 32 MiB block, and checks that the
 * size, the piece count and the bytes read back all match.
 */
#include "output/text_blocks.h"

#include <gtest/gtest.h>

namespace quorvel::output {
namespace {

TEST(TextBlocks, KeepsEveryByteInOrderAcrossBlocks) {
  // Past one block (32 MiB), with appends that straddle its end.
  std::string piece;
  for (int i = 0; i < 1000; i++) piece += static_cast<char>('a' + i % 26);
  std::string want;
  TextBlocks text;
  EXPECT_EQ(text.size(), 0u);
  for (int i = 0; i < 80000; i++) {
    // The step 7 is coprime to 1000, so lengths cycle through 1..1000 and appends regularly
    // straddle block ends.
    std::string_view p(piece.data(), 1 + (i * 7) % piece.size());
    text.append(p);
    want += p;
  }
  std::string got;
  size_t pieces = 0;
  text.forEachPiece([&](std::string_view p) {
    got += p;
    pieces++;
  });
  EXPECT_EQ(text.size(), want.size());
  EXPECT_GT(pieces, 1u);
  EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace quorvel::output
