/*
 * Checks ParallelGzip against zlib itself: every output must be exactly one gzip member that zlib
 * inflates back to the input, with a trailer holding zlib's own CRC-32 and the length. The tests
 * also check that the bytes do not depend on the thread count or on how the input was cut, that
 * the ratio stays within 1% of one plain zlib stream, and that a sink exception is reported once
 * and then on every later call. The gzip() helper feeds the writer and checks its byte counters;
 * gunzip() inflates with zlib and rejects trailing bytes.
 */
#include "archive/parallel_gzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "base/errors.h"

namespace quorvel::archive {
namespace {

using ::testing::HasSubstr;

// Fixed seed, so repeated calls give the same incompressible bytes.
std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Source-like text: compressible, with repeats reaching well back (so a block
// that lost the 32 KiB before it would compress visibly worse).
std::string text(size_t n) {
  // Seed 3 makes the text the same on every run: 800 words of 2 to 9 letters, and lines of 3 to 11
  // words indented by 0, 4, 8 or 12 spaces, cut to exactly n bytes.
  std::mt19937 gen(3);
  std::vector<std::string> words;
  for (int i = 0; i < 800; i++) {
    std::string w;
    for (int k = 2 + static_cast<int>(gen() % 8); k > 0; k--) w += static_cast<char>('a' + gen() % 26);
    words.push_back(w);
  }
  std::string s;
  while (s.size() < n) {
    s += std::string(4 * (gen() % 4), ' ');
    for (int k = 3 + static_cast<int>(gen() % 9); k > 0; k--) s += words[gen() % words.size()] + " ";
    s += "\n";
  }
  s.resize(n);
  return s;
}

// The default feed of 1000 never lines up with the block sizes used here: 65536 is not a multiple
// of 1000, so blocks fill from the middle of a write.
std::string gzip(const std::string& in, ParallelGzip::Options o, size_t feed = 1000) {
  std::string out;
  ParallelGzip gz([&](const unsigned char* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); },
                  o);
  // Fed in uneven pieces, as the tar writer does.
  for (size_t i = 0; i < in.size(); i += feed) gz.write(in.data() + i, std::min(feed, in.size() - i));
  gz.finish();
  EXPECT_EQ(gz.bytesIn(), in.size());
  EXPECT_EQ(gz.bytesOut(), out.size());
  return out;
}

/// Inflates one gzip member and checks that nothing follows it.
std::string gunzip(const std::string& gz) {
  z_stream zs{};
  // 16 + 15 asks zlib for the gzip wrapper with the full 32 KiB window.
  EXPECT_EQ(inflateInit2(&zs, 16 + 15), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int rc = Z_OK;
  // inflate keeps returning Z_OK while it makes progress; the loop ends on Z_STREAM_END, or on an
  // error that the check below reports.
  while (rc == Z_OK) {
    char buf[65536];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << zs.msg;
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&zs);
  return out;
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Little-endian: the bytes 01 02 03 04 at `at` give 0x04030201.
  for (int i = 3; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// With 64 KiB blocks, "exactly four blocks" (262144 bytes) ends on a block boundary and "one byte
// past a block" (65537) leaves a final block of one byte. Each case runs inline on one thread and
// on four worker threads.
TEST(ParallelGzip, OneMemberThatInflatesToTheInput) {
  constexpr size_t kBlock = 64 << 10;
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"less than a block", text(5000)},
      {"exactly four blocks", text(4 * kBlock)},
      {"one byte past a block", text(kBlock + 1)},
      {"incompressible", randomBytes(3 * kBlock + 12345)},
      {"text and noise", text(200000) + randomBytes(150000) + text(90000)},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      std::string gz = gzip(c.input, {.threads = threads, .blockSize = kBlock});
      // A 10-byte gzip header plus the 8-byte trailer is the least a member can be, and that is
      // what the empty input gives.
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
      EXPECT_TRUE(gunzip(gz) == c.input) << "inflated bytes differ";
      // The trailer: CRC-32 of everything and its length.
      EXPECT_EQ(le32(gz, gz.size() - 8),
                crc32_z(0, reinterpret_cast<const Bytef*>(c.input.data()), c.input.size()));
      // gzip stores the length modulo 2^32.
      EXPECT_EQ(le32(gz, gz.size() - 4), static_cast<uint32_t>(c.input.size()));
    }
  }
}

// A feed of 777 instead of 1000 also changes where the writes are cut. Equal output shows that
// block boundaries and dictionaries depend only on blockSize.
TEST(ParallelGzip, SameBytesWhateverTheThreadCount) {
  std::string in = text(700000) + randomBytes(100000);
  std::string one = gzip(in, {.threads = 1, .blockSize = 32 << 10});
  for (unsigned threads : {2u, 3u, 8u}) {
    EXPECT_TRUE(gzip(in, {.threads = threads, .blockSize = 32 << 10}, 777) == one) << threads;
  }
}

// 2 MiB in 16 KiB blocks makes 128 blocks. Each of the 127 joins costs a few bytes for its sync
// flush, and the gzip framing is a little longer than compress2's zlib framing; 1% covers both,
// but not blocks deflated without their 32 KiB dictionary.
TEST(ParallelGzip, RatioStaysThatOfOneStream) {
  std::string in = text(2 << 20);
  uLongf oneLen = compressBound(in.size());
  std::string one(oneLen, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(one.data()), &oneLen,
                      reinterpret_cast<const Bytef*>(in.data()), in.size(), Z_DEFAULT_COMPRESSION),
            Z_OK);
  // Small blocks, so that blocks not primed with the one before would show.
  size_t blocks = gzip(in, {.threads = 4, .blockSize = 16 << 10}).size();
  EXPECT_LT(static_cast<double>(blocks), 1.01 * static_cast<double>(oneLen))
      << "blocks " << blocks << " one stream " << oneLen;
}

TEST(ParallelGzip, SinkFailureEndsTheStream) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    int calls = 0;
    ParallelGzip gz(
        [&](const unsigned char*, size_t) {
          // The third sink call throws. With 4096-byte blocks, 1 MiB makes 256 blocks, so the
          // failure comes while write() is still being fed.
          if (++calls == 3) throw Error("disk full");
        },
        {.threads = threads, .blockSize = 4096});
    std::string in = randomBytes(1 << 20);
    std::string err;
    try {
      for (size_t i = 0; i < in.size(); i += 1000) gz.write(in.data() + i, 1000);
      gz.finish();
    } catch (const Error& e) {
      err = e.message();
    }
    EXPECT_EQ(err, "disk full");
    // Nothing more goes out, and every later call reports the same failure.
    int before = calls;
    EXPECT_THROW(gz.write("x", 1), Error);
    EXPECT_THROW(gz.finish(), Error);
    EXPECT_EQ(calls, before);
  }
}

}  // namespace
}  // namespace quorvel::archive
