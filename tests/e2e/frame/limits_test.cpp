// Limits against a hostile or broken server, through the real binary: an
// answer read whole that never ends stops at the cap, with memory bounded by
// the cap rather than by the answer. (The page limit and the uncapped streams
// are checked in the client's own tests, with lower limits: 100,000 real
// pages take minutes.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A body of `mib` MiB of white space (valid JSON padding, so only its size
// can stop a reader), in chunks small enough to be cheap for the server.
Answer hugeBody(size_t mib) {
  constexpr size_t kChunk = 32 << 10;
  Answer a;
  a.streamed = true;
  a.chunks = {Chunk{std::string(kChunk, ' ')}};
  a.repeat = mib * (kMiB / kChunk);
  a.headers = {{"Content-Type", "application/json"}};
  return a;
}

TEST(AnswerCap, AnEndlessAnswerEndsAtTheCapWithBoundedMemory) {
  // 4 GiB stands for endless: the client must give up long before. Freed
  // blocks are not held back by the address sanitizer, so that what is
  // measured is the program's own memory.
  RunResult r = expectCase({.args = {"keys", "list"},
                            .env = {{"ASAN_OPTIONS", "quarantine_size_mb=0"}},
                            .routes = {route("GET", "/v1/users/me/keys").answer(hugeBody(4096))},
                            .err = testing::MatchesRegex(
                                "Error: Get \"http://127\\.0\\.0\\.1:[0-9]+/v1/users/me/keys\": "
                                "the answer is larger than 256 MiB; stopping\n"),
                            .status = 1});
  std::cout << "peak memory of keys list against an endless answer: " << r.maxRssKiB / 1024
            << " MiB\n";
  // The text held grows to the cap; twice the cap leaves room for the
  // program itself and is still far from the answer's size.
  EXPECT_GT(r.maxRssKiB, 0);
  EXPECT_LT(r.maxRssKiB, 512 * 1024);
}

}  // namespace
}  // namespace quorvel::e2e
