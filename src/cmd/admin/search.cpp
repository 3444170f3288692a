// `search`: find resources by name across the caller's projects.
#include <string>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/families.h"
#include "cmd/frame/run.h"

namespace quorvel::cmd {

namespace {

// Below this the limit is also the page size; from it on the server's own
// page size is used.
constexpr int64_t kSearchMaxPageSize = 50;

// PROJECT falls back from "project" to "project_short", and to a dash when both are empty.
const Columns kSearchColumns = {
    col::text("KIND", "kind"),
    col::text("NAME", "name"),
    col::fn("PROJECT",
            [](const LooseObject& o) {
              std::string p = o.str("project");
              return output::orDash(p.empty() ? o.str("project_short") : p);
            }),
    col::text("WHAT IT IS", "subtitle"),
    col::text("CONSOLE", "route"),
};

// One page's request, its parameters in sorted order.
std::string searchPath(const std::string& query, const std::string& token, int64_t limit) {
  // Parameters are pushed as page_size, page_token, q, which is already sorted order, so no sort
  // is needed.
  std::vector<std::string> params;
  // Only a limit from 1 to 49 is sent as the page size. For example, limit 10 sends
  // "page_size=10", while limit 0 or 120 sends none and leaves truncation to searchFetch.
  if (limit >= 1 && limit < kSearchMaxPageSize)
    params.push_back("page_size=" + std::to_string(limit));
  // The token is escaped like the query, because it goes into the query string unchanged.
  if (!token.empty()) params.push_back("page_token=" + api::queryEscape(token));
  params.push_back("q=" + api::queryEscape(query));
  return "/v1/search?" + joinStrings(params, "&");
}

// Decode failures are rethrown with a prefix naming the search response, so the caller sees which
// answer was malformed.
api::decode::RawPage searchDecode(const json::Raw& raw) {
  try {
    return api::decode::rawPage(raw, "searchPage", "results");
  } catch (const Error& e) {
    throw wrapError("decoding the search response: ", e);
  }
}

// Every page until the limit is reached or the token ends or repeats.
std::vector<json::Raw> searchFetch(api::Client& client, const std::string& query, int64_t limit) {
  std::vector<json::Raw> results;
  client.walkPages(
      [&](const std::string& token) { return searchPath(query, token, limit); },
      [&](std::string& body) {
        // The body is moved in, and only its first JSON value is decoded into a page.
        api::decode::RawPage page = searchDecode(json::takeFirstValue(std::move(body)));
        results.insert(results.end(), std::make_move_iterator(page.items.begin()),
                       std::make_move_iterator(page.items.end()));
        // With limit 0 this check is skipped and every page is followed. With limit 120 and server
        // pages of 50, results grow 50, 100, 150; the third page trips the check and is cut back
        // to 120.
        if (limit > 0 && results.size() >= static_cast<size_t>(limit)) {
          results.resize(static_cast<size_t>(limit));
          // Returning an empty token instead of the page's next token ends the walk at the limit.
          return std::string();
        }
        return page.nextPageToken;
      });
  return results;
}

void runSearch(Run& r) {
  // All arguments are joined with single spaces and trimmed, so `search foo bar` queries "foo
  // bar". Arguments that are only whitespace leave an empty query, which is refused.
  std::string query = trimSpace(joinStrings(r.args(), " "));
  if (query.empty()) {
    throw Error("give something to search for: any part of the name you are looking for");
  }
  int64_t limit = r.integer("limit");
  // A negative limit is refused here because searchFetch treats only a positive limit as a cap.
  if (limit < 0) throw Error("--limit cannot be negative (0 means every match)");
  api::Client& client = r.client();
  // --all-projects clears the client's Project before any request, so the fetch below runs without
  // the selected project.
  if (r.boolean("all-projects")) client.Project.clear();
  r.printRows(searchFetch(client, query, limit), "no matches for " + query, kSearchColumns);
}

}  // namespace

// At least one argument is required, and runSearch also refuses arguments that trim to nothing.
void registerSearch(cli::Command& root) {
  declare(root,
          {.use = "search <query>",
           .shortHelp = "Find a resource by name across your projects",
           .args = cli::ArgRule::atLeast(1),
           .scope = scope::main(),
           .run = runSearch,
           .longHelp =
               "Find a resource by any part of its name, in any case: agents, functions,\n"
               "serverless services, MCP servers, service accounts, secrets and projects. Each\n"
               "match shows its kind, project and console route.\n"
               "\n"
               "The search covers the selected project, or every project you can see with\n"
               "--all-projects or when none is selected. Results follow your grants: a project\n"
               "you see without any resource role matches only by its own name, and secrets\n"
               "match by name only.",
           .flags = [](cli::FlagSet& f) {
             f.addBool("all-projects", 0, false,
                       "search every project you can see, ignoring the selected project");
             f.addInt("limit", 0, 0,
                      "stop after this many matches (0: every match, following pages)");
           }});
}

}  // namespace quorvel::cmd
