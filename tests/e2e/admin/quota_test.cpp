// `quota`: a project's limits and their use, run as the real binary against the fake platform.
#include <gmock/gmock.h>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

// Runs `quota` for one project and checks how the quota list is printed. The list prints as a
// table built from the quotas array, or as a fixed message when the list is empty or does not
// decode. In JSON mode the answer passes through verbatim. The project comes from VYR_PROJECT and
// appears in the request path, with an empty query string.
const std::string kProject = "7c1d2e3f-0000-4000-8000-00000000abcd";
const std::string kQuota = "/v1/projects/" + kProject + "/quota";
const Env kEnv = {{"VYR_PROJECT", kProject}};

class QuotaE2E : public CommandCases {};

TEST_F(QuotaE2E, Cells) {
  const std::string answer =
      R"({"quotas":[)"
      R"({"resource":"cpu","used":"4","hard":"8","used_pct":50.0,"display":"CPU cores: 4 of 8"},)"
      R"({"resource":"agents","used":"1","hard":"8","used_pct":12.5,"display":"no label here"},)"
      R"({"resource":"memory","used":"","hard":"0","used_pct":3,"display":": empty label"},)"
      R"({"used":"2","hard":"","used_pct":1},)"
      R"({"resource":"tiny","used":"1","hard":"10000000","used_pct":0.00001},)"
      R"({"resource":"big","used":"1","hard":"1","used_pct":1e21}]})";
  // The first case traces each cell rule. "CPU cores: 4 of 8" gives the text before ": ". A
  // display with no colon or an empty label falls back to resource, then to "-". An empty used
  // prints "-". A hard of "0" or "" prints "unlimited" with USED_PCT "-". Percentages drop
  // trailing zeros and never use exponents, so 1e21 prints all 22 digits. The last case keeps
  // 12.50 and the extra "x" key, so the body is not re-encoded.
  expectCases({
      {.args = {"quota"},
       .env = kEnv,
       .routes = {route("GET", kQuota).json(200, answer)},
       .out = "RESOURCE   USED  LIMIT      USED_PCT\n"
              "CPU cores  4     8          50%\n"
              "agents     1     8          12.5%\n"
              "memory     -     unlimited  -\n"
              "-          2     unlimited  -\n"
              "tiny       1     10000000   0.00001%\n"
              "big        1     1          1000000000000000000000%\n",
       .requests = {req("GET", kQuota).query("")}},
      {.args = {"quota"},
       .env = kEnv,
       .routes = {route("GET", kQuota).json(200, R"({"quotas":[]})")},
       .out = "no limits are set for this project\n"},
      {.name = "an answer that does not decode",
       .args = {"quota"},
       .env = kEnv,
       .routes = {route("GET", kQuota).json(200, R"({"quotas":"many"})")},
       .out = "no limits are set for this project\n"},
      {.args = {"quota", "-o", "json", "--json"},
       .env = kEnv,
       .routes = {route("GET", kQuota).json(200, R"({"quotas":[{"used_pct":12.50}],"x":1})")},
       .out = "{\"quotas\":[{\"used_pct\":12.50}],\"x\":1}\n"},
  });
}

}  // namespace
}  // namespace quorvel::e2e
