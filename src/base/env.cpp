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

std::string processEnvOr(const std::string& name) { return processEnv()(name).value_or(""); }

}  // namespace quorvel
