// Reading a page of the agent list in one pass, straight from the answer body
// into reused records.
//
// The reader takes the shape the service sends: an object whose `agents` is
// a list of agent objects (or null) and whose `next_page_token` is a text (or
// null) or the nested {"agents": {"agents": [...]}} form, other members
// skipped; or a bare list of agents. Anything else gives it up: a member of
// the wrong type, a field or list given twice (in any letter case: which one
// counts is the general decoder's rule), or JSON that is not valid. The page is then read
// again by the general decoder, agentListPage::fromJSON, whose result or
// error stands. So this reader only ever takes the answers on which the two
// agree, and it never has to reproduce an error message.
#include <cstdint>

#include "api/types.h"
#include "base/errors.h"
#include "json/cursor.h"

namespace quorvel::api {

namespace {

/// Thrown to give a page up to the general decoder.
struct Irregular {};

// Whether a key names a field of the given name regardless of ASCII case
// (field names are lower case).
bool foldEquals(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (size_t i = 0; i < key.size(); i++) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != field[i]) return false;
  }
  return true;
}

constexpr int kReady = 3;
constexpr std::string_view kAgentKeys[] = {
    "name",  "framework", "state",      "ready",      "url",  "public_url", "external_url",
    "image", "message",   "created_at", "updated_at", "kind", "runtime"};
constexpr std::string Agent::*kAgentTexts[] = {
    &Agent::name,       &Agent::framework,    &Agent::state,  nullptr,         &Agent::url,
    &Agent::public_url, &Agent::external_url, &Agent::image,  &Agent::message, &Agent::created_at,
    &Agent::updated_at, &Agent::kind,         &Agent::runtime};

// The field a member names, exactly or else regardless of case; -1 for none.
int agentField(std::string_view key) {
  for (int i = 0; i < static_cast<int>(std::size(kAgentKeys)); i++) {
    if (key == kAgentKeys[i]) return i;
  }
  for (int i = 0; i < static_cast<int>(std::size(kAgentKeys)); i++) {
    if (foldEquals(key, kAgentKeys[i])) return i;
  }
  return -1;
}

// A text field: a string, or null for none.
void readText(json::Cursor& c, std::string& dst) {
  switch (c.peek()) {
    case '"':
      c.readString(dst);
      return;
    case 'n':
      c.readNull();
      dst.clear();
      return;
    default:
      throw Irregular{};
  }
}

// A flag: true, false, or null for false.
void readFlag(json::Cursor& c, bool& dst) {
  switch (c.peek()) {
    case 't':
    case 'f':
      dst = c.readBool();
      return;
    case 'n':
      c.readNull();
      dst = false;
      return;
    default:
      throw Irregular{};
  }
}

// One agent object, or null for an empty record.
void readAgent(json::Cursor& c, Agent& a) {
  a.clear();
  char k = c.peek();
  if (k == 'n') {
    c.readNull();
    return;
  }
  if (k != '{') throw Irregular{};
  uint32_t seen = 0;
  c.readObject([&](std::string_view key) {
    int f = agentField(key);
    if (f < 0) {
      c.skipValue();
      return;
    }
    if (seen & (1u << f)) throw Irregular{};
    seen |= 1u << f;
    if (f == kReady) {
      readFlag(c, a.ready);
    } else {
      readText(c, a.*kAgentTexts[f]);
    }
  });
}

// A list of agents, or null for none; the records already in `agents` are
// filled again, so their texts keep their storage.
void readAgentArray(json::Cursor& c, AgentList& agents) {
  size_t n = 0;
  char k = c.peek();
  if (k == 'n') {
    c.readNull();
  } else if (k == '[') {
    c.readArray([&] {
      if (n == agents.size()) agents.emplace_back();
      readAgent(c, agents[n++]);
    });
  } else {
    throw Irregular{};
  }
  agents.resize(n);
}

// An AgentList: the list itself, or the object form whose `agents` member is
// again an AgentList ({"agents": {"agents": [...]}}). The levels of that form
// are counted rather than recursed into, so no depth exhausts the stack.
void readAgents(json::Cursor& c, AgentList& agents) {
  size_t open = 0;   // objects of the object form entered and not yet closed
  bool list = true;  // every level entered has an `agents` member, so a list follows
  while (list && c.peek() == '{') {
    c.beginObject();
    open++;
    std::string_view key;
    list = false;
    while (!list && c.nextKey(key)) {
      if (foldEquals(key, "agents")) {
        list = true;
      } else {
        c.skipValue();
      }
    }
    if (!list) open--;  // closed without one: this level's list is empty
  }
  if (list) {
    readAgentArray(c, agents);
  } else {
    agents.clear();
  }
  // The rest of each level entered, innermost first.
  for (; open > 0; open--) {
    std::string_view key;
    while (c.nextKey(key)) {
      if (foldEquals(key, "agents")) throw Irregular{};  // a second list at one level
      c.skipValue();
    }
  }
}

void readPage(std::string_view body, agentListPage& page) {
  json::Cursor c(body);
  page.next_page_token.clear();
  switch (c.peek()) {
    case '{':
      break;
    case '[':  // a bare list is one whole page
      readAgentArray(c, page.agents);
      return;
    case 'n':
      c.readNull();
      page.agents.clear();
      return;
    default:
      throw Irregular{};
  }
  bool haveAgents = false, haveToken = false;
  c.readObject([&](std::string_view key) {
    if (foldEquals(key, "agents")) {
      if (haveAgents) throw Irregular{};
      haveAgents = true;
      readAgents(c, page.agents);
    } else if (foldEquals(key, "next_page_token")) {
      if (haveToken) throw Irregular{};
      haveToken = true;
      readText(c, page.next_page_token);
    } else {
      c.skipValue();
    }
  });
  if (!haveAgents) page.agents.clear();
}

}  // namespace

void agentListPage::read(std::string_view body, agentListPage& page) {
  try {
    readPage(body, page);
    return;
  } catch (const Irregular&) {
  } catch (const Error&) {
    // Not valid JSON: the general path reports it as firstValue does.
  }
  page = fromJSON(json::firstValue(body));
}

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The token when the body's last top-level member is `"next_page_token":
// "..."`, read backwards from the end without walking the agents before it.
// In valid JSON the final brace closes the top-level object, so the string
// before it is the value of that object's last member.
bool tokenAtTail(std::string_view body, std::string& token) {
  constexpr std::string_view kKey = "next_page_token";
  size_t i = body.size();
  auto skipSpace = [&] {
    while (i > 0 && isJSONSpace(body[i - 1])) i--;
  };
  auto expect = [&](char c) {
    if (i == 0 || body[i - 1] != c) return false;
    i--;
    return true;
  };
  skipSpace();
  if (!expect('}')) return false;
  skipSpace();
  if (!expect('"')) return false;
  const size_t valueEnd = i + 1;  // just past the closing quote
  // Back to the opening quote: the first one not escaped by an odd run of
  // backslashes.
  for (;;) {
    if (i == 0) return false;
    size_t q = body.rfind('"', i - 1);
    if (q == std::string_view::npos) return false;
    size_t slashes = 0;
    while (slashes < q && body[q - 1 - slashes] == '\\') slashes++;
    i = q;
    if (slashes % 2 == 0) break;
  }
  const size_t valueStart = i;
  skipSpace();
  if (!expect(':')) return false;
  skipSpace();
  if (!expect('"') || i < kKey.size() + 1) return false;
  if (!foldEquals(body.substr(i - kKey.size(), kKey.size()), kKey)) return false;
  i -= kKey.size();
  if (!expect('"')) return false;
  skipSpace();
  if (!expect(',') && !expect('{')) return false;
  try {
    json::Cursor c(body.substr(valueStart, valueEnd - valueStart));
    c.readString(token);
  } catch (const Error&) {
    return false;
  }
  return !token.empty();
}

}  // namespace

bool agentListPage::peekToken(std::string_view body, std::string& token) {
  // A guess, checked by the caller against what the full read finds: the
  // usual layouts (token last or first) are answered without walking the
  // agents; any other is skimmed at the top level only, member values
  // skipped (checked, not decoded), so a `next_page_token` key inside them
  // never counts. A second token member, or one that is not a text, gives
  // up: the decoders' choice there is theirs to make.
  if (tokenAtTail(body, token)) return true;
  try {
    json::Cursor c(body);
    if (c.peek() != '{') return false;
    c.beginObject();
    bool have = false, first = true;
    std::string_view key;
    while (c.nextKey(key)) {
      if (!foldEquals(key, "next_page_token")) {
        c.skipValue();
        first = false;
        continue;
      }
      if (have || c.peek() != '"') return false;
      have = true;
      c.readString(token);
      if (first) return !token.empty();  // token first: the rest is the read's to check
    }
    return have && !token.empty();
  } catch (const Error&) {
    return false;  // not valid JSON: the full read reports it
  }
}

}  // namespace quorvel::api
