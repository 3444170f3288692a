#pragma once
// `demo`: the guided walk through the main road against the example agent,
// with the guardrail steps where the agent's policy can be read.
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/write_trust.h"
#include "cmd/frame/run.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

/// How long the demo waits and how often it looks. The command uses the
/// defaults; in-process tests shorten them so a give-up takes milliseconds.
struct DemoTimings {
  std::chrono::milliseconds poll{2000};
  std::chrono::milliseconds servingWait{240000};  ///< always narrated as 4m0s
  std::chrono::milliseconds verdictWait{20000};
};

/// A reason on one line: trimmed, cut at the first line break, at most 160
/// bytes (never inside a UTF-8 sequence) plus "...", "no reason given" when empty.
std::string demoOneLine(std::string_view text);

/// The example directory as it was found: its path, for messages, the
/// directory itself, opened while it was vetted, and the rule it was vetted
/// by; that opened directory is what the demo deploys, whatever its path
/// names by then, and every entry packed from it is held to the same rule.
class DemoExample {
 public:
  explicit DemoExample(std::string path, int fd = -1,
                       const WriteTrust& trust = WriteTrust::caller())
      : path_(std::move(path)), fd_(fd), trust_(trust) {}
  DemoExample(DemoExample&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), trust_(o.trust_) {
    o.fd_ = -1;
  }
  DemoExample(const DemoExample&) = delete;
  DemoExample& operator=(const DemoExample&) = delete;
  DemoExample& operator=(DemoExample&&) = delete;
  ~DemoExample();

  const std::string& path() const { return path_; }
  /// The opened directory (owned), or -1 when none was opened.
  int fd() const { return fd_; }
  const WriteTrust& trust() const { return trust_; }

 private:
  std::string path_;
  int fd_;
  WriteTrust trust_;
};

/// Why a directory cannot be trusted with code deployed under the caller's
/// credentials, or "" (and the opened directory in *fd) when it can: every
/// level from / down to it passes `trust` (owned by the caller or root and
/// writable by nobody else, a group's write bit being fine on the caller's
/// private group), except that a sticky directory such as /tmp may be
/// writable by others when the level below it is the caller's own. Each level
/// is opened relative to the one above it without following links and
/// examined through its descriptor, so what is vetted is what is opened.
std::string demoUntrustedPath(const std::string& absolutePath, int* fd,
                              const WriteTrust& trust = WriteTrust::caller());

/// The example directory, looked for from the working directory up through
/// seven parents. A candidate is skipped (with a line on `err`) when
/// demoUntrustedPath refuses it for the calling user.
DemoExample findResearchBuddy(std::ostream& err);

/// The id of the newest verdict of a feed answer, or "".
std::string demoNewestVerdict(std::string_view raw);

/// The demo after the example was found and the client built; its narration
/// and results go to `io.out`, the deploy's wait line to `io.err`.
void runDemoWith(api::Client& client, const IOStreams& io, const DemoExample& example,
                 const DemoTimings& timings = {});

}  // namespace quorvel::cmd
