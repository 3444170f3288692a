#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

/// The whole content of a file. Throws quorvel::Error "open <path>: <reason>"
/// or "read <path>: <reason>". `headroom`: room for that many more bytes, so
/// that a caller can wrap a large content without copying it.
std::string readFile(const std::string& path, size_t headroom = 0);

/// Everything readable from a descriptor until its end. Throws quorvel::Error
/// with the system's reason. `headroom` as for readFile.
std::string readAll(int fd, size_t headroom = 0);

/// Reads a descriptor block by block until its end, for a content too large
/// to hold twice: `expect` is told first how many bytes are left when it is
/// a regular file (0 when that is not known), then `block` gets each block.
/// Throws quorvel::Error with the system's reason.
void readBlocks(int fd, const std::function<void(size_t)>& expect,
                const std::function<void(std::string_view)>& block);
/// readBlocks of a file, with readFile's errors.
void readFileBlocks(const std::string& path, const std::function<void(size_t)>& expect,
                    const std::function<void(std::string_view)>& block);

}  // namespace quorvel
