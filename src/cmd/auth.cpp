// The account commands: login, logout, whoami and change-password.
#include "api/client.h"
#include "base/strings.h"
#include "cmd/top_level.h"
#include "cmd/frame/run.h"
#include "cmd/frame/prompt.h"
#include "json/value.h"

namespace quorvel::cmd {

namespace {

// Long help for login; it describes the order of credential sources that commands use.
const char* kLoginLong =
    "Sign in and cache the session token, so that later commands (deploy, status, logs,\n"
    "secrets, delete) authenticate automatically. The token is written to your user\n"
    "configuration directory, readable only by you.\n"
    "\n"
    "Every command takes its credential from, in order: $VYR_TOKEN, the token cached by\n"
    "this command, then $VYR_USER with $VYR_PASSWORD (a sign-in on the spot that caches\n"
    "nothing). Run with no arguments on a terminal, login asks for the email and the\n"
    "password; the password is not echoed and never becomes a flag value.\n"
    "\n"
    "Platform operators have a fourth source: the automation token read from the\n"
    "platform's own infrastructure, which needs operator access. Invoking an agent needs\n"
    "none of these: the data plane is open by default.";

const char* kChangePasswordLong =
    "Replace the password of the account you are signed in as. This is the first command an\n"
    "administrator-created account needs: such an account gets a temporary password, and\n"
    "every management call is refused until it is replaced.\n"
    "\n"
    "The current password is required even when you are signed in, so that a stolen session\n"
    "cannot lock the owner out. Both passwords are read from a file or from standard input,\n"
    "never from a flag: a flag value would land in your shell history, in the process table\n"
    "and in audit records of arguments.\n"
    "\n"
    "Either flag accepts \"-\" for standard input, and an omitted flag falls back to standard\n"
    "input, but only one of the two can. $VYR_PASSWORD is honoured for the current password\n"
    "only; there is no variable for the new one. One trailing line feed is removed from what\n"
    "is read.\n"
    "\n"
    "The server requires the new password to be at least 12 characters long, to contain at\n"
    "least three of upper-case letter, lower-case letter, digit and symbol (a space counts as\n"
    "a symbol), and to differ from the current one; its answer names what is missing.\n"
    "\n"
    "On success a fresh session token is cached, because the old token still carries the\n"
    "owed password change.";

const char* kChangePasswordExample =
    "  quorvel change-password --current-password-file old.txt --new-password-file new.txt\n"
    "  printf %s \"$NEW\" | quorvel change-password --current-password-file old.txt\n"
    "  VYR_PASSWORD=... quorvel change-password --new-password-file new.txt";

// Email comes from --email, then $VYR_USER, both trimmed. The password comes from --password (read
// from stdin for "-"), then $VYR_PASSWORD. Either one still missing is prompted for on a terminal;
// otherwise the command fails.
void login(Run& r) {
  std::string email = trimSpace(r.str("email"));
  if (email.empty()) email = trimSpace(r.env("VYR_USER"));

  std::string password;
  if (r.str("password") == "-") {
    password = readSecretLine("Password: ", "read password from stdin: ");
    // An empty read from stdin is an error here, rather than a fall-through to $VYR_PASSWORD.
    if (password.empty()) {
      throw Error(
          "--password - read nothing from stdin (pipe it in, e.g. printf %s \"$PW\" | quorvel "
          "login --email you@example.com --password -)");
    }
  } else {
    password = r.str("password");
  }
  // The environment is consulted only when the flag gave nothing, so a literal --password always
  // wins.
  if (password.empty()) password = r.env("VYR_PASSWORD");

  // Prompting happens only when stdin is a terminal. When input is piped and a value is still
  // missing, the combined error below is raised instead.
  if ((email.empty() || password.empty()) && stdinIsTerminal()) {
    if (email.empty()) email = promptLine("Email: ");
    if (password.empty()) password = promptPassword("Password: ");
  }
  if (email.empty() || password.empty()) {
    throw Error(
        "need an email and password: pass --email, or set $VYR_USER/$VYR_PASSWORD. Run `quorvel "
        "login` on a terminal to be prompted for both");
  }

  api::Client& client = r.client();
  std::string token;
  bool mustChange = false;
  // An account that owes a password change still gets a token through MustChangePasswordError.
  // That token is cached like any other so change-password can use it; mustChange only alters the
  // message.
  try {
    token = client.Login(email, password);
  } catch (const api::MustChangePasswordError& e) {
    token = e.token;
    mustChange = true;
  }
  // A failure to cache aborts with a wrapped error, and no "signed in" line is printed.
  try {
    api::WriteCachedToken(r.environment(), token);
  } catch (const Error& e) {
    throw wrapError("could not cache the token: ", e);
  }
  if (mustChange) {
    r.line("signed in as " + email +
           ", but this account must CHANGE ITS PASSWORD before it can manage anything.");
    r.line(
        "run `quorvel change-password` to set one - it uses the token just cached, and caches "
        "the replacement.");
  } else {
    r.line("signed in as " + email + "; token cached");
  }
}

void logout(Run& r) {
  // Only the cached token is removed; $VYR_TOKEN and other sources keep authenticating.
  api::ClearCachedToken(r.environment());
  r.line(
      "cached token discarded (note: $VYR_TOKEN and the automation token, if present, still "
      "apply)");
}

void whoami(Run& r) {
  api::Client& client = r.client();
  // An empty token means no credential source produced one, so the command returns without
  // contacting the server.
  if (client.Token.empty()) {
    r.line("not authenticated (management commands will fail; invoking agents still works)");
    r.line("run `quorvel login`, or set $VYR_TOKEN / $VYR_USER+$VYR_PASSWORD");
    return;
  }
  auto id = client.Whoami();
  // TokenSource names which credential source supplied the token in use.
  r.line(id.email + "  role=" + id.role + "  (credential: " + client.TokenSource() + ")");
  if (id.must_change_password) {
    r.line("this account must change its password before it can manage anything");
  }
}

void changePassword(Run& r) {
  bool stdinUsed = false;
  std::string current;
  const std::string& currentFlag = r.str("current-password-file");
  // $VYR_PASSWORD fills the current password only when --current-password-file is empty. stdinUsed
  // is passed to both reads so the second can see whether stdin was already taken.
  if (currentFlag.empty()) current = r.env("VYR_PASSWORD");
  if (current.empty()) current = changePasswordRead("current", currentFlag, stdinUsed);
  std::string next = changePasswordRead("new", r.str("new-password-file"), stdinUsed);
  // Identical passwords are refused locally, before any token check or request.
  if (current == next) throw Error("the new password must differ from the current one");

  api::Client& client = r.client();
  // The token check comes after both passwords are read, so input errors surface first.
  if (client.Token.empty()) {
    throw Error(
        "not signed in: run `quorvel login` first. It caches a token even when the account still "
        "owes a password change, and that token is exactly what this command needs");
  }
  auto body = json::RecordBuilder()
                  .always("current_password", current)
                  .always("new_password", next)
                  .build();
  json::Raw answer = client.PostJSON("/v1/auth/change-password", body);

  std::string token, email;
  try {
    // Only string "token" and "email" fields are taken; any other shape leaves both empty and the
    // success lines still print.
    auto obj = json::parseOrdered(answer.bytes);
    if (obj.is_object()) {
      if (auto it = obj.find("token"); it != obj.end() && it->is_string()) token = *it;
      if (auto it = obj.find("email"); it != obj.end() && it->is_string()) email = *it;
    }
  } catch (const Error&) {
    // An answer we cannot read still means the password changed.
  }
  r.line(email.empty() ? std::string("password changed") : "password changed for " + email);
  // Without a fresh token, or if caching it fails, the user is told to log in again rather than
  // getting an error.
  if (!token.empty()) {
    try {
      api::WriteCachedToken(r.environment(), token);
      r.line(
          "a replacement session token is cached, so management commands work again "
          "immediately");
    } catch (const Error& e) {
      r.line("could not cache the new session token (" + e.message() +
             "); run `quorvel login` with the new password");
    }
  } else {
    r.line(
        "the server returned no replacement session token; run `quorvel login` with the new "
        "password");
  }
  // A source starting with "$VYR_TOKEN" means the environment token is in use and would hide the
  // newly cached one.
  if (startsWith(client.TokenSource(), "$VYR_TOKEN")) {
    r.line(
        "note: $VYR_TOKEN is set and takes precedence over the cached token - unset it to pick "
        "up the new session");
  }
  r.line("sessions signed in elsewhere are not signed out; each stays valid until it expires");
}

}  // namespace

void registerAuth(cli::Command& root) {
  // The commands differ in scope: main for login and whoami, none for logout, global for
  // change-password.
  declare(root,
          {.use = "login",
           .shortHelp = "Sign in and cache a session token for management commands",
           .args = cli::ArgRule::none(),
           .scope = scope::main(),
           .run = login,
           .longHelp = kLoginLong,
           .flags = [](cli::FlagSet& f) {
             f.addString("email", 0, "", "account email (default: $VYR_USER)");
             // "-" switches login to reading one line from stdin, so the password need not appear
             // as a flag value.
             f.addString("password", 0, "",
                         "account password, or \"-\" to read it from stdin (default: "
                         "$VYR_PASSWORD)");
           }});
  declare(root, {.use = "logout",
                 .shortHelp = "Discard the cached session token",
                 .args = cli::ArgRule::none(),
                 .scope = scope::none(),
                 .run = logout});
  declare(root, {.use = "whoami",
                 .shortHelp = "Show the identity the CLI is authenticating as",
                 .args = cli::ArgRule::none(),
                 .scope = scope::main(),
                 .run = whoami});
  declare(root,
          {.use = "change-password",
           .shortHelp = "Replace the password of the account you are signed in as",
           .args = cli::ArgRule::none(),
           .scope = scope::global(),
           .run = changePassword,
           .longHelp = kChangePasswordLong,
           .example = kChangePasswordExample,
           .flags = [](cli::FlagSet& f) {
             f.addString("current-password-file", 0, "",
                         "file holding your current password, or \"-\" for stdin (default: "
                         "$VYR_PASSWORD, then stdin)");
             // Only a file or stdin can supply the new password; no variable or flag does.
             f.addString("new-password-file", 0, "",
                         "file holding the new password, or \"-\" for stdin (default: stdin). "
                         "There is no --new-password flag on purpose");
           }});
}

}  // namespace quorvel::cmd
