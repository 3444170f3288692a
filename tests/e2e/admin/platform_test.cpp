// `platform limits`, run as the real binary against the fake platform and compared as exact
// text: the sizes block carries its column padding to the end of each line.
#include <gmock/gmock.h>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;

// Every case in this file fetches this one path.
const std::string kLimits = "/v1/platform/limits";

class PlatformE2E : public CommandCases {};

TEST_F(PlatformE2E, LimitsAsExactText) {
  // "medium" is the default size, so it gets the "(default)" suffix, which widens the first column
  // for every row. Size x has empty cpu and memory, printed as "-", and labels are never shown.
  // With idle_configurable true, the idle line gives its default. A response_start of 30 prints
  // "First byte within 30s". This case alone sets VYR_PROJECT, and its query must carry
  // project=web.
  const std::string full =
      R"({"sizes":[{"name":"small","label":"Small","cpu":"500m","memory":"512Mi"},)"
      R"({"name":"medium","label":"Medium","cpu":"1","memory":"2Gi"},{"name":"x","cpu":"","memory":""}],)"
      R"("default_size":"medium","timeout":{"default_seconds":300,"max_seconds":3600,)"
      R"("idle_default_seconds":60,"idle_configurable":true,"response_start_default_seconds":30},)"
      R"("embed_model":"text-embed-3","embed_dimensions":1536})";
  // default_size "none" matches no size, so no row is marked. A response_start of 0 is shown as
  // inheriting the request timeout. idle_configurable false replaces the idle line with a fixed
  // sentence, and idle_default_seconds 90 is not printed. A missing embed_model prints "-".
  const std::string bare =
      R"({"sizes":[{"name":"only","cpu":"2","memory":"4Gi"}],"default_size":"none",)"
      R"("timeout":{"default_seconds":120,"max_seconds":600,"idle_default_seconds":90,)"
      R"("idle_configurable":false,"response_start_default_seconds":0},"embed_dimensions":768})";
  // In the JSON case, with both -o json and --json given, the output must equal the served body
  // byte for byte plus a newline.
  expectCases({
      {.args = {"platform", "limits"},
       .env = {{"VYR_PROJECT", "web"}},
       .routes = {route("GET", kLimits).json(200, full)},
       .out = "SIZE              CPU   MEMORY  \n"
              "small             500m  512Mi   \n"
              "medium (default)  1     2Gi     \n"
              "x                 -     -       \n"
              "\n"
              "Request timeout   300s default, 3600s maximum\n"
              "First byte within 30s\n"
              "Idle timeout      60s default\n"
              "\n"
              "Embedding model   text-embed-3\n"
              "Embedding width   1536 dimensions\n"
              "                  a vector index's width is fixed at creation; match it to the "
              "model you will query with\n",
       .requests = {req("GET", kLimits).query("project=web")}},
      {.args = {"platform", "limits"},
       .routes = {route("GET", kLimits).json(200, bare)},
       .out = "SIZE  CPU  MEMORY  \n"
              "only  2    4Gi     \n"
              "\n"
              "Request timeout   120s default, 600s maximum\n"
              "First byte        inherits the request timeout\n"
              "Idle timeout      off, and not settable yet: a stream that goes quiet while a "
              "model thinks is indistinguishable from a stalled one\n"
              "\n"
              "Embedding model   -\n"
              "Embedding width   768 dimensions\n"
              "                  a vector index's width is fixed at creation; match it to the "
              "model you will query with\n",
       .requests = {req("GET", kLimits).query("")}},
      {.args = {"platform", "limits", "-o", "json", "--json"},
       .routes = {route("GET", kLimits).json(200, bare)},
       .out = bare + "\n"},
  });
}

// The answer is read before anything is printed, in every output mode.
TEST_F(PlatformE2E, AnAnswerOfTheWrongShapeIsAnError) {
  // Each body has a field of the wrong type: a string where an int64 is read, a number too large
  // for int32, and an object where sizes must be a list. The last message is pinned only up to
  // "object".
  struct Case {
    std::string body, err;
  } cases[] = {
      {R"({"timeout":{"max_seconds":"long"}})",
       "Error: reading platform limits: json: cannot unmarshal string into "
       "platformTimeout.max_seconds of type int64\n"},
      {R"({"embed_dimensions":4294967296})",
       "Error: reading platform limits: json: cannot unmarshal number 4294967296 into "
       "platformLimits.embed_dimensions of type int32\n"},
      {R"({"sizes":{}})", "Error: reading platform limits: json: cannot unmarshal object"},
  };
  for (const auto& c : cases) {
    // A message ending in a newline is compared in full; otherwise HasSubstr only checks the
    // prefix. Using -o json shows that decoding fails even in the mode that could pass the body
    // through.
    expectCase({.args = {"platform", "limits", "-o", "json"},
                .routes = {route("GET", kLimits).json(200, c.body)},
                .err = c.err.back() == '\n' ? TextCheck(c.err) : TextCheck(HasSubstr(c.err)),
                .status = 1});
  }
}

}  // namespace
}  // namespace quorvel::e2e
