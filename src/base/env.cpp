/*
 * processEnv wraps getenv as an EnvLookup; envOr folds unset, empty and an absent lookup into "",
 * on which tempDirectory falls back to /tmp.
 */
#include "base/env.h"

#include <cstdlib>

namespace quorvel {

EnvLookup processEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::string envOr(const EnvLookup& env, const std::string& name) {
  if (!env) return "";
  return env(name).value_or("");
}

std::string tempDirectory(const EnvLookup& env) {
  std::string dir = envOr(env, "TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace quorvel
