// The `mcp` group: a project's hosted MCP tool servers, the tools published
// on them and their build history. Every route is on the main service with
// the project id in the path.
#include "cmd/services/mcp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"
#include "json/value.h"

namespace quorvel::cmd {

std::string mcpHandlerCell(const std::string& handler) {
  std::string_view h = handler;
  while (!h.empty() && h.back() == '\n') h.remove_suffix(1);
  if (trimSpace(h).empty()) return "-";
  size_t feeds = 0;
  for (char c : h) feeds += c == '\n';
  return feeds == 0 ? "1 line" : std::to_string(feeds + 1) + " lines";
}

std::string mcpParseVersion(const std::string& text) {
  auto invalid = [&] {
    return Error(
        strf("invalid version %s: it must be a positive integer (see 'quorvel mcp "
             "versions <server>')",
             goQuote(text).c_str()));
  };
  auto v = parseInt64(trimSpace(text));
  if (!v || *v < 1) throw invalid();
  return std::to_string(*v);
}

json::Raw mcpUnwrapServer(const json::Raw& reply) {
  LooseObject o(reply);
  const json::Raw* inner = o.find("mcp_server");
  if (inner == nullptr || inner->empty()) return reply;
  return *inner;
}

namespace {

std::string mcpPath(Run& r, std::vector<std::string> segments) {
  segments.insert(segments.begin(), "mcpservers");
  return api::ProjectPath(r.projectId(), segments);
}

// The schema given by --schema or --schema-file, checked as JSON, or nothing.
std::optional<std::string> mcpResolveSchema(const Run& r) {
  bool inline_ = r.changed("schema");
  bool file = r.changed("schema-file");
  if (inline_ && file) {
    throw Error("--schema and --schema-file are two ways to give the same value: pass one");
  }
  std::string candidate;
  if (inline_) {
    candidate = r.str("schema");
  } else if (file) {
    candidate = readFileArg(r.str("schema-file"), "reading --schema-file: ");
  } else {
    return std::nullopt;
  }
  if (!json::isValid(candidate)) {
    throw Error(
        "the schema is not valid JSON (it must be a JSON object describing the tool's "
        "parameters)");
  }
  return candidate;
}

std::vector<std::string> mcpCredentialKeyValues(const Run& r) {
  std::vector<std::string> keys;
  for (const auto& v : r.list("credential-key")) {
    std::string k = trimSpace(v);
    if (!k.empty()) keys.push_back(std::move(k));
  }
  return keys;
}

// The stored tool of that name on the server, or nothing when there is none.
std::optional<LooseObject> mcpFindTool(Run& r, const std::string& server, const std::string& tool) {
  std::vector<json::Raw> tools;
  try {
    tools = r.client().ListJSON(mcpPath(r, {server, "tools"}), "tools");
  } catch (const Error& e) {
    throw wrapError("reading the current tools on " + server +
                        " (needed to keep the fields you did not pass): ",
                    e);
  }
  for (const auto& t : tools) {
    LooseObject o(t);
    if (o.str("name") == tool) return o;
  }
  return std::nullopt;
}

// ---- Servers -------------------------------------------------------------------

const Columns kServerColumns = {
    col::plain("NAME", "name"),
    col::fn("STATE",
            [](const LooseObject& o) {
              std::string s = o.str("state");
              return s.empty() ? std::string("pending") : s;
            }),
    col::fn("EXPOSE",
            [](const LooseObject& o) {
              std::string s = o.str("expose");
              return s.empty() ? std::string("internal") : s;
            }),
    col::text("VISIBILITY", "visibility"),
    col::integer("TOOLS", "tool_count"),
    col::text("URL", "url"),
};

void runList(Run& r) {
  auto items = r.client().ListJSON(mcpPath(r, {}), "mcpservers");
  r.printRows(items, "no mcp servers", kServerColumns);
}

void runGet(Run& r) {
  auto raw = r.client().GetJSON(mcpPath(r, {r.arg(0)}));
  r.printObject(mcpUnwrapServer(raw));
}

void runCreate(Run& r) {
  auto body = json::RecordBuilder()
                  .always("name", r.arg(0))
                  .always("expose", r.boolean("expose") ? "apps" : "")
                  .build();
  auto raw = r.client().PostJSON(mcpPath(r, {}), body);
  r.printObject(mcpUnwrapServer(raw));
}

void runDelete(Run& r) {
  r.client().Delete(mcpPath(r, {r.arg(0)}));
  r.line("deleted " + r.arg(0));
}

// ---- Tools ---------------------------------------------------------------------

const Columns kToolColumns = {
    col::plain("NAME", "name"),
    col::fn("HANDLER", [](const LooseObject& o) { return mcpHandlerCell(o.str("handler")); }),
    col::fn("DESCRIPTION",
            [](const LooseObject& o) { return mcpOneLine(o.str("description"), 60); }),
};

void runToolsList(Run& r) {
  auto items = r.client().ListJSON(mcpPath(r, {r.arg(0), "tools"}), "tools");
  r.printRows(items, "no tools published on this server", kToolColumns);
}

void runToolsSet(Run& r) {
  const std::string& server = r.arg(0);
  const std::string& tool = r.arg(1);
  std::string handler = readTextArg(r.str("handler"), "handler");
  if (trimSpace(handler).empty()) {
    throw Error(
        "--handler resolved to an empty handler: it must be the tool's Python source (a "
        "complete @orvane.tool module)");
  }
  std::optional<std::string> schema = mcpResolveSchema(r);
  r.projectId();  // the project is resolved only once the input holds
  // The route first: a name it cannot hold is refused before the stored tool is read.
  const std::string path = mcpPath(r, {server, "tools", tool});

  std::string description = trimSpace(r.str("description"));
  std::optional<json::Raw> schemaRaw;
  if (schema) schemaRaw = json::Raw{*schema};
  std::vector<std::string> keys = mcpCredentialKeyValues(r);

  // A field whose flag is absent keeps its stored value; a flag given empty clears it.
  bool descGiven = r.changed("description");
  bool schemaGiven = r.changed("schema") || r.changed("schema-file");
  bool keysGiven = r.changed("credential-key");
  if (!(descGiven && schemaGiven && keysGiven)) {
    if (auto stored = mcpFindTool(r, server, tool)) {
      if (!descGiven) description = stored->str("description");
      if (!schemaGiven) {
        const json::Raw* s = stored->find("schema");
        schemaRaw = s ? std::optional<json::Raw>(*s) : std::nullopt;
      }
      if (!keysGiven) keys = stored->strings("credential_keys");
    }
  }

  json::RecordBuilder body;
  body.always("handler", handler);
  body.omitEmpty("description", description);
  if (schemaRaw) body.omitEmpty("schema", *schemaRaw);
  body.omitEmpty("credentialKeys", json::Value::strings(keys));
  auto raw = r.client().PutJSON(path, body.build());
  r.printObject(raw);
}

void runToolsDelete(Run& r) {
  r.client().Delete(mcpPath(r, {r.arg(0), "tools", r.arg(1)}));
  r.line("deleted tool " + r.arg(1) + " from " + r.arg(0) +
         "; the server is rebuilding without it");
}

// ---- Versions ------------------------------------------------------------------

const Columns kVersionColumns = {
    col::integer("VERSION", "version"), col::yesNo("CURRENT", "current"),
    col::yesNo("YANKED", "yanked"),     col::integer("TOOLS", "tool_count"),
    col::text("CREATED", "created_at"),
};

void runVersions(Run& r) {
  auto items = r.client().ListJSON(mcpPath(r, {r.arg(0), "versions"}), "versions");
  r.printRows(items, "no versions yet (publish a tool to build one)", kVersionColumns);
}

void mcpVersionMethodRun(Run& r, const std::string& verb) {
  std::string n = mcpParseVersion(r.arg(1));
  std::string path = mcpPath(r, {r.arg(0), "versions", n}) + ":" + verb;
  r.printObject(r.client().PostJSON(path));
}

}  // namespace

void registerMcp(cli::Command& root) {
  auto& mcp =
      group(root, "mcp", "Manage MCP servers - hosted tool servers for agents and MCP clients",
            "Manage a project's hosted MCP servers: scale-to-zero tool servers that agents and\n"
            "outside MCP clients attach to.\n"
            "\n"
            "A server starts empty. Publishing a tool builds a new immutable version of the\n"
            "whole server from its current tool set; the versions can be listed, rolled back\n"
            "to, yanked and unyanked. Tool handlers are your own Python source, sent unchanged.\n"
            "\n"
            "These commands talk to the main API, found in this order: --api, then $VYR_API,\n"
            "then the address saved with 'quorvel config set-api', else the built-in one.",
            scope::projectPath());
  declare(mcp, {.use = "list",
                .shortHelp = "List MCP servers in the project",
                .args = cli::ArgRule::none(),
                .run = runList});
  declare(mcp, {.use = "get <name>",
                .shortHelp = "Show one MCP server",
                .args = cli::ArgRule::exactly(1),
                .run = runGet});
  declare(
      mcp,
      {.use = "create <name>",
       .shortHelp = "Create an empty MCP server",
       .args = cli::ArgRule::exactly(1),
       .run = runCreate,
       .longHelp = "Create an empty MCP server; publish tools on it with 'quorvel mcp tools set'.\n"
                   "\n"
                   "A new server is internal: reachable from inside the platform, not from the\n"
                   "internet. --expose publishes it on the apps domain instead. Its endpoint\n"
                   "authenticates callers either way.",
       .flags = [](cli::FlagSet& f) {
         f.addBool("expose", 0, false,
                   "publish the server on the apps domain (default: internal to the "
                   "platform)");
       }});
  declare(mcp, {.use = "delete <name>",
                .shortHelp = "Delete an MCP server and everything it has published",
                .args = cli::ArgRule::exactly(1),
                .run = runDelete,
                .longHelp = "Delete an MCP server: the running server is torn down and its tools\n"
                            "and version history are removed."});

  auto& tools = group(mcp, "tools", "Publish, list and remove a server's tools",
                      "Publish, list and remove the tools of an MCP server.\n"
                      "\n"
                      "Every publish or removal rebuilds the server from its whole current tool\n"
                      "set and rolls it onto a new immutable version.");
  declare(tools, {.use = "list <server>",
                  .shortHelp = "List the tools published on a server",
                  .args = cli::ArgRule::exactly(1),
                  .run = runToolsList});
  declare(
      tools,
      {.use = "set <server> <tool>",
       .shortHelp = "Publish (create or replace) a tool on a server",
       .args = cli::ArgRule::exactly(2),
       .run = runToolsSet,
       .longHelp = "Publish a tool on a server, creating it or replacing the one of that name.\n"
                   "\n"
                   "The server is rebuilt from its whole current tool set and rolled onto a new\n"
                   "immutable version (a pinned image digest and the tool set it was built from).\n"
                   "The answer is a build id; follow the state with 'quorvel mcp get <server>'.\n"
                   "\n"
                   "A field you do not pass keeps the tool's current value. Clearing is explicit:\n"
                   "--description \"\", --credential-key= or --schema '{}'.",
       .flags = [](cli::FlagSet& f) {
         f.addString("handler", 0, "",
                     "the tool's Python source: a literal string, @file, or - for stdin "
                     "(required)")
             .required = true;
         f.addString("description", 0, "",
                     "one line describing the tool, shown to MCP clients in tools/list");
         f.addString("schema", 0, "",
                     "optional: an explicit JSON parameter schema for the catalog, inline. The "
                     "platform infers the schema clients see from your handler's signature and "
                     "docstring at build time, so leave this unset unless you need to pin one");
         f.addString("schema-file", 0, "",
                     "optional: path to a file holding an explicit JSON parameter schema for the "
                     "catalog. The platform infers the schema clients see from your handler, so "
                     "leave this unset unless you need to pin one");
         f.addStringList("credential-key", 0,
                         "secret key the tool may fetch at call time (repeatable; unset keeps "
                         "the tool's current keys)");
       }});
  declare(tools, {.use = "delete <server> <tool>",
                  .shortHelp = "Remove a tool from a server",
                  .args = cli::ArgRule::exactly(2),
                  .run = runToolsDelete,
                  .longHelp = "Remove a tool from a server. The server is rebuilt without it and\n"
                              "rolled onto a new version."});

  declare(mcp, {.use = "versions <server>",
                .shortHelp = "List a server's build history",
                .args = cli::ArgRule::exactly(1),
                .run = runVersions});
  declare(mcp,
          {.use = "rollback <server> <version>",
           .shortHelp = "Re-point a server at an earlier version",
           .args = cli::ArgRule::exactly(2),
           .run = [](Run& r) { mcpVersionMethodRun(r, "rollback"); },
           .longHelp = "Re-point a server at an earlier version: its pinned image is redeployed\n"
                       "without a rebuild. A yanked version is refused."});
  declare(mcp, {.use = "yank <server> <version>",
                .shortHelp = "Retire a version so it cannot be rolled back to",
                .args = cli::ArgRule::exactly(2),
                .run = [](Run& r) { mcpVersionMethodRun(r, "yank"); },
                .longHelp = "Retire a version: it stays in the history but is refused as a\n"
                            "rollback target until unyanked. The running version cannot be\n"
                            "yanked."});
  declare(mcp, {.use = "unyank <server> <version>",
                .shortHelp = "Restore a yanked version as a rollback target",
                .args = cli::ArgRule::exactly(2),
                .run = [](Run& r) { mcpVersionMethodRun(r, "unyank"); }});
}

}  // namespace quorvel::cmd
