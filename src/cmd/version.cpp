// `quorvel version`: the client's build and the build of the server it points at.
#include <ostream>
#include <memory>

#include "api/client.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
#include "cmd/frame/root.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// The long help text for the command.
const char* kVersionLong =
    "Report the build stamp of this client and of the platform it is pointed at.\n"
    "\n"
    "The server's build is read from the unauthenticated /healthz of whatever answers at\n"
    "the resolved address (the public API front end, api-edge, or workload-api through\n"
    "--api port-forward), so it works before 'quorvel login' and names the build that would\n"
    "handle your requests. When the platform is unreachable, the client's build is still\n"
    "reported, with the reason the other half is missing.";

// Clang is checked first because it also defines __GNUC__.
std::string toolchainVersion() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("g++ ") + __VERSION__;
#else
  return "unknown";
#endif
}

// The build's operating system and CPU as an os/arch pair, for example linux/amd64, with "unknown"
// for either part that is not recognized.
std::string buildPlatform() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "/amd64";
#elif defined(__aarch64__)
  return os + "/arm64";
#elif defined(__i386__)
  return os + "/386";
#else
  return os + "/unknown";
#endif
}

// Building the client and asking the server for its version can each throw Error. Either way, the
// message is kept as the reason and the client's half is still reported. The endpoint stays empty
// when the client could not be built.
void version(Run& r) {
  std::string server, endpoint, serverError;
  try {
    api::Client& client = r.client();
    endpoint = client.BaseURL;
    try {
      server = client.ServerVersion();
    } catch (const Error& e) {
      serverError = e.message();
    }
  } catch (const Error& e) {
    serverError = e.message();
  }
  const std::string compiler = toolchainVersion();
  const std::string platform = buildPlatform();
  // "server" and "server_error" are left out when they are empty; the other fields always appear.
  auto info = json::RecordBuilder()
                  .always("client", Version)
                  .omitEmpty("server", server)
                  .always("endpoint", endpoint)
                  .omitEmpty("server_error", serverError)
                  .always("compiler", compiler)
                  .always("platform", platform)
                  .build();
  r.print(info, [&](std::ostream& w) {
    w << "quorvel " << Version << " (" << compiler << ", " << platform << ")\n";
    if (!server.empty()) {
      w << "server       " << server << " (" << endpoint << ")\n";
    } else {
      // Standard output is flushed before writing to the error stream, so the client line comes
      // out first when both streams go to one terminal.
      w.flush();
      r.err() << "server       unknown: " << serverError << "\n";
    }
  });
}

}  // namespace

void registerVersion(cli::Command& root) {
  // The command takes no arguments.
  declare(root, {.use = "version",
                 .shortHelp = "Show the quorvel build and the build the server is running",
                 .args = cli::ArgRule::none(),
                 .scope = scope::main(),
                 .run = version,
                 .longHelp = kVersionLong});
}

}  // namespace quorvel::cmd
