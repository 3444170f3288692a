// `deploy <dir>` and the pipeline behind every deploy command: pack, upload,
// then poll until the agent is ready or has failed.
#include "cmd/deploy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <memory>
#include <optional>
#include <thread>

#include "api/client.h"
#include "archive/targz.h"
#include "base/duration.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
#include "cmd/frame/root.h"
#include "json/value.h"
#include "output/live_line.h"
#include "output/output.h"

namespace quorvel::cmd {

bool present(const std::string& dir, const char* file) {
  std::string path = dir.empty() ? std::string(file) : dir + "/" + file;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

using std::chrono::steady_clock;

// Fixed pacing of the readiness wait.
constexpr std::chrono::seconds kPollInterval{2};
constexpr std::chrono::seconds kPollTimeout{15};
constexpr std::chrono::seconds kUploadTimeout{120};
// How often the wait line on a terminal is rewritten.
constexpr std::chrono::seconds kWaitLineTick{1};

// The last element of a path, trailing slashes ignored: "/" for a path of
// slashes only, "." for an empty one.
std::string baseName(const std::string& p) {
  if (p.empty()) return ".";
  size_t end = p.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t start = p.find_last_of('/', end);
  return p.substr(start == std::string::npos ? 0 : start + 1,
                  end - (start == std::string::npos ? 0 : start + 1) + 1);
}

bool sameFile(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The working directory as the user's shell names it: $PWD when it is an
// absolute path to the current directory (so a directory reached through a
// link keeps the name the user sees), else the kernel's answer.
bool workingDir(const std::string& pwd, std::string* out) {
  if (!pwd.empty() && pwd[0] == '/' && sameFile(pwd.c_str(), ".")) {
    *out = pwd;
    return true;
  }
  std::unique_ptr<char, decltype(&std::free)> wd(::getcwd(nullptr, 0), &std::free);
  if (!wd) return false;
  *out = wd.get();
  return true;
}

// The ready record: a map, so JSON and YAML print its keys sorted.
json::Value readyRecord(const std::string& name, const std::string& image, const std::string& url,
                        const std::string& publicURL) {
  return json::MapBuilder()
      .set("image", image)
      .set("name", name)
      .set("public_url", publicURL)
      .set("ready", true)
      .set("state", "ready")
      .set("url", url)
      .build();
}

// While the deploy waits, a line on a terminal's standard error shows the
// state and the time waited, rewritten in place; it is cleared before every
// progress line and on every way out, so standard output reads as it would
// without it. An interrupt clears it too, and says the build goes on. Off a
// terminal it writes nothing.
class WaitLine {
 public:
  WaitLine(const IOStreams& io, const std::string& name, int64_t limit)
      : line_(io.err, io.errTerminal, io.env), name_(name), limit_(limit) {}

  void show(const std::string& state, steady_clock::duration waited) {
    if (!line_.on()) return;
    if (notedState_ != state) {
      // Worded as the time-out is: the wait ends, the build may not.
      line_.setInterruptNote("interrupted while waiting for " + name_ + " (last state: " + state +
                             "); the build may still finish on the platform (see 'quorvel status " +
                             name_ + "')");
      notedState_ = state;
    }
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(waited);
    line_.show("waiting for " + name_ + ": " +
               (state.empty() ? std::string("no state yet") : "state " + state) + ", " +
               formatDuration(std::chrono::nanoseconds(secs).count()) + " (limit " +
               formatDuration(limit_) + ")");
  }
  void clear() { line_.clear(); }
  /// The wait is over: no line, and an interrupt from now on says nothing.
  void close() { line_.close(); }

 private:
  output::LiveLine line_;
  std::string name_;
  int64_t limit_;
  std::optional<std::string> notedState_;  // the state the interrupt note names
};

void printReady(api::Client& client, const IOStreams& io, const std::string& name) {
  std::string image, url, publicURL, canonical;
  try {
    api::Agent a = client.GetAgent(name);
    image = a.image;
    url = a.url;
    publicURL = a.DisplayURL();
    canonical = a.CanonicalURL();
  } catch (const Error&) {
    // The agent is ready either way; only its addresses are unknown.
  }
  output::output(io.out, readyRecord(name, image, url, publicURL), [&](std::ostream& w) {
    if (!publicURL.empty() && publicURL != "private") {
      w << name << " is ready at " << publicURL << "\n";
    } else if (!canonical.empty()) {
      w << name << " is ready (private). Publish it to serve on " << canonical << "\n";
    } else {
      w << name << " is ready (private - it has no public address)\n";
    }
  }, io.form);
}

void runDeploy(Run& r) {
  const std::string& dir = r.arg(0);
  api::Client& client = r.client();
  std::string name = r.str("name");
  if (name.empty()) name = defaultNameFromDir(dir, r.env("PWD"));
  deployAndWait(client, r.io(), dir, name, resolveFramework(dir, r.str("framework")), "");
}

}  // namespace

std::string defaultNameFromDir(const std::string& dir, const std::string& pwd) {
  if (!dir.empty() && dir[0] == '/') return baseName(cleanPath(dir));
  std::string wd;
  if (!workingDir(pwd, &wd)) return baseName(dir);
  return baseName(cleanPath(wd + "/" + dir));
}

std::string resolveFramework(const std::string& dir, const std::string& flag) {
  if (!flag.empty()) return flag;
  if (present(dir, "crew.py")) return "crewai";
  if (present(dir, "graph.py")) return "langgraph";
  return "adk";
}

std::string resolveFunctionRuntime(const std::string& dir, const std::string& flag) {
  if (!flag.empty()) return flag;
  static constexpr struct {
    const char* file;
    const char* runtime;
  } kHandlers[] = {{"handler.js", "nodejs"}, {"handler.go", "go"}, {"handler.rb", "ruby"}};
  for (const auto& h : kHandlers) {
    if (present(dir, h.file)) return h.runtime;
  }
  return "python";
}

void deployAndWait(api::Client& client, const IOStreams& io, const std::string& dir,
                   const std::string& name, const std::string& framework,
                   const std::string& runtime, const archive::PackOptions& pack) {
  std::ostream& out = io.out;
  out << "packaging " << dir << "...\n";
  out.flush();
  // On disk, not in memory: the upload streams it from there.
  archive::PackOptions options = pack;
  if (options.tmpDir.empty()) options.tmpDir = tempDirectory(io.env);
  archive::ArchiveFile archive = archive::TarGzDir(dir, options);

  std::string desc = "framework=" + framework;
  if (!runtime.empty()) desc += ", runtime=" + runtime;
  out << "uploading " << name << " (" << output::humanBytes(static_cast<int64_t>(archive.size()))
      << ", " << desc << ")...\n";
  out.flush();

  api::DeployAccepted accepted;
  try {
    accepted = client.DeployAgent(name, framework, runtime, archive.fd(), archive.size(),
                                  api::Context::withTimeout(kUploadTimeout));
  } catch (const Error& e) {
    throw wrapError("deploy request failed: ", e);
  }
  archive = {};  // the upload is done; do not hold the file through the wait

  if (!accepted.build_id.empty()) {
    out << "build " << accepted.build_id << " accepted\n";
  } else {
    out << "deploy accepted\n";
  }
  out.flush();
  waitForReady(client, io, name, "");
}

void waitForReady(api::Client& client, const IOStreams& io, const std::string& name,
                  const std::string& startState) {
  std::string lastState = startState;
  std::string lastMessage;
  const int64_t timeout = deployTimeout();
  // A limit too large to add to the clock (VYR_DEPLOY_TIMEOUT=2562047h) waits
  // without end instead of overflowing into a deadline already passed.
  const auto start = steady_clock::now();
  const auto limit = std::chrono::nanoseconds(timeout);
  const auto deadline = limit > steady_clock::time_point::max() - start
                            ? steady_clock::time_point::max()
                            : start + std::chrono::duration_cast<steady_clock::duration>(limit);
  WaitLine waitLine(io, name, timeout);
  for (;;) {
    if (lastState == "ready") {
      waitLine.close();
      printReady(client, io, name);
      return;
    }
    if (lastState == "failed") {
      if (!lastMessage.empty()) {
        throw Error(name + " failed to build/deploy: " + lastMessage);
      }
      throw Error(name + " failed to build/deploy (see `quorvel logs " + name + "`)");
    }
    if (steady_clock::now() > deadline) break;
    // The interval is slept in steps, so the wait line ticks each second.
    const auto wake = steady_clock::now() + kPollInterval;
    for (auto now = steady_clock::now(); now < wake; now = steady_clock::now()) {
      waitLine.show(lastState, now - start);
      std::this_thread::sleep_for(std::min<steady_clock::duration>(kWaitLineTick, wake - now));
    }
    api::Agent a;
    try {
      a = client.GetAgent(name, api::Context::withTimeout(kPollTimeout));
    } catch (const Error& e) {
      throw wrapError("polling state: ", e);
    }
    lastMessage = a.message;
    if (a.state == lastState) continue;
    waitLine.clear();
    io.out << "state: " << lastState << " -> " << a.state << "\n";
    io.out.flush();
    lastState = a.state;
  }
  throw Error("timed out after " + formatDuration(timeout) + " waiting for " + name +
              " (last state: " + lastState + "); the build may still finish on the platform " +
              "(see 'quorvel status " + name + "'); to wait longer, set VYR_DEPLOY_TIMEOUT, " +
              "e.g. VYR_DEPLOY_TIMEOUT=15m");
}

void registerDeploy(cli::Command& root) {
  declare(root, {.use = "deploy <dir>",
                 .shortHelp = "Package and deploy an agent directory (ADK, LangGraph or CrewAI)",
                 .args = cli::ArgRule::exactly(1),
                 .scope = scope::main(),
                 .run = runDeploy,
                 .flags = [](cli::FlagSet& f) {
                   f.addString("name", 0, "", "agent name (default: directory basename)");
                   f.addString("framework", 0, "",
                               "agent framework: adk | langgraph | crewai (default: auto-detected "
                               "from the entrypoint file)");
                 }});
}

}  // namespace quorvel::cmd
