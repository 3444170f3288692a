#pragma once
// The persisted configuration: the saved API address and default project.
#include <string>

#include "base/env.h"

namespace quorvel::api {

/// The configuration file's content as stored (untrimmed).
struct Config {
  std::string defaultProject;
  std::string api;
};

/// The file's path: "<config dir>/orvane-ai/config.json", or
/// "<$TMPDIR or /tmp>/orvane-ai-config.json" without a config directory.
/// Every function here finds the file through the environment it is given.
std::string configPath(const EnvLookup& env);
inline std::string ConfigPath(const EnvLookup& env) { return configPath(env); }

/// Reads the file: missing or blank gives empty values; throws quorvel::Error
/// for any other read failure and for content that does not decode.
Config ReadConfig(const EnvLookup& env);

/// Atomically rewrites the file with exactly these values (each left out
/// when empty), creating the directory (0700) when missing; the file is 0600.
void WriteConfig(const EnvLookup& env, const std::string& defaultProject, const std::string& api);

/// The saved address / default project, trimmed; empty when the file cannot be read.
std::string SavedAPI(const EnvLookup& env);
std::string DefaultProject(const EnvLookup& env);

}  // namespace quorvel::api
