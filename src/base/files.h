#pragma once
#include <string>

namespace quorvel {

/// The whole content of a file. Throws quorvel::Error "open <path>: <reason>"
/// or "read <path>: <reason>".
std::string readFile(const std::string& path);

}  // namespace quorvel
