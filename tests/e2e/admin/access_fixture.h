// What the projects, orgs, iam and invitations tests share: a fake platform,
// a sandbox whose saved default project persists across runs, and a few
// readers of the requests sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {

inline constexpr const char* kProjectID = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* kOrgID = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
inline constexpr const char* kUserID = "99999999-8888-7777-6666-555555555555";

class AccessE2E : public ::testing::Test {
 protected:
  /// Runs with the fake platform's address and a token, plus `extra`.
  RunResult run(const std::vector<std::string>& args, Env extra = {},
                const std::string& stdinText = "", RunOptions options = {}) {
    Env env = {{"VYR_API", fake.url()}, {"VYR_TOKEN", "tok"}};
    for (auto& [k, v] : extra) env[k] = v;
    return box.run(args, env, stdinText, options);
  }
  /// Saves the default project in the sandbox's configuration.
  void saveDefault(const std::string& project) {
    auto r = box.run({"config", "set-project", project});
    ASSERT_EQ(r.status, 0) << r;
  }
  /// The one request the run sent.
  RecordedRequest only() {
    auto reqs = fake.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? RecordedRequest{} : reqs[0];
  }
  /// Method and raw path of every request, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      out.push_back(r.method + " " + r.rawPath + (r.rawQuery.empty() ? "" : "?" + r.rawQuery));
    }
    return out;
  }

  FakePlatform fake;
  Sandbox box;
};

}  // namespace quorvel::e2e
