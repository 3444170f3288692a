#pragma once
// Holding a fetched body on disk before any of it reaches its destination.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace quorvel {

/// Runs `fetch` with a stream into an unnamed temporary file made from
/// `tempTemplate` (a path ending in XXXXXX, removed from its directory as
/// soon as it is open), then copies all of it to `out`, so a fetch that is
/// cut off writes nothing there. Returns what `fetch` returns; `out` failing
/// is the caller's to report. Failures of the file itself throw "open|write|
/// seek|read <path>: <reason>".
uint64_t spoolThenCopy(const std::string& tempTemplate,
                       const std::function<uint64_t(std::ostream&)>& fetch, std::ostream& out);

}  // namespace quorvel
