// The pure helpers of the secrets family: the UTF-8 test that guards stored
// values and the trimming of a value read from standard input.
#include "cmd/services/secrets/secrets.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

TEST(SecretsIsUtf8, AcceptsTextAndRefusesWhatTheWriterWouldReplace) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"", true},
      {"plain ascii\n\t\r", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", true},  // é € 🔑
      {std::string("nul\0inside", 10), true},
      {"\xff", false},
      {"ok\x80", false},            // a lone continuation byte
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},          // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(secretsIsUtf8(c.in), c.want) << c.in;
}

TEST(SecretsProjectTrimStdin, DropsOneLineFeedThenOneCarriageReturn) {
  EXPECT_EQ(secretsProjectTrimStdin("v\r\n"), "v");
  EXPECT_EQ(secretsProjectTrimStdin("v\n\n"), "v\n");
  EXPECT_EQ(secretsProjectTrimStdin("v\r\r\n"), "v\r");
  EXPECT_EQ(secretsProjectTrimStdin("v\n\r"), "v\n");  // a carriage return alone is dropped too
  EXPECT_EQ(secretsProjectTrimStdin(" v "), " v ");
  for (const char* empty : {"", "\n", "\r\n", "\r"}) {
    try {
      secretsProjectTrimStdin(empty);
      ADD_FAILURE() << empty;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "the value read from stdin is empty, and a secret value must not be");
    }
  }
}

}  // namespace
}  // namespace quorvel::cmd
