/*
 * Turns the API's JSON into the typed records and turns them back into output values. Small field
 * builders bind each JSON key to a member, and each fromJSON passes its list to decode::object;
 * each toValue names its keys through RecordBuilder, with always or omitEmpty per key. List pages
 * accept an object carrying next_page_token or a bare array, and agent lists may also nest inside
 * agents objects, which decodeAgentList walks with an explicit stack. Publish bodies are written
 * straight into a string by a RecordWriter rather than built as a value tree.
 */
#include "api/types.h"

#include "api/decode.h"
#include "base/errors.h"

namespace quorvel::api {

namespace {

using decode::Field;
using json::Raw;
using json::RecordBuilder;
using json::Value;

// Each builder binds a key to a destination held by reference, so the destination must outlive the
// decode::object call that uses it.
Field str(const char* key, std::string& dst) {
  return {key, [&dst](const Raw& v, const std::string& w) { dst = decode::toString(v, w); }};
}
Field boolean(const char* key, bool& dst) {
  return {key, [&dst](const Raw& v, const std::string& w) { dst = decode::toBool(v, w); }};
}
Field integer(const char* key, int64_t& dst) {
  return {key, [&dst](const Raw& v, const std::string& w) { dst = decode::toInt(v, w); }};
}
Field raw(const char* key, Raw& dst) {
  return {key, [&dst](const Raw& v, const std::string&) { dst = v; }};
}
// dst is cleared first, so a repeated key replaces rather than appends; absent, when given,
// records whether the value was JSON null, which LogHistory uses to tell null from an empty array.
template <class T>
Field list(const char* key, std::vector<T>& dst, bool* absent = nullptr) {
  return {key, [&dst, absent](const Raw& v, const std::string& w) {
            dst.clear();
            for (const auto& item : decode::toArray(v, w)) dst.push_back(T::fromJSON(item));
            if (absent != nullptr) *absent = decode::isNull(v);
          }};
}

// Items are turned into values one by one and passed with the column names that order their
// output.
template <class T>
Value recordList(const std::vector<T>& items, const std::vector<std::string>& columns) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item.toValue());
  return Value::array(std::move(out), columns);
}

}  // namespace

// ---- Agent ----------------------------------------------------------------

std::string Agent::DisplayURL() const { return external_url.empty() ? "private" : external_url; }

Value Agent::toValue() const {
  RecordBuilder b;
  // The record's keys and their order come from writeMembers.
  writeMembers(b);
  return b.build();
}

// Resets every member that fromJSON fills; a member added to Agent must be added here too.
void Agent::clear() {
  for (std::string* s : {&name, &framework, &state, &url, &public_url, &external_url, &image,
                         &message, &created_at, &updated_at, &kind, &runtime}) {
    s->clear();
  }
  ready = false;
}

Agent Agent::fromJSON(const Raw& r) {
  Agent a;
  decode::object(r, "Agent",
                 {str("name", a.name), str("framework", a.framework), str("state", a.state),
                  boolean("ready", a.ready), str("url", a.url), str("public_url", a.public_url),
                  str("external_url", a.external_url), str("image", a.image),
                  str("message", a.message), str("created_at", a.created_at),
                  str("updated_at", a.updated_at), str("kind", a.kind), str("runtime", a.runtime)});
  return a;
}

// Built once on first use; this is the column order agentsToValue passes to recordList.
const std::vector<std::string>& agentColumns() {
  static const std::vector<std::string> cols = {
      "name",  "framework", "state",      "ready",      "url",  "public_url", "external_url",
      "image", "message",   "created_at", "updated_at", "kind", "runtime"};
  return cols;
}

namespace {

// The bare-list form of an AgentList; false when the value is not one.
bool bareAgentList(const Raw& r, AgentList& out) {
  // On failure out may be partly filled; decodeAgentList overwrites value before it is ever
  // returned.
  try {
    out.clear();
    for (const auto& item : decode::toArray(r, "AgentList")) out.push_back(Agent::fromJSON(item));
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

AgentList decodeAgentList(const Raw& r) {
  // Not a bare list: the object form, whose error is the one reported. Its
  // `agents` member is itself an AgentList, so the form nests as deep as the
  // JSON does; each level is a frame on an explicit stack, so no depth of
  // nesting can exhaust the call stack. A frame holds the level's `agents`
  // members still to read (a later one replaces the list of an earlier one).
  struct Frame {
    std::vector<Raw> members;
    size_t next = 0;
    AgentList out;
  };
  // Worked case: {"agents":{"agents":[a]}} opens two frames; the inner member is a bare list, so
  // [a] becomes the inner frame's out, which on its pop becomes the outer frame's out and is
  // returned.
  std::vector<Frame> stack;
  AgentList value;
  // Reads a value into `value`, or opens its frame when it is the object form.
  auto start = [&](const Raw& v) {
    if (bareAgentList(v, value)) return true;
    // When the value is neither form, the error thrown by decode::object here is what the caller
    // sees.
    Frame f;
    decode::object(
        v, "AgentList",
        {{"agents", [&f](const Raw& m, const std::string&) { f.members.push_back(m); }}});
    stack.push_back(std::move(f));
    return false;
  };
  if (start(r)) return value;
  for (;;) {
    // top is taken afresh each pass because start may push a frame and move the stack's storage.
    Frame& top = stack.back();
    if (top.next == top.members.size()) {
      value = std::move(top.out);
      stack.pop_back();
      if (stack.empty()) return value;
      // A finished level becomes the result of the level above, replacing any list it held.
      stack.back().out = std::move(value);
      continue;
    }
    Raw member = std::move(top.members[top.next++]);
    if (start(member)) stack.back().out = std::move(value);
  }
}

Value agentsToValue(const AgentList& agents) {
  // An empty list gives a default Value rather than an empty array.
  if (agents.empty()) return Value();
  return recordList(agents, agentColumns());
}

agentListPage agentListPage::fromJSON(const Raw& r) {
  // The object form is tried first; on any Error the whole value is read as an agent list, whose
  // error is then the one thrown, and next_page_token stays empty.
  try {
    agentListPage p;
    decode::object(
        r, "agentListPage",
        {{"agents", [&p](const Raw& v, const std::string&) { p.agents = decodeAgentList(v); }},
         str("next_page_token", p.next_page_token)});
    return p;
  } catch (const Error&) {
  }
  agentListPage p;
  p.agents = decodeAgentList(r);
  return p;
}

// ---- Project --------------------------------------------------------------

Value Project::toValue() const {
  return RecordBuilder()
      .always("id", id)
      .omitEmpty("org_id", org_id)
      .always("slug", slug)
      .always("name", name)
      .omitEmpty("short", short_)
      .omitEmpty("namespace", namespace_)
      .omitEmpty("your_role", your_role)
      .omitEmpty("your_metadata_role", your_metadata_role)
      .omitEmpty("created_at", created_at)
      .build();
}

Project Project::fromJSON(const Raw& r) {
  Project p;
  decode::object(
      r, "Project",
      {str("id", p.id), str("org_id", p.org_id), str("slug", p.slug), str("name", p.name),
       str("short", p.short_), str("namespace", p.namespace_), str("your_role", p.your_role),
       str("your_metadata_role", p.your_metadata_role), str("created_at", p.created_at)});
  return p;
}

const std::vector<std::string>& projectColumns() {
  static const std::vector<std::string> cols = {
      "id",        "org_id",    "slug",      "name",
      "short",     "namespace", "your_role", "your_metadata_role",
      "created_at"};
  return cols;
}

Value projectsToValue(const std::vector<Project>& projects) {
  if (projects.empty()) return Value();
  return recordList(projects, projectColumns());
}

projectListPage projectListPage::fromJSON(const Raw& r) {
  // Same fallback as agentListPage, but the bare form here is only a plain array of projects.
  try {
    projectListPage p;
    decode::object(r, "projectListPage",
                   {list("projects", p.projects), str("next_page_token", p.next_page_token)});
    return p;
  } catch (const Error&) {
  }
  projectListPage p;
  for (const auto& item : decode::toArray(r, "[]Project"))
    p.projects.push_back(Project::fromJSON(item));
  return p;
}

// ---- Invocation -----------------------------------------------------------

Value InvokeRequest::toValue() const {
  return RecordBuilder()
      .omitEmpty("session_id", session_id)
      .always("message", message)
      .omitEmpty("memorize", memorize)
      .build();
}

Value ToolCall::toValue() const {
  return RecordBuilder()
      .always("name", name)
      .omitEmpty("summary", summary)
      .omitEmpty("args", args)
      .omitEmpty("result", result)
      .build();
}

ToolCall ToolCall::fromJSON(const Raw& r) {
  ToolCall t;
  // args and result are kept as raw JSON, not parsed further.
  decode::object(r, "ToolCall",
                 {str("name", t.name), str("summary", t.summary), raw("args", t.args),
                  raw("result", t.result)});
  return t;
}

Value InvokeResponse::toValue() const {
  return RecordBuilder()
      .always("session_id", session_id)
      .always("output", output)
      .omitEmpty("reasoning", reasoning)
      .omitEmpty("tool_calls", recordList(tool_calls, {"name", "summary", "args", "result"}))
      .build();
}

InvokeResponse InvokeResponse::fromJSON(const Raw& r) {
  InvokeResponse x;
  decode::object(r, "InvokeResponse",
                 {str("session_id", x.session_id), str("output", x.output),
                  str("reasoning", x.reasoning), list("tool_calls", x.tool_calls)});
  return x;
}

// ---- Logs -----------------------------------------------------------------

Value LogHistoryEntry::toValue() const {
  return RecordBuilder()
      .always("ts", ts)
      .omitEmpty("revision", revision)
      .omitEmpty("pod", pod)
      .omitEmpty("stream", stream)
      .always("message", message)
      .build();
}

LogHistoryEntry LogHistoryEntry::fromJSON(const Raw& r) {
  LogHistoryEntry e;
  decode::object(r, "LogHistoryEntry",
                 {str("ts", e.ts), str("revision", e.revision), str("pod", e.pod),
                  str("stream", e.stream), str("message", e.message)});
  return e;
}

Value LogHistory::toValue() const {
  // lines becomes null in the output only when linesAbsent is set and no line was read; otherwise
  // it is an array, even an empty one.
  Value linesValue = linesAbsent && lines.empty()
                         ? Value()
                         : recordList(lines, {"ts", "revision", "pod", "stream", "message"});
  return RecordBuilder()
      .always("agent", agent)
      .always("lines", linesValue)
      .always("count", count)
      .omitEmpty("note", note)
      .build();
}

LogHistory LogHistory::fromJSON(const Raw& r) {
  LogHistory h;
  decode::object(r, "LogHistory",
                 {str("agent", h.agent), list("lines", h.lines, &h.linesAbsent),
                  integer("count", h.count), str("note", h.note)});
  return h;
}

// ---- Deploy, pub/sub, identity --------------------------------------------

Value DeployAccepted::toValue() const {
  return RecordBuilder().always("agent", agent).always("build_id", build_id).build();
}

DeployAccepted DeployAccepted::fromJSON(const Raw& r) {
  DeployAccepted d;
  decode::object(r, "DeployAccepted", {str("agent", d.agent), str("build_id", d.build_id)});
  return d;
}

Value PublishMessage::toValue() const {
  std::vector<std::pair<std::string, std::string>> attrs(attributes.begin(), attributes.end());
  return RecordBuilder()
      .omitEmpty("data", data)
      .omitEmpty("text", text)
      .omitEmpty("attributes", Value::stringMap(attrs))
      .omitEmpty("key", key)
      .build();
}

Value PublishRequest::toValue() const {
  return RecordBuilder()
      .always("messages", recordList(messages, {"data", "text", "attributes", "key"}))
      .build();
}

// Example estimate: one message with 80 bytes of data and attribute "a":"b" reserves 16 + 80 + 10
// + 48 + 8 = 162 bytes.
std::string publishRequestBody(const std::vector<PublishMessage>& messages) {
  // Room for the texts, the JSON around them and the escapes of ordinary
  // text (line feeds, quotes) with an eighth to spare, so the body is not
  // moved while it is written; room never written costs no memory.
  size_t size = 16;
  for (const auto& m : messages) {
    size_t texts = m.data.size() + m.text.size() + m.key.size();
    size += texts + texts / 8 + 48;
    for (const auto& [k, v] : m.attributes) size += k.size() + v.size() + 6;
  }
  std::string out;
  out.reserve(size);
  out += "{\"messages\":[";
  for (size_t i = 0; i < messages.size(); i++) {
    const PublishMessage& m = messages[i];
    if (i > 0) out += ',';
    // The attribute map is copied into pairs, the form Value::stringMap takes.
    std::vector<std::pair<std::string, std::string>> attrs(m.attributes.begin(),
                                                           m.attributes.end());
    // The writer appends the record directly to out; finish closes it before the next comma.
    json::RecordWriter w(out, -1);
    w.omitEmpty("data", std::string_view(m.data))
        .omitEmpty("text", std::string_view(m.text))
        .omitEmptyValue("attributes", Value::stringMap(attrs))
        .omitEmpty("key", std::string_view(m.key));
    w.finish();
  }
  out += "]}\n";
  return out;
}

// Builds a one-message publish body whose text is written through a callback in pieces; attributes
// is called only after the text field has been handed to the writer.
std::string publishBodyInPieces(
    const std::function<void(json::QuotedWriter&)>& text,
    const std::function<std::map<std::string, std::string>()>& attributes) {
  std::string out = "{\"messages\":[";
  json::RecordWriter w(out, -1);
  w.omitEmptyPieces("text", text);
  auto attrs = attributes();
  w.omitEmptyValue("attributes", Value::stringMap({attrs.begin(), attrs.end()}));
  w.finish();
  out += "]}\n";
  return out;
}

Value PullRequest::toValue() const {
  return RecordBuilder()
      .omitEmpty("max_messages", max_messages)
      .omitEmpty("timeout_ms", timeout_ms)
      .omitEmpty("auto_ack", auto_ack)
      .build();
}

Value AckRequest::toValue() const {
  // ack_ids is always written, as an empty array when there are none.
  std::vector<Value> ids(ack_ids.begin(), ack_ids.end());
  return RecordBuilder().always("ack_ids", Value::array(std::move(ids))).build();
}

Value Identity::toValue() const {
  return RecordBuilder()
      .always("email", email)
      .always("role", role)
      .always("must_change_password", must_change_password)
      .build();
}

Identity Identity::fromJSON(const Raw& r) {
  Identity i;
  decode::object(r, "Identity",
                 {str("email", i.email), str("role", i.role),
                  boolean("must_change_password", i.must_change_password)});
  return i;
}

}  // namespace quorvel::api
