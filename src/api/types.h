#pragma once
// The records the API client shares with the command families: their JSON
// form for printing (toValue, members in declaration order, some left out
// when empty) and their lenient decoders (unknown keys ignored, missing keys
// left empty, a member of the wrong type is an error).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvel::api {

/// A deployed agent or function as the main service returns it.
struct Agent {
  std::string name;
  std::string framework;
  std::string state;
  bool ready = false;
  std::string url;
  std::string public_url;
  std::string external_url;
  std::string image;
  std::string message;
  std::string created_at;
  std::string updated_at;
  std::string kind;
  std::string runtime;

  /// `external_url`, or "private" when that is empty.
  std::string DisplayURL() const;
  /// `public_url`: where a private agent would serve once published.
  std::string CanonicalURL() const { return public_url; }
  json::Value toValue() const;
  static Agent fromJSON(const json::Raw& raw);
  /// Empties every field, keeping the texts' storage for the next record.
  void clear();

  /// Hands the JSON members, in declaration order, to a record writer
  /// (json::RecordBuilder or json::RecordWriter): the one definition of the
  /// record's JSON form.
  template <class Writer>
  void writeMembers(Writer& w) const {
    w.always("name", name);
    w.omitEmpty("framework", framework);
    w.always("state", state);
    w.always("ready", ready);
    w.omitEmpty("url", url);
    w.omitEmpty("public_url", public_url);
    w.omitEmpty("external_url", external_url);
    w.omitEmpty("image", image);
    w.omitEmpty("message", message);
    w.omitEmpty("created_at", created_at);
    w.omitEmpty("updated_at", updated_at);
    w.omitEmpty("kind", kind);
    w.omitEmpty("runtime", runtime);
  }
};

/// The column names of an Agent record, for the header of an empty table.
const std::vector<std::string>& agentColumns();

/// A list of agents read from a bare array or from an object whose `agents`
/// member is such a list (tried in that order; when both fail, the object
/// form's error is thrown).
using AgentList = std::vector<Agent>;
AgentList decodeAgentList(const json::Raw& raw);
/// The JSON form of the agents that ListAgents returns: null when there are
/// none (an absent list), else the list of records.
json::Value agentsToValue(const AgentList& agents);

/// One page of the agent list.
struct agentListPage {
  AgentList agents;
  std::string next_page_token;
  /// The object form first; otherwise the whole answer as an AgentList, no token.
  static agentListPage fromJSON(const json::Raw& raw);
  /// Decodes an answer body into `page` with the result and the errors of
  /// fromJSON(json::firstValue(body)), in one pass over the body, reusing
  /// the page's records: a walk over many pages allocates next to nothing.
  static void read(std::string_view body, agentListPage& page);
  /// Guesses the token of a body without decoding its agents, so the next
  /// page can be asked for while this one is read: true, with `token` set,
  /// where the body's top-level object ends with, or begins with, a
  /// `next_page_token` member (in any letter case) holding a non-empty text,
  /// or else has exactly one such member. On a valid body in which the key
  /// appears once that is the token read gives; the caller compares the two.
  static bool peekToken(std::string_view body, std::string& token);
};

/// A project as the main service lists it.
struct Project {
  std::string id;
  std::string org_id;
  std::string slug;
  std::string name;
  std::string short_;      // JSON key "short"
  std::string namespace_;  // JSON key "namespace"
  std::string your_role;
  std::string your_metadata_role;
  std::string created_at;

  json::Value toValue() const;
  static Project fromJSON(const json::Raw& raw);
};
const std::vector<std::string>& projectColumns();
/// The JSON form of the projects that ListProjects returns: null when none.
json::Value projectsToValue(const std::vector<Project>& projects);

struct projectListPage {
  std::vector<Project> projects;
  std::string next_page_token;
  /// The object form first; otherwise a bare array of projects, no token.
  static projectListPage fromJSON(const json::Raw& raw);
};

struct InvokeRequest {
  std::string session_id;
  std::string message;
  bool memorize = false;
  json::Value toValue() const;
};

/// One tool call of an agent's reply; args and result are kept as sent.
struct ToolCall {
  std::string name;
  std::string summary;
  json::Raw args;
  json::Raw result;
  json::Value toValue() const;
  static ToolCall fromJSON(const json::Raw& raw);
};

struct InvokeResponse {
  std::string session_id;
  std::string output;
  std::string reasoning;
  std::vector<ToolCall> tool_calls;
  json::Value toValue() const;
  static InvokeResponse fromJSON(const json::Raw& raw);
};

struct LogHistoryEntry {
  std::string ts;
  std::string revision;
  std::string pod;
  std::string stream;
  std::string message;
  json::Value toValue() const;
  static LogHistoryEntry fromJSON(const json::Raw& raw);
};

struct LogHistory {
  std::string agent;
  std::vector<LogHistoryEntry> lines;
  /// Whether the service sent no list at all (missing or null): the JSON form then has null.
  bool linesAbsent = true;
  int64_t count = 0;
  std::string note;
  json::Value toValue() const;
  static LogHistory fromJSON(const json::Raw& raw);
};

struct DeployAccepted {
  std::string agent;
  std::string build_id;
  json::Value toValue() const;
  static DeployAccepted fromJSON(const json::Raw& raw);
};

struct PublishMessage {
  std::string data;
  std::string text;
  std::map<std::string, std::string> attributes;
  std::string key;
  json::Value toValue() const;
};

struct PublishRequest {
  std::vector<PublishMessage> messages;
  json::Value toValue() const;
};

/// The request body of a publish: the compact JSON of PublishRequest's
/// toValue() and a line feed, written straight from the messages into one
/// text with room made for it up front. A message can be tens of megabytes,
/// and the value tree would copy it on the way.
std::string publishRequestBody(const std::vector<PublishMessage>& messages);
/// publishRequestBody of one message with a text and attributes, the text
/// written in pieces by `text` as it is read (it makes the room, see
/// json::QuotedWriter::expect), the attributes asked of `attributes` once the
/// text is in: a large message is never held twice.
std::string publishBodyInPieces(
    const std::function<void(json::QuotedWriter&)>& text,
    const std::function<std::map<std::string, std::string>()>& attributes);

/// All members are left out at zero, so a default pull sends {}.
struct PullRequest {
  int64_t max_messages = 0;
  int64_t timeout_ms = 0;
  bool auto_ack = false;
  json::Value toValue() const;
};

struct AckRequest {
  std::vector<std::string> ack_ids;
  json::Value toValue() const;
};

/// The signed-in account as /v1/auth/me returns it.
struct Identity {
  std::string email;
  std::string role;
  bool must_change_password = false;
  json::Value toValue() const;
  static Identity fromJSON(const json::Raw& raw);
};

}  // namespace quorvel::api
