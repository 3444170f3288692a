// The project secret store: versioned values owned by a project. Values go in
// only through `put` (from a file or a pipe, never a flag) and come out only
// through `reveal`; every other answer is metadata. The project id travels in
// the path.
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/prompt.h"
#include "cmd/frame/run.h"
#include "cmd/services/secrets/secrets.h"
#include "json/value.h"

namespace quorvel::cmd {

// dropLineEnd trims the input as the header describes. For example, "v\r\n" becomes "v" and
// "v\n\n" becomes "v\n". Emptiness is checked after the trim, so input that was only "\n" or
// "\r\n" is refused. Only values read from standard input pass through here; a --value-file value
// does not.
std::string secretsProjectTrimStdin(std::string bytes) {
  dropLineEnd(bytes);
  if (bytes.empty()) {
    throw Error("the value read from stdin is empty, and a secret value must not be");
  }
  return bytes;
}

namespace {

// At a terminal the value comes from promptSecretText; otherwise all of standard input is read. An
// Error from either path is wrapped with the same prefix, and the result is then trimmed.
std::string readStdinValue() {
  std::string data;
  try {
    // "-" reads to the end of input, at a terminal too: a pasted key arrives
    // whole, and none of its lines is left for the shell. Prompt failures are
    // named like read failures here.
    data = stdinIsTerminal() ? promptSecretText(
                                   "The value is not shown as you type or paste it; end it with "
                                   "Ctrl-D on an empty line.\nSecret value: ")
                             : readAllStdin();
  } catch (const Error& e) {
    throw wrapError("reading the value from stdin: ", e);
  }
  return secretsProjectTrimStdin(std::move(data));
}

// There are three sources. A named file other than "-" is read byte for byte, is refused when
// empty and is never trimmed, so --value-file /dev/stdin keeps its bytes. With no flag and a
// character device on stdin, the command is refused instead of waiting on the terminal. Every
// other case reads stdin.
std::string readValueUnchecked(const Run& r) {
  const std::string& file = r.str("value-file");
  if (!file.empty() && file != "-") {
    std::string content = readFileArg(file, "reading --value-file: ");
    if (content.empty()) throw Error(file + " is empty, and a secret value must not be");
    return content;
  }
  // Only an absent flag is refused here. An explicit "-" falls through to readStdinValue, which
  // prompts without echo at a terminal.
  if (file.empty() && stdinIsCharDevice()) {
    throw Error(
        "no value given: pipe it in (printf %s \"$TOKEN\" | quorvel secrets put NAME) or pass "
        "--value-file <path>");
  }
  return readStdinValue();
}

}  // namespace

/// The value of `secrets put`, from --value-file or standard input.
std::string secretsProjectReadValue(const Run& r) {
  // The UTF-8 check covers both sources, file and stdin, after any trimming.
  std::string value = readValueUnchecked(r);
  // The JSON writer would replace each invalid byte with U+FFFD, so the store
  // would keep something else than what was given.
  if (!isValidUtf8(value)) {
    throw Error(
        "the value is not valid UTF-8, and a secret is stored as text: encode it first, for "
        "example as base64 (base64 < file | quorvel secrets put NAME), and decode it where it is "
        "read");
  }
  return value;
}

namespace {

// Prefixes "secrets" to the extra segments under the project path. No extra segments gives the
// collection, {name} gives one secret, and {name, "versions"} gives its history.
std::string storePath(Run& r, const std::vector<std::string>& sub = {}) {
  std::vector<std::string> segments{"secrets"};
  segments.insert(segments.end(), sub.begin(), sub.end());
  return api::ProjectPath(r.projectId(), segments);
}

// The first GET is kept when it holds the whole list. A next_page_token triggers a fresh full
// ListJSON read, but path_prefix is still taken from the first page.
void runList(Run& r) {
  std::string path = storePath(r);
  auto first = r.client().GetJSON(path);
  LooseObject page = decodeSummary(first);
  std::vector<json::Raw> items;
  if (page.str("next_page_token").empty()) {
    items = page.array("secrets");
  } else {
    // More than one page: read the whole list from the start, so it is one
    // consistent listing rather than a first page and the rest.
    items = r.client().ListJSON(path, "secrets");
  }
  std::string prefix = page.str("path_prefix");
  r.print(json::Value::rawArray(items), [&](std::ostream& w) {
    renderColumns(w, items, "no project secrets",
                  {col::text("NAME", "name"), col::integer("VERSION", "current_version"),
                   col::text("UPDATED", "updated_at")});
    if (!prefix.empty()) w << "\nstore path prefix: " << prefix << "\n";
  });
}

// Metadata is printed as the service returns it, with no local shaping.
void runShow(Run& r) { r.printObject(r.client().GetJSON(storePath(r, {r.arg(0)}))); }

// A version of 0 is taken as a reply without a version, and that reply is shown raw. Otherwise
// "created" picks the verb; for example, created=false with version 4 prints "rotated NAME at
// version 4".
void renderPut(std::ostream& w, const json::Raw& raw) {
  LooseObject reply = decodeSummary(raw);
  int64_t version = reply.integer("version");
  if (version == 0) {
    output::printRawTable(w, raw);
    return;
  }
  w << (reply.boolean("created") ? "created" : "rotated") << " "
    << output::orDash(reply.str("name")) << " at version " << version << "\n";
  secretsPrintNote(w, reply);
}

// The value is read and validated before any request, so an empty or non-UTF-8 value never reaches
// the service. The name in arg(0) is sent unchecked.
void runPut(Run& r) {
  std::string value = secretsProjectReadValue(r);
  std::string path = storePath(r);
  auto body = json::RecordBuilder().always("name", r.arg(0)).always("value", value).build();
  auto raw = r.client().PostJSON(path, body);
  r.print(json::Value(raw), [&](std::ostream& w) { renderPut(w, raw); });
}

// current_version is read once and captured by the CURRENT column. A row is marked "yes" only when
// its version equals that number, so if the field is absent (read as 0), no positive version is
// marked.
void runVersions(Run& r) {
  auto raw = r.client().GetJSON(storePath(r, {r.arg(0), "versions"}));
  r.print(json::Value(raw), [&](std::ostream& w) {
    LooseObject page = decodeSummary(raw);
    int64_t current = page.integer("current_version");
    renderColumns(w, page.array("versions"), "no versions",
                  {col::integer("VERSION", "version"), col::text("CREATED", "created_at"),
                   col::fn("CURRENT",
                           [current](const LooseObject& v) {
                             return yesNo(v.integer("version") == current);
                           }),
                   col::yesNo("DESTROYED", "destroyed")});
  });
}

// An empty value means the reply did not carry one, so it is shown raw instead. A version below 1
// is reported as "current" because the service did not give the number. The value itself sits
// between blank lines so it can be picked out.
void renderReveal(std::ostream& w, const json::Raw& raw) {
  LooseObject reply = decodeSummary(raw);
  std::string value = reply.str("value");
  if (value.empty()) {
    output::printRawTable(w, raw);
    return;
  }
  w << "secret:  " << output::orDash(reply.str("name")) << "\n";
  int64_t version = reply.integer("version");
  if (version < 1) {
    w << "version: current (the server could not confirm the number)\n";
  } else {
    w << "version: " << version << "\n";
  }
  w << "\n" << value << "\n\n";
  secretsPrintNote(w, reply);
}

// --version and --reason go into the body only when they were given. Unlike `bindings set`, a zero
// or negative --version is not checked here and is passed to the service as is.
void runReveal(Run& r) {
  std::string path = storePath(r, {r.arg(0)}) + ":reveal";
  json::RecordBuilder body;
  if (r.changed("version")) body.always("version", r.integer("version"));
  if (r.changed("reason")) body.always("reason", r.str("reason"));
  auto raw = r.client().PostJSON(path, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { renderReveal(w, raw); });
}

// The reply body is ignored. The confirmation is printed only if Delete returns without throwing.
void runDelete(Run& r) {
  r.client().Delete(storePath(r, {r.arg(0)}));
  r.line("deleted project secret " + r.arg(0) +
         " - every version is destroyed, and this is not recoverable");
}

// An empty token is shown raw. Otherwise the token is printed on its own line, followed by its
// lifetime in seconds and the read address and path from the "read" object.
void renderToken(std::ostream& w, const json::Raw& raw) {
  LooseObject reply = decodeSummary(raw);
  std::string token = reply.str("token");
  if (token.empty()) {
    output::printRawTable(w, raw);
    return;
  }
  LooseObject read = reply.object("read");
  w << "\n"
    << token << "\n\n"
    << "expires in: " << reply.integer("ttl_seconds") << "s\n"
    << "read addr:  " << output::orDash(read.str("addr")) << "\n"
    << "read path:  " << output::orDash(read.str("path")) << "\n";
  secretsPrintNote(w, reply);
}

// An empty --secret targets the whole store (secrets:issue-token); a name targets that one secret.
// ttl_seconds is sent only when the flag was given, so otherwise the service picks the lifetime.
void runIssueToken(Run& r) {
  const std::string& secret = r.str("secret");
  std::string path = (secret.empty() ? storePath(r) : storePath(r, {secret})) + ":issue-token";
  json::RecordBuilder body;
  if (r.changed("ttl-seconds")) body.always("ttl_seconds", r.integer("ttl-seconds"));
  auto raw = r.client().PostJSON(path, body.build());
  r.print(json::Value(raw), [&](std::ostream& w) { renderToken(w, raw); });
}

// These help texts state service rules that this file does not enforce, such as roles, auditing
// and clamping.
const char* kListLong =
    "List the project's secrets: metadata only (name, current version, when it was last\n"
    "written); no flag makes it return a value. The trailing line names the store path\n"
    "prefix, which says which tenant you are looking at.";

const char* kShowLong =
    "Show one project secret's metadata: its current version, when it was last written,\n"
    "its version history and the bindings that name it. No flag makes it return the\n"
    "value.";

const char* kPutLong =
    "Write a new version of a project secret. Every write is a new version (nothing is\n"
    "updated in place), so put both creates and rotates, and says which it did and at\n"
    "what version. Writing is a project member's right.\n"
    "\n"
    "The value is never a flag. A value from --value-file is taken byte for byte (a PEM\n"
    "file keeps its trailing newline); a value from standard input loses one trailing\n"
    "newline, and --value-file /dev/stdin reads standard input byte for byte. With\n"
    "--value-file - on a terminal, the value is read without echo, every line of it,\n"
    "until Ctrl-D on an empty line. A value must be valid UTF-8 text: encode binary\n"
    "data first, for example as base64.";

const char* kPutExample =
    "  printf %s \"$TOKEN\" | quorvel secrets put api-key\n"
    "  quorvel secrets put tls-key --value-file ./server.pem";

const char* kVersionsLong =
    "List the versions of a project secret. Version numbers are what 'secrets reveal\n"
    "--version' and a pinned binding take.";

const char* kRevealLong =
    "Print a project secret's value. Revealing needs the project admin role. Each reveal\n"
    "is audited before the value is returned (who asked, for which secret and version,\n"
    "when, from where, with the --reason given); the audit is fail-closed, and the\n"
    "service's note about that record follows the value. --version defaults to the\n"
    "current version, and the output names the version actually served.";

const char* kDeleteLong =
    "Destroy a project secret and every one of its versions. This cannot be undone, and\n"
    "needs the project admin role. The service refuses it while any binding names the\n"
    "secret.";

const char* kIssueTokenLong =
    "Mint a short-lived read token for the project secret store. A token is never a\n"
    "value: its holder reads values straight from the store for a bounded time. It\n"
    "covers every secret of the project or, with --secret, exactly one. --ttl-seconds is\n"
    "best the caller's invocation timeout; unset, the lifetime is 300 seconds, and a\n"
    "lifetime above the platform's request-timeout cap is clamped down rather than\n"
    "refused.";

}  // namespace

// Declares the seven store commands directly under `secrets`; every command that takes a secret
// name shares the one-argument rule.
void registerSecretsProject(cli::Command& secrets) {
  const auto one = cli::ArgRule::exactly(1);
  declare(secrets, {.use = "list",
                    .shortHelp = "List the project secrets (metadata only, never values)",
                    .args = cli::ArgRule::none(),
                    .run = runList,
                    .longHelp = kListLong});
  declare(secrets, {.use = "show <name>",
                    .shortHelp = "Show one project secret's metadata and who binds it",
                    .args = one,
                    .run = runShow,
                    .longHelp = kShowLong});
  declare(secrets, {.use = "put <name>",
                    .shortHelp = "Write a new version of a project secret",
                    .args = one,
                    .run = runPut,
                    .longHelp = kPutLong,
                    .example = kPutExample,
                    .flags = [](cli::FlagSet& f) {
                      // The empty default means stdin in readValueUnchecked, and it is refused
                      // when stdin is a character device.
                      f.addString("value-file", 0, "",
                                  "file to read the value from, or \"-\" for stdin (default: "
                                  "stdin). There is no --value flag on purpose");
                    }});
  declare(secrets, {.use = "versions <name>",
                    .shortHelp = "List the versions of a project secret",
                    .args = one,
                    .run = runVersions,
                    .longHelp = kVersionsLong});
  declare(secrets, {.use = "reveal <name>",
                    .shortHelp = "Print a project secret's value (project admin only, and audited)",
                    .args = one,
                    .run = runReveal,
                    .longHelp = kRevealLong,
                    .flags = [](cli::FlagSet& f) {
                      // The default 0 is not sent; runReveal sends a version only when the flag
                      // was given.
                      f.addInt("version", 0, 0, "version to reveal (default: the current version)");
                      f.addString("reason", 0, "",
                                  "why you are reading this, recorded verbatim in the audit row");
                    }});
  declare(secrets, {.use = "delete <name>",
                    .shortHelp = "Destroy a project secret and all of its versions",
                    .args = one,
                    .run = runDelete,
                    .longHelp = kDeleteLong});
  declare(secrets, {.use = "issue-token",
                    .shortHelp = "Mint a short-lived read token for the project secret store",
                    .args = cli::ArgRule::none(),
                    .run = runIssueToken,
                    .longHelp = kIssueTokenLong,
                    .flags = [](cli::FlagSet& f) {
                      f.addString("secret", 0, "",
                                  "scope the token to one secret (default: every secret in the "
                                  "project)");
                      // The default 0 is never sent. The 300 and 3600 in this help text are the
                      // service's figures, not checked here.
                      f.addInt("ttl-seconds", 0, 0,
                               "token lifetime, ideally the caller's invocation timeout (default "
                               "300, capped at 3600)");
                    }});
}

}  // namespace quorvel::cmd
