// The config commands: show and change the saved API address and default
// project. None of them builds a client.
#include "api/config.h"
#include "api/http.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// Placeholder base URL, shown as the expected form both in setAPI's rejection message and in the
// set-api long help.
const char* kExampleAPI = "https://api.<your-platform-domain>";

// Accepts digits and hex letters in either case; only the bracketed-host branch of
// isAbsoluteHTTPURL uses it.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits and the punctuation listed in the string, including '%' for escapes; the
// unbracketed-host branch of isAbsoluteHTTPURL uses it.
bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Whether the text is an absolute http or https URL with a host: the scheme is
// compared case-insensitively, the host must be non-empty and well formed.
bool isAbsoluteHTTPURL(std::string_view s) {
  // A control byte anywhere rejects the whole text, so a pasted tab or newline never reaches the
  // saved config.
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = asciiLower(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = s.substr(colon + 1);
  // The scheme must be followed by "//", so "https:example.com" is rejected even though it has a
  // valid scheme.
  if (!startsWith(rest, "//")) return false;
  rest.remove_prefix(2);
  // The authority ends at the first '/', '?' or '#', or at the end of the text when none appears.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // A bracketed literal must close with ']', and only nothing or ":port" may follow it; inside the
  // brackets only hex digits, ':', '.' and '%' are allowed.
  if (startsWith(authority, "[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // For "[]" close is 1, so the host is empty and the final non-empty check rejects it.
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
    // The last colon splits off the port: "h:8080" gives host "h" and port "8080", while "a:b:c"
    // leaves host "a:b", whose ':' then fails isHostChar.
    if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    for (char c : host) {
      // Bytes at or above 0x80 skip the character check, so UTF-8 host names pass unchanged.
      if (!isHostChar(c) && static_cast<unsigned char>(c) < 0x80) return false;
    }
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return !host.empty();
}

void setAPI(Run& r) {
  std::string addr = trimSpace(r.arg(0));
  if (!addr.empty() && addr != "port-forward") {
    if (!isAbsoluteHTTPURL(addr)) {
      throw Error(strf("%s is not an absolute http(s) URL (want %s)",
                       goQuote(api::redactURL(addr)).c_str(), kExampleAPI));
    }
    while (!addr.empty() && addr.back() == '/') addr.pop_back();
  }
  // WriteConfig takes both fields, so the current config is read first to carry the default
  // project over unchanged.
  auto cfg = api::ReadConfig(r.environment());
  api::WriteConfig(r.environment(), cfg.defaultProject, addr);
  r.line(addr.empty() ? "cleared API address" : "API address set to " + addr);
}

// Mirror of setAPI for the project: the text is trimmed but not validated, whitespace-only clears
// it, and the saved API address is carried over.
void setProject(Run& r) {
  auto cfg = api::ReadConfig(r.environment());
  std::string project = trimSpace(r.arg(0));
  api::WriteConfig(r.environment(), project, cfg.api);
  r.line(project.empty() ? "cleared default project" : "default project set to " + project);
}

// r.print is given both a JSON map and a text writer; an unset address appears as an empty string
// in the map and as a hint line in the text.
void getAPI(Run& r) {
  auto cfg = api::ReadConfig(r.environment());
  r.print(json::Value::stringMap({{"api", cfg.api}}), [&](std::ostream& w) {
    if (cfg.api.empty()) {
      w << "no API address saved (pass --api, set VYR_API, or run: quorvel config set-api "
           "<url>)\n";
    } else {
      w << cfg.api << "\n";
    }
  });
}

void getProject(Run& r) {
  auto cfg = api::ReadConfig(r.environment());
  r.print(json::Value::stringMap({{"default_project", cfg.defaultProject}}), [&](std::ostream& w) {
    w << (cfg.defaultProject.empty() ? "no default project set" : cfg.defaultProject) << "\n";
  });
}

// "(unset)" is substituted only in the text form; the JSON map keeps empty strings and also
// carries the config file path.
void view(Run& r) {
  auto cfg = api::ReadConfig(r.environment());
  std::string path = api::configPath(r.environment());
  auto shown = [](const std::string& v) { return v.empty() ? std::string("(unset)") : v; };
  r.print(json::Value::stringMap(
              {{"path", path}, {"api", cfg.api}, {"default_project", cfg.defaultProject}}),
          [&](std::ostream& w) {
            w << "path             " << path << "\n"
              << "api              " << shown(cfg.api) << "\n"
              << "default_project  " << shown(cfg.defaultProject) << "\n";
          });
}

}  // namespace

// Both set commands take exactly one argument, so clearing a value requires an explicit "" on the
// command line; the get commands and view take none.
void registerConfig(cli::Command& root) {
  auto& config = group(root, "config",
                       "View and set persisted CLI configuration (the API address, the default "
                       "project)",
                       scope::none());
  declare(config,
          {.use = "set-api <url>",
           .shortHelp = "Save the platform API address used when --api/$VYR_API are unset",
           .args = cli::ArgRule::exactly(1),
           .run = setAPI,
           .longHelp =
               std::string("Save the platform API base URL (an https address of the platform's "
                           "API,\nfor example ") +
               kExampleAPI +
               ") used when neither --api nor VYR_API is set.\n"
               "An empty string (\"\") clears it.\n"
               "\n"
               "A binary downloaded from the platform already carries its API address; this is "
               "how a\nbuild from source, or a CLI moved to another platform, learns one. --api "
               "and VYR_API\nstill override the saved address."});
  declare(config, {.use = "get-api",
                   .shortHelp = "Print the saved platform API address",
                   .args = cli::ArgRule::none(),
                   .run = getAPI});
  declare(config,
          {.use = "set-project <project>",
           .shortHelp = "Save the default project used when --project/$VYR_PROJECT are unset",
           .args = cli::ArgRule::exactly(1),
           .run = setProject,
           .longHelp = "Save the default project (slug, short or id) used when neither --project "
                       "nor\nVYR_PROJECT is set. An empty string (\"\") clears it.\n"
                       "\n"
                       "VYR_PROJECT still overrides the saved default, as in other cloud "
                       "command-line tools."});
  declare(config, {.use = "get-project",
                   .shortHelp = "Print the saved default project",
                   .args = cli::ArgRule::none(),
                   .run = getProject});
  declare(config, {.use = "view",
                   .shortHelp = "Show the config file path and its contents",
                   .args = cli::ArgRule::none(),
                   .run = view});
}

}  // namespace quorvel::cmd
