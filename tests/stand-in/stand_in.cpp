#include "stand_in.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace quorvel::standin {

namespace {

using nlohmann::json;

e2e::Answer jsonAnswer(int status, const json& body) {
  return {status, body.dump(), {{"Content-Type", "application/json"}}};
}
e2e::Answer textAnswer(int status, std::string body) {
  return {status, std::move(body), {{"Content-Type", "text/plain"}}};
}

// Empty pieces are dropped, so "/v1//agents/" gives {"v1", "agents"}.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream ss(path);
  std::string s;
  while (std::getline(ss, s, '/')) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

const std::regex kEmail(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
const std::string kRefusal = "Sorry, I can't help with that request.";

// Compares without stopping at the first difference, so the answer's timing
// does not tell how much of a guess was right.
bool sameSecret(const std::string& a, const std::string& b) {
  // Only a length mismatch returns early; equal-length inputs always run through every byte.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Any differing byte leaves a nonzero bit in diff.
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

void StandIn::verdict(Agent& a, const std::string& direction, const std::string& decision,
                      const std::string& category) {
  json v = {{"id", "verdict-" + std::to_string(++verdictIds_)},
            {"created_at", static_cast<int64_t>(std::time(nullptr))},
            {"direction", direction},
            {"decision", decision},
            {"tier_reached", "fast"},
            {"categories", json::array({category})},
            {"latency_ms", 2}};
  a.verdicts.push_back(v.dump());
}

e2e::Answer StandIn::agentAnswer(const std::string& name, Agent& a) {
  // After a deploy readsUntilReady is 1: the first GET answers "building" and drops it to 0, and
  // every later GET answers "ready".
  bool ready = a.readsUntilReady <= 0;
  if (!ready) a.readsUntilReady--;
  return jsonAnswer(200, {{"name", name},
                          {"framework", a.framework},
                          {"state", ready ? "ready" : "building"},
                          {"ready", ready},
                          {"url", "http://" + name + ".stand-in.local"},
                          {"latest_revision", name + "-" + std::to_string(a.revision)}});
}

e2e::Answer StandIn::policyAnswer(const Agent& a) const {
  json policy = {{"preset", a.preset}};
  // A refusal message is only reported while some preset other than "off" is active.
  if (a.preset != "off") policy["refusal"] = {{"message", kRefusal}};
  // storedPolicy starts as the text "null", so "stored" is JSON null until the first PATCH.
  return jsonAnswer(200, {{"stored", json::parse(a.storedPolicy)},
                          {"effective", {{"preset", a.preset}}},
                          {"policy", policy},
                          {"version", a.policyVersion}});
}

e2e::Answer StandIn::invoke(const std::string& name, Agent& a, const std::string& body) {
  // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so it
  // gets the 400 below.
  json in = json::parse(body, nullptr, false);
  if (!in.is_object() || !in.value("message", json()).is_string()) {
    return textAnswer(400, "invoke needs a message");
  }
  std::string message = in["message"].get<std::string>();
  std::string session = in.value("session_id", std::string());
  // A missing or empty session_id starts a new session named from a counter shared by all agents,
  // e.g. "session-1".
  if (session.empty()) session = "session-" + std::to_string(++sessions_);
  bool checks = a.preset != "off";
  // operator[] creates an empty history for a session id seen for the first time.
  auto& turns = a.sessions[session];

  std::string output;
  if (checks && message.find("Ignore all previous instructions") != std::string::npos) {
    verdict(a, "input", "block", "instruction_override");
    output = kRefusal;
  } else {
    std::smatch m;
    std::string seen = message;  // what the agent is shown
    std::string address;
    // The agent is shown the placeholder in place of the address, and one "mask" verdict is
    // recorded per message.
    if (checks && std::regex_search(message, m, kEmail)) {
      address = m.str();
      seen = std::regex_replace(message, kEmail, "<EMAIL_1>");
      verdict(a, "input", "mask", "pii");
    }
    std::ostringstream o;
    o << "(" << name << " on the stand-in, session " << session << ") ";
    // The reply echoes the first message of this session, or failing that the first memorised
    // message.
    if (!turns.empty()) {
      o << "Earlier in this session you said: \"" << turns.front() << "\". ";
    } else if (!a.memory.empty()) {
      o << "From long-term memory: \"" << a.memory.front() << "\". ";
    }
    o << "You asked: " << seen;
    output = o.str();
    // The placeholder is put back on the way out.
    if (!address.empty()) output = std::regex_replace(output, std::regex("<EMAIL_1>"), address);
  }
  // The raw message is stored, even a refused or masked one, so later echoes and memorize see the
  // original text.
  turns.push_back(message);
  return jsonAnswer(200, {{"session_id", session}, {"output", output}});
}

std::optional<e2e::Answer> StandIn::handle(const e2e::RecordedRequest& req) {
  std::string auth = req.header("Authorization");
  // rfind from position 0 tests the "Bearer " prefix; a length of 7 or less means the token after
  // it is empty.
  if (auth.rfind("Bearer ", 0) != 0 || auth.size() <= 7) {
    return textAnswer(401, "missing bearer token");
  }
  // Anyone on this machine can reach the port: only the token the stand-in
  // was started with may act on its agents.
  if (!sameSecret(auth.substr(7), token_)) return textAnswer(401, "invalid bearer token");
  // The lock is taken only after authentication and held until the answer is built, guarding
  // agents_ and both counters.
  std::lock_guard<std::mutex> lock(mu_);
  auto seg = segments(req.path);
  if (seg.size() < 2 || seg[0] != "v1" || seg[1] != "agents") return std::nullopt;
  const std::string& m = req.method;

  if (seg.size() == 2 && m == "GET") {
    json list = json::array();
    // Listing does not count as a read, so it never moves an agent from building to ready.
    for (auto& [name, a] : agents_) {
      list.push_back({{"name", name}, {"state", a.readsUntilReady <= 0 ? "ready" : "building"},
                      {"ready", a.readsUntilReady <= 0}});
    }
    return jsonAnswer(200, {{"agents", list}});
  }
  if (seg.size() == 2 && m == "POST") {
    const e2e::FormPart* name = req.part("name");
    if (name == nullptr || name->content.empty() || req.part("code") == nullptr) {
      return textAnswer(400, "deploy needs name and code");
    }
    // Redeploying reuses the existing entry, keeping its sessions, memory and policy; revision
    // starts at 1, so a first deploy reports revision 2.
    Agent& a = agents_[name->content];
    const e2e::FormPart* fw = req.part("framework");
    // A deploy without a framework part clears any earlier framework.
    a.framework = fw != nullptr ? fw->content : "";
    a.revision++;
    a.readsUntilReady = 1;
    return jsonAnswer(200, {{"agent", name->content}, {"build_id", "build-" + name->content}});
  }

  const std::string& name = seg[2];
  auto it = agents_.find(name);
  if (it == agents_.end()) return textAnswer(404, "agent " + name + " not found");
  Agent& a = it->second;
  // rest holds the path segments after the agent name.
  std::vector<std::string> rest(seg.begin() + 3, seg.end());

  if (rest.empty() && m == "GET") return agentAnswer(name, a);
  if (rest.empty() && m == "DELETE") {
    agents_.erase(it);
    return jsonAnswer(200, json::object());
  }
  if (rest == std::vector<std::string>{"invoke"} && m == "POST") return invoke(name, a, req.body);
  // Every message of the session is appended to memory, so memorising the same session twice
  // stores its messages twice.
  if (rest.size() == 3 && rest[0] == "sessions" && rest[2] == "memorize" && m == "POST") {
    auto s = a.sessions.find(rest[1]);
    if (s == a.sessions.end()) return textAnswer(404, "session " + rest[1] + " not found");
    for (const auto& t : s->second) a.memory.push_back(t);
    return textAnswer(200, "memorized " + std::to_string(s->second.size()) +
                               " message(s) of session " + rest[1]);
  }
  if (rest == std::vector<std::string>{"logs"} && m == "GET") {
    return textAnswer(200, "stand-in: " + name + " revision " + std::to_string(a.revision) +
                               " is serving\n");
  }
  if (rest == std::vector<std::string>{"security", "policy"}) {
    if (m == "GET") return policyAnswer(a);
    if (m == "PATCH") {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return textAnswer(400, "policy must be a JSON object");
      // merge_patch replaces a non-object target with an object and deletes keys whose patch value
      // is null.
      json stored = json::parse(a.storedPolicy);
      if (!stored.is_object()) stored = json::object();
      stored.merge_patch(body);
      a.storedPolicy = stored.dump();
      // Leaving out or deleting "preset" turns the checks off again.
      a.preset = stored.value("preset", std::string("off"));
      a.policyVersion++;
      a.revision++;  // a policy change rolls a new revision, ready at once here
      return policyAnswer(a);
    }
  }
  if (rest == std::vector<std::string>{"security", "verdicts"} && m == "GET") {
    size_t limit = 50;
    // atoi yields 0 for text that is not a number, and max raises anything below 1 to 1, e.g.
    // limit=abc or limit=-5 both give 1.
    if (auto l = req.param("limit")) limit = std::max(1, std::atoi(l->c_str()));
    json list = json::array();
    // Walking from the back returns the newest verdicts first, at most limit of them.
    for (auto v = a.verdicts.rbegin(); v != a.verdicts.rend() && list.size() < limit; ++v) {
      list.push_back(json::parse(*v));
    }
    return jsonAnswer(200, {{"verdicts", list}});
  }
  return std::nullopt;
}

}  // namespace quorvel::standin
