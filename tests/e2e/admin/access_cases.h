// What the projects, orgs, iam and invitations cases share: fixed ids, a
// sandbox holding a saved default project, and argument lists built from parts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_case.h"

// A namespace of its own: every e2e file links into one test binary.
namespace quorvel::e2e::access {

inline constexpr const char* kProjectID = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* kOrgID = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
inline constexpr const char* kUserID = "99999999-8888-7777-6666-555555555555";

/// The project path of kProjectID.
inline const std::string kP = std::string("/v1/projects/") + kProjectID;

/// A sandbox whose configuration names `project` as the saved default.
inline std::unique_ptr<Sandbox> savedDefault(const std::string& project) {
  auto box = std::make_unique<Sandbox>();
  auto r = box->run({"config", "set-project", project});
  EXPECT_EQ(r.status, 0) << r;
  return box;
}

/// The output modes a fixed sentence must print in unchanged.
inline const std::vector<std::vector<std::string>> kEveryMode = {
    {}, {"-o", "json"}, {"-o", "yaml"}, {"--json"}};

}  // namespace quorvel::e2e::access
