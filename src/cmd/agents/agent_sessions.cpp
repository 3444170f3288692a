// `agents sessions`: an agent's conversations, one end user at a time.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "cli/command.h"
#include "cmd/agents/agent_data.h"
#include "cmd/agents/agent_data_groups.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

using agent_data::agentName;

// Every session of one end user, page by page until the next-page token is
// empty or comes round again.
std::vector<json::Raw> agentDataListSessions(api::Client& client, std::string_view name,
                                             const std::string& userId) {
  // The user id is query-escaped, so an id holding & or = cannot add or change query parameters.
  const std::string base =
      agentDataAgentPath(name, {"sessions"}) + "?user_id=" + api::queryEscape(userId);
  // Filled across every page in the order received, so later pages come after earlier ones.
  std::vector<json::Raw> all;
  // A service that keeps sending a token it sent before, or a fresh one
  // forever, would loop without end: walkPages stops both.
  client.walkPages(
      [&](const std::string& token) {
        // The first request carries no page_token. Later requests add the escaped token from the
        // previous page, e.g. a token p2 gives base + "&page_token=p2".
        return token.empty() ? base : base + "&page_token=" + api::queryEscape(token);
      },
      [&](std::string& body) {
        // Only the first JSON value of the body is decoded. The body is moved in, so it is
        // unusable afterwards.
        json::Raw page = json::takeFirstValue(std::move(body));
        std::string token;
        try {
          // A page that cannot be decoded aborts the whole listing with context added, rather than
          // returning a partial list.
          api::decode::object(page, "agentDataSessionsPage",
                              {{"sessions",
                                [&](const json::Raw& v, const std::string& w) {
                                  // Each page's items are moved into the shared result, not
                                  // copied.
                                  for (auto& item : api::decode::toArray(v, w)) {
                                    all.push_back(std::move(item));
                                  }
                                }},
                               {"next_page_token", [&](const json::Raw& v, const std::string& w) {
                                  // A page without next_page_token leaves token empty, which ends
                                  // the walk.
                                  token = api::decode::toString(v, w);
                                }}});
        } catch (const Error& e) {
          throw wrapError("decoding the sessions list: ", e);
        }
        // Handed back to walkPages, which uses it to build the next request.
        return token;
      });
  return all;
}

void runSessionsList(Run& r) {
  // --user is declared required, so the flag always carries an id here; the empty-list message
  // covers a user with no sessions.
  auto items = agentDataListSessions(r.client(), agentName(r), r.str("user"));
  r.printRows(items, "no sessions for this user",
              {col::text("SESSION_ID", "session_id"), col::text("LAST_UPDATE", "last_update"),
               col::integer("EVENTS", "event_count"), col::fn("PREVIEW", [](const LooseObject& s) {
                 // Flattens the preview to one line of at most 60 characters, so one long
                 // transcript cannot break the table layout.
                 return mcpOneLine(s.str("preview"), 60);
               })});
}

// The session id is the second argument and is escaped as one segment, so an id holding "/" cannot
// reach another resource.
std::string sessionPath(const Run& r) {
  return agentDataAgentPath(agentName(r), {"sessions", r.arg(1)});
}

void runSessionsGet(Run& r) { r.printObject(r.client().GetJSON(sessionPath(r))); }

void runSessionsDelete(Run& r) {
  r.client().Delete(sessionPath(r));
  r.line("deleted session " + r.arg(1) + " from agent " + agentName(r));
}

// ":clone" is appended after the escaped path, so the colon marks an action and is not part of the
// id. The body is an empty map.
void runSessionsClone(Run& r) {
  r.printObject(
      r.client().PostJSON(sessionPath(r) + ":clone", json::MapBuilder().build()));
}

void runSessionsRewind(Run& r) {
  // Negative counts are refused before any request is sent. 0 is allowed and empties the clone.
  int64_t keep = r.integer("keep-turns");
  if (keep < 0) throw Error("--keep-turns cannot be negative");
  auto body = json::RecordBuilder().always("keep_turns", keep).build();
  // ":rewind" is appended after escaping, as with clone.
  r.printObject(r.client().PostJSON(sessionPath(r) + ":rewind", body));
}

}  // namespace

// Attaches the sessions group and its five commands. list takes only the agent name; the others
// also take a session id.
void agent_data::registerSessions(cli::Command& agents) {
  auto& sessions =
      group(agents, "sessions", "Browse and delete an agent's conversations",
            "Browse and delete an agent's conversations (sessions). Sessions are indexed\n"
            "per end user, so they are listed one user at a time, newest first; a\n"
            "transcript can hold customer data.\n"
            "\n"
            "A clone belongs to a debug identity: it does not appear in the source\n"
            "conversation's user list, and it can be invoked, rewound and deleted without\n"
            "touching the conversation it was copied from. Only a clone can be rewound.");
  declare(sessions, {.use = "list <name>",
                     .shortHelp = "List one user's conversations with an agent",
                     .args = cli::ArgRule::exactly(1),
                     .run = runSessionsList,
                     .longHelp = "List one end user's conversations with an agent, newest first.\n"
                                 "'agents users list <name>' lists the users.",
                     .flags = [](cli::FlagSet& f) {
                       // Marked required, so the command line is refused before runSessionsList
                       // runs if --user is missing.
                       f.addString(
                            "user", 0, "",
                            "the end user whose sessions to list (required; 'agents users list "
                            "<name>' lists them)")
                           .required = true;
                     }});
  declare(sessions, {.use = "get <name> <session-id>",
                     .shortHelp = "Show one conversation's full transcript",
                     .args = cli::ArgRule::exactly(2),
                     .run = runSessionsGet});
  declare(sessions, {.use = "delete <name> <session-id>",
                     .shortHelp = "Delete one conversation and its transcript",
                     .args = cli::ArgRule::exactly(2),
                     .run = runSessionsDelete,
                     .longHelp = "Delete one conversation and its transcript; it is also removed\n"
                                 "from its user's index."});
  declare(sessions,
          {.use = "clone <name> <session-id>",
           .shortHelp = "Copy a conversation into a throwaway session you can safely break",
           .args = cli::ArgRule::exactly(2),
           .run = runSessionsClone,
           .longHelp = "Copy a conversation into a new session owned by a debug identity. The\n"
                       "clone can be invoked, rewound and deleted without touching the original."});
  declare(sessions,
          {.use = "rewind <name> <session-id>",
           .shortHelp = "Cut a cloned conversation back to a chosen turn",
           .args = cli::ArgRule::exactly(2),
           .run = runSessionsRewind,
           .longHelp = "Cut a cloned conversation back to its first N user turns; 0 empties it\n"
                       "but keeps the session. The reply carries the prompt of the first dropped\n"
                       "turn as next_prompt. Only a clone can be rewound.",
           .flags = [](cli::FlagSet& f) {
             // The default is 0, so a rewind run without --keep-turns empties the clone.
             f.addInt("keep-turns", 0, 0,
                      "how many user turns to keep; everything after them is deleted");
           }});
}

}  // namespace quorvel::cmd
