#pragma once
#include <cstddef>
#include <string>

namespace quorvel {

/// The whole content of a file. Throws quorvel::Error "open <path>: <reason>"
/// or "read <path>: <reason>". `headroom`: room for that many more bytes, so
/// that a caller can wrap a large content without copying it.
std::string readFile(const std::string& path, size_t headroom = 0);

/// Everything readable from a descriptor until its end. Throws quorvel::Error
/// with the system's reason. `headroom` as for readFile.
std::string readAll(int fd, size_t headroom = 0);

}  // namespace quorvel
