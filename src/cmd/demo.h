#pragma once
// `demo`: the guided walk through the main road against the example agent,
// with the guardrail steps where the agent's policy can be read.
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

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

/// The example directory, looked for from the working directory up through
/// seven parents. A candidate is skipped (with a line on `err`) unless every
/// directory from where it is found down to it is owned by the caller or
/// root and writable by nobody else.
std::string findResearchBuddy(std::ostream& err);

/// The id of the newest verdict of a feed answer, or "".
std::string demoNewestVerdict(std::string_view raw);

/// The demo after the example was found and the client built.
void runDemoWith(api::Client& client, std::ostream& out, const std::string& exampleDir,
                 const DemoTimings& timings = {});

}  // namespace quorvel::cmd
