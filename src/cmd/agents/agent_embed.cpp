// `agents embed`: the agent's embeddable chat widget.
#include <iterator>
#include <map>
#include <ostream>
#include <string>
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

// Every embed command uses this one resource path, with the agent name escaped as a single
// segment.
std::string embedPath(const Run& r) { return agentDataAgentPath(agentName(r), {"embed"}); }

// Prints the reply as received, with no decoding of its fields.
void runEmbedGet(Run& r) { r.printObject(r.client().GetJSON(embedPath(r))); }

// The widget fields a write carries, in the order they are sent.
const char* const kEmbedTextFields[] = {"title",        "subtitle",      "greeting",
                                        "accent_color", "launcher_text", "position"};

void runEmbedEnable(Run& r) {
  api::Client& client = r.client();
  const std::string path = embedPath(r);
  json::Raw current = client.GetJSON(path);

  // The service replaces the whole configuration, so what is sent back is
  // what was read. A configuration misread would drop the origin allow-list,
  // and an empty list admits any origin: a reply that cannot be decoded stops
  // the command before anything is written.
  std::vector<std::string> origins;
  std::map<std::string, std::string> texts;
  // Each known key gets a handler. enabled and embed_key are only type-checked and then dropped:
  // the write always sends enabled=true, and the key is never sent back.
  std::vector<api::decode::Field> fields = {
      {"enabled", [](const json::Raw& v, const std::string& w) { api::decode::toBool(v, w); }},
      {"embed_key", [](const json::Raw& v, const std::string& w) { api::decode::toString(v, w); }},
      {"allowed_origins", [&](const json::Raw& v, const std::string& w) {
         // Starts from an empty list each time the handler runs, so only one reply value is kept.
         origins.clear();
         for (const auto& o : api::decode::toArray(v, w)) {
           origins.push_back(api::decode::toString(o, w));
         }
       }}};
  for (const char* key : kEmbedTextFields) {
    // key is captured by value, so each handler stores under its own field name even after the
    // loop moves on.
    fields.push_back({key, [&texts, key](const json::Raw& v, const std::string& w) {
                        texts[key] = api::decode::toString(v, w);
                      }});
  }
  try {
    api::decode::object(current, "agentDataEmbedConfig", fields);
  } catch (const Error& e) {
    throw wrapError("decoding the current widget configuration: ", e);
  }

  // A named --allow-origin replaces the whole read list; it is not merged with it.
  if (r.changed("allow-origin")) origins = r.list("allow-origin");
  // Parallel to kEmbedTextFields: entry i of one names entry i of the other (accent-color sets
  // accent_color). The two arrays must keep the same length and order, or a flag would write the
  // wrong field.
  const char* const flags[] = {"title",        "subtitle",      "greeting",
                               "accent-color", "launcher-text", "position"};
  for (size_t i = 0; i < std::size(flags); i++) {
    // Only named flags overwrite a field. An empty value is stored too, and omitEmpty below then
    // leaves that field out, which removes it.
    if (r.changed(flags[i])) texts[kEmbedTextFields[i]] = r.str(flags[i]);
  }

  json::RecordBuilder body;
  // Always true, so running enable on a widget that is already on simply rewrites its settings.
  body.always("enabled", true);
  // An empty origin list is left out of the body entirely.
  body.omitEmpty("allowed_origins", json::Value::strings(origins));
  for (const char* key : kEmbedTextFields) body.omitEmpty(key, texts[key]);
  r.printObject(client.PutJSON(path, body.build()));
}

void runEmbedDisable(Run& r) {
  // Removes the whole configuration, key included, so a later enable gets a new key.
  r.client().Delete(embedPath(r));
  r.line("removed the chat widget from agent " + agentName(r));
}

void runEmbedRotateKey(Run& r) {
  // Posted with no body. The new key is read from the reply, which is printed as JSON or as the
  // two-line text notice.
  auto raw = r.client().PostJSON(embedPath(r) + "/rotate-key");
  r.print(json::Value(raw), [&](std::ostream& w) {
    w << "new embed key: " << decodeSummary(raw).str("embed_key") << "\n";
    w << "update the widget snippet on every page that embeds " << agentName(r)
      << " - the previous key no longer works\n";
  });
}

}  // namespace

// Attaches the embed group and its four commands. Each command takes exactly the agent name as its
// argument.
void agent_data::registerEmbed(cli::Command& agents) {
  auto& embed =
      group(agents, "embed", "Manage the agent's embeddable chat widget",
            "Manage the agent's embeddable chat widget. Enabling it mints a public embed\n"
            "key (an identifier, not a secret). The origin allowlist is the widget's access\n"
            "control: an empty list means any origin. Every write replaces the whole\n"
            "configuration; disabling removes it, key included, so enabling again mints a\n"
            "new key.");
  declare(embed, {.use = "get <name>",
                  .shortHelp = "Show the agent's widget configuration",
                  .args = cli::ArgRule::exactly(1),
                  .run = runEmbedGet});
  declare(embed,
          {.use = "enable <name>",
           .shortHelp = "Turn the widget on and set how it looks",
           .args = cli::ArgRule::exactly(1),
           .run = runEmbedEnable,
           .longHelp = "Turn the widget on and set how it looks. The current configuration is\n"
                       "read first and sent back with only the named settings changed; an empty\n"
                       "value removes that setting.",
           .flags = [](cli::FlagSet& f) {
             f.addStringList("allow-origin", 0,
                             "origin allowed to embed the widget, e.g. https://shop.example.com "
                             "(repeatable; empty means any origin)");
             f.addString("title", 0, "", "heading shown at the top of the chat window");
             f.addString("subtitle", 0, "", "line under the heading");
             f.addString("greeting", 0, "",
                         "first message the widget shows before the visitor types");
             f.addString("accent-color", 0, "",
                         "widget accent colour as a 6-digit hex value, e.g. #f9743a");
             f.addString("launcher-text", 0, "", "label on the button that opens the widget");
             f.addString("position", 0, "", "corner the widget sits in: right (default) or left");
           }});
  declare(embed, {.use = "disable <name>",
                  .shortHelp = "Remove the widget and stop serving it",
                  .args = cli::ArgRule::exactly(1),
                  .run = runEmbedDisable});
  declare(embed,
          {.use = "rotate-key <name>",
           .shortHelp = "Mint a new embed key for the widget",
           .args = cli::ArgRule::exactly(1),
           .run = runEmbedRotateKey,
           .longHelp = "Mint a new embed key for an existing widget; the previous key stops\n"
                       "working at once."});
}

}  // namespace quorvel::cmd
