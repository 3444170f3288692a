// Agent memory (the policy, and the facts remembered per end user) and the
// agent-wide knowledge store.
#include "cmd/agents/agents_memory.h"

#include <cmath>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/decode.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cli/command.h"
#include "cmd/agents/agent_data.h"
#include "cmd/agents/agents.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "json/value.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

// One query value: trimmed, then escaped (a space becomes "+").
std::string queryEscape(const std::string& text) { return api::queryEscape(trimSpace(text)); }

// An answer read as a generic object (a JSON null reads as an empty one);
// anything else is an error naming `type`. The strict decoder checks the
// shape; the generic tree keeps the members the views print by name.
nlohmann::json genericObject(const json::Raw& raw, const char* type) {
  // The strict pass runs first with no member handlers, so it only checks the shape and throws
  // with `type` in its message before the bytes are parsed a second time as a generic tree.
  api::decode::object(raw, type, {});
  nlohmann::json v = json::parseGeneric(raw.bytes);
  // Any non-object result of the generic parse, such as a JSON null, becomes an empty object, so
  // callers can look members up without checking the type first.
  return v.is_object() ? v : nlohmann::json::object();
}

// A missing key comes back as a JSON null, so callers see an absent member and an explicit null
// the same way and test the type (is_number, is_boolean, is_string) before reading it.
nlohmann::json member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nlohmann::json() : *it;
}

// Rows for the keys present with a non-null value, in the order given.
void presentRows(std::vector<AgentsKV>& rows, const nlohmann::json& obj,
                 std::initializer_list<const char*> keys) {
  // Keys are walked in the order of the list, not the order in the answer; a missing or null key
  // adds no row, so the number of rows varies from one answer to the next.
  for (const char* key : keys) {
    auto it = obj.find(key);
    if (it != obj.end() && !it->is_null()) rows.push_back({key, agentsScalar(*it)});
  }
}

// The stored policy as label/value rows: the effective mode first, then
// each stored setting that is present. Throws when the answer cannot be read.
void agentsRenderMemoryPolicy(std::ostream& w, const json::Raw& raw) {
  // `memory` stays empty when the answer has no "memory" member, and `mode` and `source` stay
  // empty strings when "effective" or its members are absent.
  json::Raw memory;
  std::string mode, source;
  api::decode::object(
      raw, "agentsMemoryPolicy",
      {{"memory", [&](const json::Raw& v, const std::string&) { memory = v; }},
       {"effective", [&](const json::Raw& v, const std::string&) {
          // The effective policy is decoded strictly in place, so a mode or source that is not a
          // string throws with its location rather than printing.
          api::decode::object(
              v, "agentsEffectivePolicy",
              {{"mode", [&](const json::Raw& m,
                            const std::string& where) { mode = api::decode::toString(m, where); }},
               {"source", [&](const json::Raw& s, const std::string& where) {
                  source = api::decode::toString(s, where);
                }}});
        }}});
  // An absent stored policy is shown as no settings rather than an error; a present one that is
  // not an object throws naming agentsMemorySettings.
  nlohmann::json stored =
      memory.empty() ? nlohmann::json::object() : genericObject(memory, "agentsMemorySettings");
  std::vector<AgentsKV> rows;
  // Only the exact source "legacy_default" adds the note: a mode of "off" is then printed as "off
  // (no policy stored: ...)"; any other source leaves the mode bare.
  if (source == "legacy_default") {
    mode +=
        " (no policy stored: the default for an agent deployed before memory policies "
        "existed)";
  }
  // The mode row is always added and always first, even when the answer carried no mode and the
  // value is empty.
  rows.push_back({"mode", mode});
  presentRows(
      rows, stored,
      {"inject", "ttl_seconds", "exclude_sensitive", "topics", "instructions", "knowledge"});
  agentsPrintKV(w, rows);
}

// The facts of a listing as a table (ID, CREATED in UTC, AUTHOR, SOURCE,
// STATE, FACT cut to 160 characters), or the empty sentence. Throws when
// the answer cannot be read.
void agentsRenderFacts(std::ostream& w, const json::Raw& raw, const std::string& emptySentence) {
  // Each element is read with genericObject, so one element that is neither an object nor null
  // aborts the whole listing with an error.
  std::vector<nlohmann::json> facts;
  api::decode::object(raw, "agentsFactList",
                      {{"facts", [&](const json::Raw& v, const std::string& where) {
                          for (const auto& f : api::decode::toArray(v, where)) {
                            facts.push_back(genericObject(f, "agentsFact"));
                          }
                        }}});
  // A missing or empty "facts" array prints only the sentence, with no header row.
  if (facts.empty()) {
    w << emptySentence << '\n';
    return;
  }
  // The header is the first row of the same writer, so its columns are aligned with the data;
  // nothing is complete until flush at the end.
  output::TabWriter tw(w);
  tw.row({"ID", "CREATED", "AUTHOR", "SOURCE", "STATE", "FACT"});
  for (const auto& f : facts) {
    std::string created = "-";
    nlohmann::json at = member(f, "created_at");
    // Past the range of a time the cell stays "-" rather than overflow.
    if (at.is_number() && at.get<double>() > 0 && at.get<double>() < 1e15) {
      // The fractional part is dropped: a created_at of 12.9 is formatted as second 12, and the
      // cell shows only minutes.
      auto secs = static_cast<std::time_t>(std::trunc(at.get<double>()));
      std::tm tm{};
      char buf[64];
      // gmtime_r gives UTC; if it fails or strftime writes nothing, the cell keeps "-".
      if (::gmtime_r(&secs, &tm) != nullptr &&
          std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) > 0) {
        created = buf;
      }
    }
    nlohmann::json valid = member(f, "valid"), pending = member(f, "pending"),
                   kind = member(f, "kind");
    // A fact with no "valid" member counts as valid. An explicit false wins over pending, so
    // valid=false with pending=true shows "invalidated"; non-boolean values are ignored.
    std::string state = "valid";
    if (valid.is_boolean() && !valid.get<bool>()) {
      state = "invalidated";
    } else if (pending.is_boolean() && pending.get<bool>()) {
      state = "pending";
    }
    // A legacy kind replaces whatever state was chosen above, including "invalidated".
    if (kind.is_string() && kind.get<std::string>() == "legacy") state = "legacy transcript";
    std::string text = agentsScalar(member(f, "text"));
    // Newlines become spaces so that each fact stays on one table row.
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    if (codePointCount(text) > 160) {
      // Cut at the start of the 158th code point.
      size_t points = 0, i = 0;
      for (; i < text.size(); i++) {
        // Only bytes that start a UTF-8 sequence are counted. When the count reaches 157 before
        // its increment, the loop stops at the 158th code point's first byte, so no multi-byte
        // character is split. A 200-character ASCII text keeps its first 157 characters plus
        // "...", which is 160 in all.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && points++ == 157) break;
      }
      text = text.substr(0, i) + "...";
    }
    tw.row({agentsScalar(member(f, "id")), created, agentsScalar(member(f, "author")),
            agentsScalar(member(f, "source_kind")), state, text});
  }
  tw.flush();
}

// The one-line outcome of a write (remember, knowledge add). Throws when
// the answer cannot be read.
void agentsRenderWriteResult(std::ostream& w, const json::Raw& raw) {
  // The counts start at 0, so a count that is not read leaves 0 and takes part in the choice below
  // as zero.
  int64_t added = 0, updated = 0, invalidated = 0;
  using api::decode::intField;
  api::decode::object(raw, "agentsWriteResult",
                      {intField("added", added), intField("updated", updated),
                       intField("invalidated", invalidated)});
  // Any addition or update prints all three counts. Otherwise an answer with no invalidation means
  // nothing was kept, and one with invalidations only is reported as forgotten: added 0, updated
  // 0, invalidated 2 prints "forgotten: 2 invalidated".
  if (added > 0 || updated > 0) {
    w << strf("remembered: %lld added, %lld updated, %lld invalidated\n",
              static_cast<long long>(added), static_cast<long long>(updated),
              static_cast<long long>(invalidated));
  } else if (invalidated < 1) {
    w << "nothing stored: it was already remembered, or it contained something that must not "
         "be kept\n";
  } else {
    w << strf("forgotten: %lld invalidated\n", static_cast<long long>(invalidated));
  }
}

// Every command in this file takes the agent name as its first positional argument.
const std::string& agentName(const Run& r) { return r.arg(0); }

// The run function that posts to a fact's action path (the fact id joined
// with `suffix`, e.g. ":confirm", as one segment) and prints
// "<word> fact <id>".
RunFn agentsMemoryFactMethod(const std::string& suffix, const std::string& word) {
  // suffix and word are captured by value because the returned function runs long after this call
  // has returned.
  return [suffix, word](Run& r) {
    const std::string& id = r.arg(1);
    // The suffix would hide an empty id from the escaper and post to "memory/:confirm".
    api::refuseEmptyName(id);
    // The post has no body; the id plus suffix, for example "abc:invalidate", forms the last path
    // segment.
    auto raw = r.client().PostJSON(agentDataAgentPath(agentName(r), {"memory", id + suffix}));
    // The text view prints only the verb and the id and ignores the content of the answer.
    r.print(json::Value(raw), [&](std::ostream& w) { w << word << " fact " << id << "\n"; });
  };
}

// `deleted` of an erase answer; a missing count or an answer that cannot be
// read counts as 0.
int64_t deletedCount(const json::Raw& raw) {
  // Any Error while decoding, such as a non-object answer or a non-integer "deleted", resets the
  // count to 0 so the confirmation line is still printed; other exception types still propagate.
  int64_t n = 0;
  try {
    api::decode::object(raw, "agentsEraseResult",
                        {{"deleted", [&](const json::Raw& v, const std::string& where) {
                            n = api::decode::toInt(v, where);
                          }}});
  } catch (const Error&) {
    n = 0;
  }
  return n;
}

// A value made only of blanks counts as missing; `why` is appended to the message to say why the
// flag matters.
void requireUser(const Run& r, const char* why) {
  if (trimSpace(r.str("user")).empty()) throw Error(std::string("--user is required: ") + why);
}

// ---- Memory policy -----------------------------------------------------------

void runMemoryGet(Run& r) {
  // Reads the stored policy; compare runMemoryStatus, which asks the running agent.
  auto raw = r.client().GetJSON(agentDataAgentPath(agentName(r), {"memory", "policy"}));
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderMemoryPolicy(w, raw); });
}

void runMemoryStatus(Run& r) {
  auto raw = r.client().GetJSON(agentDataAgentPath(agentName(r), {"memory", "status"}));
  r.print(json::Value(raw), [&](std::ostream& w) {
    // The status answer is read only when the text view is drawn; an unreadable answer throws
    // there.
    nlohmann::json status = genericObject(raw, "agentsMemoryStatus");
    std::vector<AgentsKV> rows;
    presentRows(rows, status,
                {"mode", "inject", "ttl_seconds", "exclude_sensitive", "topics",
                 "knowledge_enabled", "collection", "knowledge_collection", "legacy_points"});
    agentsPrintKV(w, rows);
  });
}

void runMemorySet(Run& r) {
  // Only flags given on the command line go into the body, so the PATCH leaves every other setting
  // alone, and an explicit --ttl 0 is still sent.
  json::MapBuilder body;
  if (r.changed("mode")) body.set("mode", r.str("mode"));
  if (r.changed("inject")) body.set("inject", r.str("inject"));
  if (r.changed("ttl")) body.set("ttl_seconds", r.integer("ttl"));
  if (r.changed("exclude-sensitive")) {
    body.set("exclude_sensitive", agentsOnOff("exclude-sensitive", r.str("exclude-sensitive")));
  }
  // Pieces are trimmed and blank ones dropped: " a, ,b" sends ["a","b"], while "," or "" sends
  // null instead of an empty array.
  if (r.changed("topics")) {
    std::vector<json::Value> topics;
    for (const auto& piece : splitString(r.str("topics"), ',')) {
      std::string t = trimSpace(piece);
      if (!t.empty()) topics.emplace_back(t);
    }
    body.set("topics", topics.empty() ? json::Value() : json::Value::array(std::move(topics)));
  }
  if (r.changed("instructions")) body.set("instructions", r.str("instructions"));
  if (r.changed("knowledge")) body.set("knowledge", agentsOnOff("knowledge", r.str("knowledge")));
  // The check comes after every flag has been read and before any request is sent.
  if (body.empty()) {
    throw Error(
        "nothing to change: pass at least one of --mode, --inject, --ttl, --exclude-sensitive, "
        "--topics, --instructions, --knowledge");
  }
  auto raw =
      r.client().PatchJSON(agentDataAgentPath(agentName(r), {"memory", "policy"}), body.build());
  r.print(json::Value(raw), [&](std::ostream& w) {
    agentsRenderMemoryPolicy(w, raw);
    w << "a new revision is rolling; the running agent serves the new policy once it is ready\n";
  });
}

// ---- Remembered facts ----------------------------------------------------------

void runMemoryList(Run& r) {
  requireUser(r, "memory is per user");
  // The user is trimmed and escaped, include_invalid is always sent as true or false, and the
  // limit is passed as given, with no range check.
  std::string path = agentDataAgentPath(agentName(r), {"memory"}) +
                     "?user_id=" + queryEscape(r.str("user")) +
                     "&include_invalid=" + (r.boolean("include-invalid") ? "true" : "false") +
                     "&limit=" + std::to_string(r.integer("limit"));
  auto raw = r.client().GetJSON(path);
  r.print(json::Value(raw), [&](std::ostream& w) {
    agentsRenderFacts(w, raw, "no facts are remembered about this user");
  });
}

void runMemoryRemember(Run& r) {
  // The fact text is the second positional argument and is sent unchanged; the user id goes into
  // the body as given, since only the required check trims it.
  requireUser(r, "a fact belongs to one user");
  auto body = json::MapBuilder().set("user_id", r.str("user")).set("text", r.arg(1)).build();
  auto raw = r.client().PostJSON(agentDataAgentPath(agentName(r), {"memory"}), body);
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderWriteResult(w, raw); });
}

void runMemoryForget(Run& r) {
  requireUser(r, "erasure is per user");
  const std::string& user = r.str("user");
  // The user check runs first, so a missing --user is reported before the missing --yes; without
  // --yes nothing is sent.
  if (!r.boolean("yes")) {
    throw Error("this erases every fact remembered about " + goQuote(user) + " for " +
                agentName(r) + " and cannot be undone; re-run with --yes");
  }
  auto raw = r.client().DeleteJSON(agentDataAgentPath(agentName(r), {"memory"}) +
                                   "?user_id=" + queryEscape(user));
  r.print(json::Value(raw), [&](std::ostream& w) {
    // The count comes from deletedCount, so an unreadable answer still prints "forgot 0 fact(s)".
    w << "forgot " << deletedCount(raw) << " fact(s) about " << user << "\n";
  });
}

void runMemoryDelete(Run& r) {
  // The fact id goes into the path as its own segment, and the answer body is not read.
  r.client().Delete(agentDataAgentPath(agentName(r), {"memory", r.arg(1)}));
  r.line("deleted fact " + r.arg(1));
}

void runMemoryReindex(Run& r) {
  // drop_legacy is always sent, false unless --drop-legacy is given.
  auto body = json::MapBuilder().set("drop_legacy", r.boolean("drop-legacy")).build();
  auto raw = r.client().PostJSON(agentDataAgentPath(agentName(r), {"memory:reindex"}), body);
  r.print(json::Value(raw), [&](std::ostream& w) {
    nlohmann::json result = genericObject(raw, "agentsReindexResult");
    std::vector<AgentsKV> rows;
    // Unlike presentRows, every one of the five keys gets a row, even when the answer lacks it.
    for (const char* key : {"scanned", "distilled", "facts", "unattributed", "dropped"}) {
      rows.push_back({key, agentsScalar(member(result, key))});
    }
    agentsPrintKV(w, rows);
  });
}

// ---- Knowledge ------------------------------------------------------------------

std::string knowledgePath(const Run& r) { return agentDataAgentPath(agentName(r), {"knowledge"}); }

void runKnowledgeList(Run& r) {
  // Only the limit is sent; the knowledge store has no per-user filter.
  auto raw = r.client().GetJSON(knowledgePath(r) + "?limit=" + std::to_string(r.integer("limit")));
  r.print(json::Value(raw),
          [&](std::ostream& w) { agentsRenderFacts(w, raw, "the knowledge store is empty"); });
}

void runKnowledgeSearch(Run& r) {
  // The query is the second positional argument, trimmed and escaped; no limit is sent.
  auto raw = r.client().GetJSON(knowledgePath(r) + "?query=" + queryEscape(r.arg(1)));
  r.print(json::Value(raw), [&](std::ostream& w) {
    std::vector<std::string> results;
    api::decode::object(raw, "agentsSearchResult",
                        {{"results", [&](const json::Raw& v, const std::string& where) {
                            // Each result must be a string, or the view throws; results are
                            // numbered from 1 in the order the service returns them.
                            for (const auto& item : api::decode::toArray(v, where)) {
                              results.push_back(api::decode::toString(item, where));
                            }
                          }}});
    if (results.empty()) {
      w << "nothing relevant in the knowledge store\n";
      return;
    }
    for (size_t i = 0; i < results.size(); i++) w << (i + 1) << ". " << results[i] << "\n";
  });
}

void runKnowledgeAdd(Run& r) {
  // distil is the inverse of --verbatim, so by default it is true.
  auto body =
      json::MapBuilder().set("text", r.arg(1)).set("distil", !r.boolean("verbatim")).build();
  auto raw = r.client().PostJSON(knowledgePath(r), body);
  r.print(json::Value(raw), [&](std::ostream& w) { agentsRenderWriteResult(w, raw); });
}

void runKnowledgeDelete(Run& r) {
  r.client().Delete(agentDataAgentPath(agentName(r), {"knowledge", r.arg(1)}));
  r.line("deleted knowledge fact " + r.arg(1));
}

void runKnowledgeClear(Run& r) {
  // The confirmation check comes before any request, so without --yes the store is left as it is.
  if (!r.boolean("yes")) {
    throw Error("this removes every knowledge fact of " + agentName(r) +
                " and cannot be undone; re-run with --yes");
  }
  auto raw = r.client().DeleteJSON(knowledgePath(r));
  r.print(json::Value(raw),
          [&](std::ostream& w) { w << "cleared " << deletedCount(raw) << " knowledge fact(s)\n"; });
}

// list, remember and forget share this flag; its empty default lets requireUser catch a missing
// one.
void userFlag(cli::FlagSet& f) {
  f.addString("user", 0, "", "the end user the facts belong to (required)");
}

void registerMemory(cli::Command& agents) {
  auto& memory =
      group(agents, "memory",
            "Read and set an agent's memory policy, and see or correct what it remembers",
            "An agent can remember short facts about each of its end users, each fact with\n"
            "its origin. The memory mode is one of:\n"
            "  off       nothing is remembered (the default for a new agent)\n"
            "  auto      facts are distilled from every conversation after the reply\n"
            "  explicit  facts are written only on request: by the model's remember tool,\n"
            "            by 'agents memory remember', or by 'memorize'\n"
            "\n"
            "A policy change rolls a new revision of the agent. 'memory get' shows the\n"
            "stored policy; 'memory status' asks the running agent what it serves.");
  declare(memory, {.use = "get <agent>",
                   .shortHelp = "Show an agent's stored memory policy",
                   .args = cli::ArgRule::exactly(1),
                   .run = runMemoryGet});
  declare(
      memory,
      {.use = "status <agent>",
       .shortHelp = "Show the memory policy the running agent is serving, and what its store holds",
       .args = cli::ArgRule::exactly(1),
       .run = runMemoryStatus,
       .longHelp = "Ask the running agent for the memory policy it serves: its mode, the\n"
                   "collection it writes to, and how many memories from before facts existed\n"
                   "still wait for 'agents memory reindex'."});
  // Every flag here defaults to empty or zero, and runMemorySet reads only the flags that were
  // given, so these defaults are never sent.
  declare(memory,
          {.use = "set <agent>",
           .shortHelp = "Change an agent's memory policy (rolls a new revision)",
           .args = cli::ArgRule::exactly(1),
           .run = runMemorySet,
           .longHelp = "Change an agent's memory policy. Every flag changes one setting and the\n"
                       "others keep their values (sensitive categories are excluded by default).\n"
                       "The change rolls a new revision of the agent.",
           .flags = [](cli::FlagSet& f) {
             f.addString("mode", 0, "", "off | auto | explicit");
             f.addString("inject", 0, "", "none | profile");
             // A --ttl given as 0 is sent as 0, which the help calls never expiring.
             f.addInt("ttl", 0, 0, "seconds a fact lives (0 = never expires)");
             f.addString("exclude-sensitive", 0, "",
                         "on | off: keep sensitive categories out of memory");
             f.addString("topics", 0, "", "comma-separated categories to extract");
             f.addString("instructions", 0, "", "extra guidance for the extractor");
             f.addString("knowledge", 0, "", "on | off: the agent-wide Knowledge store");
           }});
  declare(memory, {.use = "list <agent>",
                   .shortHelp = "Show the facts an agent remembers about one user",
                   .args = cli::ArgRule::exactly(1),
                   .run = runMemoryList,
                   .longHelp = "Show the facts an agent remembers about one user. An invalidated\n"
                               "fact is kept but never served; --include-invalid shows it too.",
                   .flags = [](cli::FlagSet& f) {
                     userFlag(f);
                     f.addBool("include-invalid", 0, false,
                               "also show facts marked no longer true");
                     // The default limit of 200 is sent on every listing.
                     f.addInt("limit", 0, 200, "maximum facts to show");
                   }});
  declare(memory,
          {.use = "remember <agent> <fact>",
           .shortHelp = "Add one fact about a user to the agent's memory, as written",
           .args = cli::ArgRule::exactly(2),
           .run = runMemoryRemember,
           .longHelp = "Store one fact about a user as written, attributed to the operator. It is\n"
                       "reconciled with what is already remembered: the same fact twice is stored\n"
                       "once.",
           .flags = userFlag});
  declare(memory,
          {.use = "forget <agent>",
           .shortHelp = "Erase everything the agent remembers about one user",
           .args = cli::ArgRule::exactly(1),
           .run = runMemoryForget,
           .longHelp = "Erase every fact about the user, invalidated and pending ones included,\n"
                       "whatever the mode. This cannot be undone.",
           .flags = [](cli::FlagSet& f) {
             userFlag(f);
             f.addBool("yes", 0, false, "confirm the erasure");
           }});
  declare(memory, {.use = "delete <agent> <fact-id>",
                   .shortHelp = "Remove one remembered fact",
                   .args = cli::ArgRule::exactly(2),
                   .run = runMemoryDelete});
  // invalidate and confirm share one run function and differ only in the path suffix and the
  // printed verb.
  declare(memory,
          {.use = "invalidate <agent> <fact-id>",
           .shortHelp = "Mark one remembered fact as no longer true (kept, but never served)",
           .args = cli::ArgRule::exactly(2),
           .run = agentsMemoryFactMethod(":invalidate", "invalidated")});
  declare(memory,
          {.use = "confirm <agent> <fact-id>",
           .shortHelp = "Believe a pending fact (one distilled from a tool result or a document)",
           .args = cli::ArgRule::exactly(2),
           .run = agentsMemoryFactMethod(":confirm", "confirmed")});
  // The result view always prints all five counters.
  declare(memory,
          {.use = "reindex <agent>",
           .shortHelp = "Distil memories written before facts existed into facts",
           .args = cli::ArgRule::exactly(1),
           .run = runMemoryReindex,
           .longHelp = "Distil each old whole-transcript memory into facts under its own user.\n"
                       "The old transcript point is removed with --drop-legacy, else marked and\n"
                       "kept; memories with no recorded user are left alone.",
           .flags = [](cli::FlagSet& f) {
             f.addBool("drop-legacy", 0, false, "remove each transcript point once distilled");
           }});
}

// The knowledge group sits beside memory under the same agents group.
void registerKnowledge(cli::Command& agents) {
  auto& knowledge = group(
      agents, "knowledge", "Manage an agent's shared knowledge: facts every user should be told",
      "The knowledge store is agent-wide: written only by operators, never by\n"
      "conversations. Switch it on with 'agents memory set <agent> --knowledge on'.");
  declare(knowledge,
          {.use = "list <agent>",
           .shortHelp = "Show the agent's knowledge facts",
           .args = cli::ArgRule::exactly(1),
           .run = runKnowledgeList,
           .flags = [](cli::FlagSet& f) { f.addInt("limit", 0, 200, "maximum facts to show"); }});
  declare(knowledge,
          {.use = "search <agent> <query>",
           .shortHelp = "Search the agent's knowledge the way its search_knowledge tool does",
           .args = cli::ArgRule::exactly(2),
           .run = runKnowledgeSearch});
  declare(knowledge,
          {.use = "add <agent> <text>",
           .shortHelp = "Add operator text to the agent's knowledge",
           .args = cli::ArgRule::exactly(2),
           .run = runKnowledgeAdd,
           .longHelp = "Add operator text to the agent's knowledge. By default the agent's own\n"
                       "model distils it into one or more short facts; with --verbatim it is\n"
                       "stored as one fact exactly as written.",
           .flags = [](cli::FlagSet& f) {
             f.addBool("verbatim", 0, false, "store the text as one fact, exactly as written");
           }});
  declare(knowledge, {.use = "delete <agent> <fact-id>",
                      .shortHelp = "Remove one knowledge fact",
                      .args = cli::ArgRule::exactly(2),
                      .run = runKnowledgeDelete});
  declare(knowledge, {.use = "clear <agent>",
                      .shortHelp = "Empty the agent's knowledge store",
                      .args = cli::ArgRule::exactly(1),
                      .run = runKnowledgeClear,
                      .flags = [](cli::FlagSet& f) {
                        f.addBool("yes", 0, false, "confirm emptying the store");
                      }});
}

}  // namespace

void registerAgentsMemory(cli::Command& root) {
  // Both groups attach to the shared group, so this works whatever order the families are
  // registered in.
  auto& agents = agentsGroup(root);
  registerMemory(agents);
  registerKnowledge(agents);
}

}  // namespace quorvel::cmd
