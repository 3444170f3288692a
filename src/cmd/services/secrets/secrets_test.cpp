// The pure helpers of the secrets family: the trimming of a value read from
// standard input.
#include "cmd/services/secrets/secrets.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace quorvel::cmd {
namespace {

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
