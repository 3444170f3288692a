#pragma once
#include <string>

namespace quorvel {

/// The whole content of a file. Throws quorvel::Error "open <path>: <reason>"
/// or "read <path>: <reason>".
std::string readFile(const std::string& path);

/// Everything readable from a descriptor until its end. Throws quorvel::Error
/// with the system's reason.
std::string readAll(int fd);

}  // namespace quorvel
