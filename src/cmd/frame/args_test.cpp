/*
 * Tests the argument readers. They check how kvPairs splits and refuses arguments, the exact
 * message of orgsRequireUUID, and how readMessageArg and readTextArg read literals and "@file"
 * values, with and without headroom. They also check that readMessageArgPieces hands over the same
 * text in pieces after one size call. File cases write into testing::TempDir(), and the headroom
 * and piecewise readers are compared against plain readMessageArg rather than fixed text.
 */
#include "cmd/frame/args.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

TEST(ArgReaders, KvPairs) {
  // A later duplicate key replaces the earlier value ("A" ends as "2"), and an empty value is
  // kept. Only the first "=" splits, so "C" keeps "x=y", and blanks around key and value are left
  // as typed.
  auto m = kvPairs({"A=1", "A=2", "B=", "C=x=y", " K = v "});
  EXPECT_EQ(
      m, (std::map<std::string, std::string>{{"A", "2"}, {"B", ""}, {"C", "x=y"}, {" K ", " v "}}));
  EXPECT_TRUE(kvPairs({}).empty());
  // Each bad argument follows a valid "OK=1", so the failure comes from that argument alone. The
  // quoted argument in the message escapes a tab as \t.
  for (auto [arg, want] : {std::pair{"=x", "invalid KEY=VALUE pair: \"=x\""},
                           std::pair{"noeq", "invalid KEY=VALUE pair: \"noeq\""},
                           std::pair{"tab\t", "invalid KEY=VALUE pair: \"tab\\t\""}}) {
    try {
      kvPairs({"OK=1", arg});
      // ADD_FAILURE rather than FAIL, so the remaining cases still run after one that wrongly
      // succeeds.
      ADD_FAILURE() << arg;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), want);
    }
  }
}

TEST(OrgsRequireUUID, NamesTheLabelAndTheValue) {
  // Hex digits of either case are accepted.
  EXPECT_NO_THROW(orgsRequireUUID("orgID", "123E4567-e89b-12d3-a456-426614174abc"));
  try {
    orgsRequireUUID("--org", "acme");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "--org must be a UUID, got \"acme\" (org ids come from 'quorvel orgs list', user "
              "ids from 'quorvel orgs members list <orgID> -o json')");
  }
}

TEST(ReadMessageArg, LiteralFileOrFailureNamingThePath) {
  EXPECT_EQ(readMessageArg("hello"), "hello");
  EXPECT_EQ(readMessageArg(""), "");
  std::string path = testing::TempDir() + "/message.txt";
  // The file ends in a blank line, and the expectation shows trailing newlines are kept, not
  // trimmed.
  std::ofstream(path) << "line\n\n";
  EXPECT_EQ(readMessageArg("@" + path), "line\n\n");
  try {
    readMessageArg("@" + path + ".missing");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + path + ".missing: open " + path +
                               ".missing: No such file or directory");
  }
  // The same reading under another name names that text in its failures.
  EXPECT_EQ(readTextArg("@" + path, "handler"), "line\n\n");
  try {
    // A bare "@" names the empty path, so the open fails on "" and the message shows the empty
    // path twice.
    readTextArg("@", "handler");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading handler from : open : No such file or directory");
  }
}

TEST(ReadMessageArg, WithHeadroomReadsTheSameAndLeavesRoom) {
  std::string path = testing::TempDir() + "/headroom.txt";
  std::string content(100000, 'x');
  content += "\n\n";
  std::ofstream(path) << content;
  for (const std::string& value : {std::string("hello"), std::string(""), "@" + path}) {
    // With 16 bytes of headroom, the text equals the plain read and its capacity leaves at least
    // 16 more bytes. This holds for a literal, the empty literal and a 100002-byte file.
    std::string text = readMessageArg(value, 16);
    EXPECT_EQ(text, readMessageArg(value));
    EXPECT_GE(text.capacity(), text.size() + 16) << value;
  }
  try {
    readMessageArg("@" + path + ".missing", 16);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + path + ".missing: open " + path +
                               ".missing: No such file or directory");
  }
}

TEST(ReadMessageArg, InPiecesReadsTheSameWithItsSizeFirst) {
  std::string path = testing::TempDir() + "/pieces.txt";
  std::string content;
  while (content.size() < (700u << 10)) content += "several blocks of text\n";  // > 2 blocks
  std::ofstream(path) << content;
  std::string empty = testing::TempDir() + "/pieces-empty.txt";
  std::ofstream(empty).flush();
  for (const std::string& value : {std::string("hello"), std::string(""), "@" + path, "@" + empty}) {
    std::string text;
    std::vector<size_t> expected;
    size_t pieces = 0;
    readMessageArgPieces(
        value, [&](size_t n) { expected.push_back(n); },
        [&](std::string_view p) {
          EXPECT_TRUE(expected.size() == 1) << "a piece before the size";
          text.append(p);
          pieces++;
        });
    EXPECT_EQ(text, readMessageArg(value)) << value;
    // The size callback ran exactly once with the full length, also for a literal ("hello" gives
    // 5) and for the empty file (0).
    EXPECT_EQ(expected, std::vector<size_t>{text.size()}) << value;
    if (value == "@" + path) {
      EXPECT_GT(pieces, 2u);
    }
  }
  try {
    readMessageArgPieces("@" + path + ".missing", [](size_t) {}, [](std::string_view) {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + path + ".missing: open " + path +
                               ".missing: No such file or directory");
  }
  try {
    // A directory opens but fails on reading, so the message says "read ... Is a directory" rather
    // than "open".
    readMessageArgPieces("@" + testing::TempDir(), [](size_t) {}, [](std::string_view) {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "reading message from " + testing::TempDir() + ": read " +
                               testing::TempDir() + ": Is a directory");
  }
}

}  // namespace
}  // namespace quorvel::cmd
