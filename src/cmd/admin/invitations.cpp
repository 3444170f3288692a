// The `invitations` group: inviting an address to the selected project,
// listing and revoking the project's invitations, and the invitee's side:
// looking at a token and redeeming it (the token is the credential, so these
// two send no project).
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/admin/shared.h"
#include "cmd/frame/args.h"
#include "cmd/frame/prompt.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// The routes of the invitee's side: one invitation by its token, and accept.
// The project's side lives under api::ProjectPath(id, {"invitations"}).
const std::string kInvitationsPath = "/v1/invitations";
// The token is escaped so that characters such as '/' or '?' stay within one path segment.
std::string invitationPath(const std::string& token) {
  return kInvitationsPath + "/" + api::pathEscape(token);
}

// Text fields of one invitation as decoded from an invitationsSummary object.
struct InvitationsSummary {
  std::string id, email, role, state, expires_at, accept_url, token;
};

struct InvitationsMember {
  std::string email, role;
};

// The create answer: either a new invitation with its token, or a member the role was granted to
// directly, plus an optional note. A null object leaves the optional empty.
struct InvitationsCreateResult {
  std::optional<InvitationsSummary> invitation;
  std::optional<InvitationsMember> member;
  std::string note;
};

using api::decode::textField;

// Throws when the answer does not have the create result's shape.
InvitationsCreateResult decodeCreateResult(const json::Raw& raw) {
  // Each textField binds one key to a string member. The two callbacks fill an optional only when
  // the value is not null. Decoding throws on a shape mismatch, and callers handle that.
  InvitationsCreateResult res;
  api::decode::object(
      raw, "invitationsCreateResult",
      {{"invitation",
        [&](const json::Raw& v, const std::string&) {
          if (api::decode::isNull(v)) return;
          InvitationsSummary s;
          api::decode::object(
              v, "invitationsSummary",
              {textField("id", s.id), textField("email", s.email), textField("role", s.role),
               textField("state", s.state), textField("expires_at", s.expires_at),
               textField("accept_url", s.accept_url), textField("token", s.token)});
          res.invitation = s;
        }},
       {"member",
        [&](const json::Raw& v, const std::string&) {
          if (api::decode::isNull(v)) return;
          InvitationsMember m;
          api::decode::object(v, "invitationsMember",
                              {textField("email", m.email), textField("role", m.role)});
          res.member = m;
        }},
       textField("note", res.note)});
  return res;
}

std::string invitationsExpiry(const std::string& ts) { return keysTime(ts, "-"); }

// Renders the create answer as text. If it cannot be decoded, the compact JSON of the raw answer
// is printed instead and nothing else follows. An invitation takes precedence over a member, and
// when neither is present the raw JSON is shown, followed by the note if one exists.
void invitationsRenderCreated(std::ostream& w, const json::Raw& raw) {
  InvitationsCreateResult res;
  try {
    res = decodeCreateResult(raw);
  } catch (const Error&) {
    w << output::compactJSON(raw.bytes) << "\n";
    return;
  }
  if (res.invitation) {
    const auto& i = *res.invitation;
    w << "invited " << output::orDash(i.email) << " as " << output::orDash(i.role) << "\n"
      << "  id:         " << output::orDash(i.id) << "\n"
      << "  expires:    " << output::orDash(invitationsExpiry(i.expires_at)) << "\n"
      << "  accept url: " << output::orDash(i.accept_url) << "\n"
      << "  token:      " << output::orDash(i.token) << "\n"
      << "\n"
      << "The accept url is a path, not a full link: join it to your console's base URL\n"
      << "(the console serves the acceptance page at /#/invite/<token>).\n";
  } else if (res.member) {
    w << "no invitation was created: " << output::orDash(res.member->email)
      << " already has an account, so the " << output::orDash(res.member->role)
      << " role was granted to it directly\n";
  } else {
    w << output::compactJSON(raw.bytes) << "\n";
  }
  if (!res.note.empty())
    w << "\n"
      << "note: " << output::orDash(res.note) << "\n";
}

// The password for the new account, or none when --password-file is absent.
// Never read from a terminal (nor /dev/null): a password must come from a
// file or a pipe, so it is never typed where it shows or lands in history.
std::optional<std::string> invitationsReadPassword(const Run& r) {
  // An absent flag yields nothing, and then no password key is sent. An empty value or "-" means
  // stdin, and stdin that is a terminal is refused.
  if (!r.changed("password-file")) return std::nullopt;
  const std::string& file = r.str("password-file");
  std::string data;
  if (file.empty() || file == "-") {
    if (stdinIsCharDevice()) {
      throw Error(
          "no password given: pass --password-file <path>, or pipe it on stdin (the password is "
          "never taken as a flag value, so it cannot land in your shell history)");
    }
    data = readStdinArg("reading password from stdin: ");
  } else {
    data = readFileArg(file, "reading password from " + file + ": ");
  }
  // Surrounding whitespace is trimmed, which removes the trailing newline from a file or `echo`.
  // Spaces at either end of the password itself are removed too.
  std::string password = trimSpace(data);
  if (password.empty()) {
    throw Error(
        "the password is empty (omit --password-file entirely when the invited address already "
        "has an account)");
  }
  return password;
}

const Columns kInvitationColumns = {
    col::text("ID", "id"),
    col::text("EMAIL", "email"),
    col::text("ROLE", "role"),
    col::text("STATE", "state"),
    col::fn("EXPIRES", [](const LooseObject& i) { return invitationsExpiry(i.str("expires_at")); }),
};

void runInvitationsList(Run& r) {
  const std::string& id = r.projectId();
  r.printRows(r.client().ListJSON(api::ProjectPath(id, {"invitations"}), "invitations"),
              "no invitations", kInvitationColumns);
}

void runInvitationsCreate(Run& r) {
  std::string role = adminRole(r.str("role"));
  const std::string& id = r.projectId();
  auto body = json::MapBuilder().set("email", r.arg(0)).set("role", role).build();
  auto raw = r.client().PostJSON(api::ProjectPath(id, {"invitations"}), body);
  // Structured output gets the raw answer as it arrived, while text output goes through the custom
  // renderer.
  r.print(json::Value(raw), [&](std::ostream& w) { invitationsRenderCreated(w, raw); });
}

void runInvitationsRevoke(Run& r) {
  // Checked before projectId(), so a refused id never resolves a project.
  if (!looksLikeUUID(r.arg(0))) {
    throw Error(goQuote(r.arg(0)) +
                " is not an invitation id (this command takes the id, a UUID, not an email "
                "address) - run 'quorvel invitations list' to find it");
  }
  const std::string& id = r.projectId();
  r.client().Delete(api::ProjectPath(id, {"invitations", r.arg(0)}));
  r.line("revoked invitation " + r.arg(0));
}

// The text with every path segment that is the token (as typed or escaped)
// shown as "***". A segment ends where a URL in a message ends, too.
std::string invitationsMaskToken(std::string text, const std::string& token) {
  if (token.empty()) return text;  // nothing to mask, and no segment to escape
  // Masks the escaped form first and then the form as typed. For a token that escaping leaves
  // unchanged, the second pass finds nothing more to replace.
  for (const std::string& form : {api::pathEscape(token), token}) {
    for (size_t at = text.find("/" + form); at != std::string::npos;
         at = text.find("/" + form, at + 1)) {
      size_t end = at + 1 + form.size();
      if (end < text.size() && std::string_view("/?#\"' \t\n<>()").find(text[end]) ==
                                   std::string_view::npos) {
        continue;
      }
      // Only the token is replaced and the leading slash is kept. The next search starts one byte
      // after the match.
      text.replace(at + 1, form.size(), "***");
    }
  }
  return text;
}

// Runs a request of the invitee's side. The token is the credential, so the
// URLs that transport errors name show it as "***", as they show the
// password of the API address; the service's own answers hold no URL of ours.
template <class Call>
json::Raw invitationsCall(const std::string& token, Call&& call) {
  try {
    // Answers from the service pass through unchanged. Any other Error has its message masked: if
    // nothing was masked the original is rethrown, and otherwise a plain Error is thrown with the
    // masked message.
    return call();
  } catch (const api::APIError&) {
    throw;
  } catch (const Error& e) {
    std::string masked = invitationsMaskToken(e.message(), token);
    if (masked == e.message()) throw;
    throw Error(masked);
  }
}

void runInvitationsPreview(Run& r) {
  r.printObject(invitationsCall(r.arg(0), [&] {
    // No project is involved; the token alone selects the invitation.
    return r.client().GetJSON(invitationPath(r.arg(0)));
  }));
}

void runInvitationsAccept(Run& r) {
  // The password is read before any request, so a missing or empty password fails without
  // contacting the service.
  auto password = invitationsReadPassword(r);
  json::MapBuilder body;
  // For accept the token travels in the JSON body, not the path. The call still passes through the
  // masking wrapper.
  body.set("token", r.arg(0));
  if (password) body.set("password", *password);
  r.printObject(invitationsCall(
      r.arg(0), [&] { return r.client().PostJSON(kInvitationsPath + "/accept", body.build()); }));
}

}  // namespace

// The group carries the project-path scope. preview and accept override it with the global scope,
// so they need no project.
void registerInvitations(cli::Command& root) {
  auto& inv =
      group(root, "invitations", "Invite people to a project and manage pending invitations",
            "Invite an email address to the selected project, list the project's invitations\n"
            "and revoke one; and, as the invitee, look at an invitation token and redeem it.\n"
            "\n"
            "Creating and revoking invitations needs the project admin role. An invitation is\n"
            "meant for an address without an account: for an existing account the role is\n"
            "granted directly and no token is made. The invitee may belong to another\n"
            "organization. Revoked, accepted and expired invitations stay in the list.\n"
            "\n"
            "list, create and revoke work on the project chosen by --project, $VYR_PROJECT or\n"
            "the saved default; preview and accept need neither a project nor a signed-in\n"
            "account, the token being the credential. The service is reached at --api, else\n"
            "$VYR_API, else the address saved with 'quorvel config set-api', else the\n"
            "built-in one.",
            scope::projectPath());

  declare(inv,
          {.use = "list",
           .shortHelp = "List the project's invitations",
           .args = cli::ArgRule::none(),
           .run = runInvitationsList,
           .longHelp = "List the project's invitations, whatever their state (open, accepted,\n"
                       "revoked or expired)."});
  declare(inv, {.use = "create <email>",
                .shortHelp = "Invite an email address to the project",
                .args = cli::ArgRule::exactly(1),
                .run = runInvitationsCreate,
                .longHelp =
                    "Invite an email address to the project. The token and accept url appear only\n"
                    "once, in this answer: the service keeps no clear copy, so a lost token means\n"
                    "revoking the invitation and inviting again. When the address already has an\n"
                    "account, the role is granted to it directly instead.",
                .flags = [](cli::FlagSet& f) {
                  // Defaults to member, so `create` works without --role.
                  f.addString("role", 0, "member",
                              "role the invitee gets on acceptance: \"admin\" (may also manage "
                              "membership) or \"member\"");
                }});
  declare(inv, {.use = "revoke <invitationID>",
                .shortHelp = "Revoke an invitation",
                .args = cli::ArgRule::exactly(1),
                .run = runInvitationsRevoke});
  declare(inv, {.use = "preview <token>",
                .shortHelp = "Show what an invitation token grants, without redeeming it",
                .args = cli::ArgRule::exactly(1),
                .scope = scope::global(),
                .run = runInvitationsPreview,
                .longHelp =
                    "Show what an invitation token grants, without redeeming it: the project's\n"
                    "name and slug, the address, the role, the expiry and whether the address\n"
                    "already has an account (account_exists). No project or sign-in is needed."});
  declare(inv,
          {.use = "accept <token>",
           .shortHelp = "Redeem an invitation token and join its project",
           .args = cli::ArgRule::exactly(1),
           .scope = scope::global(),
           .run = runInvitationsAccept,
           .longHelp =
               "Redeem an invitation token and join its project. No project or sign-in is\n"
               "needed: the token is the credential.\n"
               "\n"
               "When the invited address has no account yet, this creates it: pass its password\n"
               "with --password-file (a file, or \"-\" for stdin; never a terminal). The service\n"
               "wants at least 12 characters with at least three of: upper-case letter,\n"
               "lower-case letter, digit, symbol. When the address already has an account, omit\n"
               "--password-file: the role is granted and that account's password is never set.",
           .flags = [](cli::FlagSet& f) {
             // The empty default together with the changed() check means "--password-file ''"
             // reads stdin, while leaving the flag out sends no password.
             f.addString(
                 "password-file", 0, "",
                 "file holding the password for the new account this invitation creates (at "
                 "least 12 characters, and 3 of: uppercase, lowercase, number, symbol); \"-\" "
                 "or an empty value reads stdin. Omit it entirely when the invited address "
                 "already has an account");
           }});
}

}  // namespace quorvel::cmd
