// `deploy <dir>` and the pipeline behind every deploy command: pack, upload,
// then poll until the agent is ready or has failed.
#include "cmd/deploy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <memory>
#include <thread>

#include "api/client.h"
#include "archive/targz.h"
#include "base/duration.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/families.h"
#include "cmd/run.h"
#include "cmd/root.h"
#include "json/value.h"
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

void printReady(api::Client& client, std::ostream& out, const std::string& name) {
  std::string image, url, publicURL, canonical;
  try {
    api::Agent a = client.GetAgent(api::Context{}, name);
    image = a.image;
    url = a.url;
    publicURL = a.DisplayURL();
    canonical = a.CanonicalURL();
  } catch (const Error&) {
    // The agent is ready either way; only its addresses are unknown.
  }
  output::output(out, readyRecord(name, image, url, publicURL), [&](std::ostream& w) {
    if (!publicURL.empty() && publicURL != "private") {
      w << name << " is ready at " << publicURL << "\n";
    } else if (!canonical.empty()) {
      w << name << " is ready (private). Publish it to serve on " << canonical << "\n";
    } else {
      w << name << " is ready (private - it has no public address)\n";
    }
  });
}

void runDeploy(Run& r) {
  const std::string& dir = r.arg(0);
  api::Client& client = r.client();
  std::string name = r.str("name");
  if (name.empty()) name = defaultNameFromDir(dir, r.env("PWD"));
  deployAndWait(client, r.out(), dir, name, resolveFramework(dir, r.str("framework")), "");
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

void deployAndWait(api::Client& client, std::ostream& out, const std::string& dir,
                   const std::string& name, const std::string& framework,
                   const std::string& runtime) {
  out << "packaging " << dir << "...\n";
  out.flush();
  // On disk, not in memory: the upload streams it from there.
  archive::ArchiveFile archive = archive::TarGzDir(dir);

  std::string desc = "framework=" + framework;
  if (!runtime.empty()) desc += ", runtime=" + runtime;
  out << "uploading " << name << " (" << output::humanBytes(static_cast<int64_t>(archive.size()))
      << ", " << desc << ")...\n";
  out.flush();

  api::DeployAccepted accepted;
  try {
    accepted = client.DeployAgent(api::Context::withTimeout(kUploadTimeout), name, framework,
                                  runtime, archive.fd(), archive.size());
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
  waitForReady(client, out, name, "");
}

void waitForReady(api::Client& client, std::ostream& out, const std::string& name,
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
  for (;;) {
    if (lastState == "ready") {
      printReady(client, out, name);
      return;
    }
    if (lastState == "failed") {
      if (!lastMessage.empty()) {
        throw Error(name + " failed to build/deploy: " + lastMessage);
      }
      throw Error(name + " failed to build/deploy (see `quorvel logs " + name + "`)");
    }
    if (steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(kPollInterval);
    api::Agent a;
    try {
      a = client.GetAgent(api::Context::withTimeout(kPollTimeout), name);
    } catch (const Error& e) {
      throw wrapError("polling state: ", e);
    }
    lastMessage = a.message;
    if (a.state == lastState) continue;
    out << "state: " << lastState << " -> " << a.state << "\n";
    out.flush();
    lastState = a.state;
  }
  throw Error("timed out after " + formatDuration(timeout) + " waiting for " + name +
              " (last state: " + lastState + ")");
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
