// The config commands: show and change the saved API address and default
// project. None of them builds a client.
#include <iostream>

#include "api/config.h"
#include "api/http.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/families.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

const char* kExampleAPI = "https://api.<your-platform-domain>";

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Whether the text is an absolute http or https URL with a host: the scheme is
// compared case-insensitively, the host must be non-empty and well formed.
bool isAbsoluteHTTPURL(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = asciiLower(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = s.substr(colon + 1);
  if (!startsWith(rest, "//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (startsWith(authority, "[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
    for (char c : host) {
      if (!(isHex(c) || c == ':' || c == '.' || c == '%')) return false;
    }
  } else {
    if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    for (char c : host) {
      if (!isHostChar(c) && static_cast<unsigned char>(c) < 0x80) return false;
    }
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return !host.empty();
}

void setAPI(cli::Invocation& inv) {
  std::string addr = trimSpace(inv.args()[0]);
  if (!addr.empty() && addr != "port-forward") {
    if (!isAbsoluteHTTPURL(addr)) {
      throw Error(strf("%s is not an absolute http(s) URL (want %s)",
                       goQuote(api::redactURL(addr)).c_str(), kExampleAPI));
    }
    while (!addr.empty() && addr.back() == '/') addr.pop_back();
  }
  auto cfg = api::ReadConfig();
  api::WriteConfig(cfg.defaultProject, addr);
  if (addr.empty()) {
    std::cout << "cleared API address\n";
  } else {
    std::cout << "API address set to " << addr << "\n";
  }
}

void setProject(cli::Invocation& inv) {
  auto cfg = api::ReadConfig();
  std::string project = trimSpace(inv.args()[0]);
  api::WriteConfig(project, cfg.api);
  if (project.empty()) {
    std::cout << "cleared default project\n";
  } else {
    std::cout << "default project set to " << project << "\n";
  }
}

void getAPI(cli::Invocation&) {
  auto cfg = api::ReadConfig();
  output::output(json::Value::stringMap({{"api", cfg.api}}), [&] {
    if (cfg.api.empty()) {
      std::cout << "no API address saved (pass --api, set VYR_API, or run: quorvel config "
                   "set-api <url>)\n";
    } else {
      std::cout << cfg.api << "\n";
    }
  });
}

void getProject(cli::Invocation&) {
  auto cfg = api::ReadConfig();
  output::output(json::Value::stringMap({{"default_project", cfg.defaultProject}}), [&] {
    std::cout << (cfg.defaultProject.empty() ? "no default project set" : cfg.defaultProject)
              << "\n";
  });
}

void view(cli::Invocation&) {
  auto cfg = api::ReadConfig();
  std::string path = api::configPath();
  auto shown = [](const std::string& v) { return v.empty() ? std::string("(unset)") : v; };
  output::output(json::Value::stringMap({{"path", path},
                                         {"api", cfg.api},
                                         {"default_project", cfg.defaultProject}}),
                 [&] {
                   std::cout << "path             " << path << "\n"
                             << "api              " << shown(cfg.api) << "\n"
                             << "default_project  " << shown(cfg.defaultProject) << "\n";
                 });
}

}  // namespace

void registerConfig(cli::Command& root) {
  auto& group = root.add("config",
                         "View and set persisted CLI configuration (the API address, the default "
                         "project)");
  auto& setApi = group.add("set-api <url>",
                           "Save the platform API address used when --api/$VYR_API are unset",
                           cli::ArgRule::exactly(1), setAPI);
  setApi.longHelp =
      std::string("Save the platform API base URL (an https address of the platform's API,\n"
                  "for example ") +
      kExampleAPI +
      ") used when neither --api nor VYR_API is set.\n"
      "An empty string (\"\") clears it.\n"
      "\n"
      "A binary downloaded from the platform already carries its API address; this is how a\n"
      "build from source, or a CLI moved to another platform, learns one. --api and VYR_API\n"
      "still override the saved address.";
  group.add("get-api", "Print the saved platform API address", cli::ArgRule::none(), getAPI);
  auto& setProj =
      group.add("set-project <project>",
                "Save the default project used when --project/$VYR_PROJECT are unset",
                cli::ArgRule::exactly(1), setProject);
  setProj.longHelp =
      "Save the default project (slug, short or id) used when neither --project nor\n"
      "VYR_PROJECT is set. An empty string (\"\") clears it.\n"
      "\n"
      "VYR_PROJECT still overrides the saved default, as in other cloud command-line tools.";
  group.add("get-project", "Print the saved default project", cli::ArgRule::none(), getProject);
  group.add("view", "Show the config file path and its contents", cli::ArgRule::none(), view);
}

}  // namespace quorvel::cmd
