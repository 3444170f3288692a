// The point commands of `vectordb`: write, search, browse and delete the
// points of one index. JSON inputs are kept as the bytes the user wrote, so
// ids, vectors, filters and payloads reach the service with their digits.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/errors.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/run.h"
#include "cmd/services/services.h"
#include "cmd/services/vectordb.h"
#include "output/output.h"

namespace quorvel::cmd {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims in place: a points file may be a hundred megabytes.
void trimInPlace(std::string& s) {
  size_t end = s.size();
  while (end > 0 && isBlank(s[end - 1])) --end;
  s.resize(end);
  size_t start = 0;
  while (start < s.size() && isBlank(s[start])) ++start;
  s.erase(0, start);
}

// The steps of vectordbJSONArg after reading: trimmed, not empty, one JSON value.
std::string checkJSONText(const std::string& flag, std::string text) {
  trimInPlace(text);
  if (text.empty()) throw Error("--" + flag + " is empty");
  if (!json::isValid(text)) {
    throw Error("--" + flag + " is not valid JSON (pass a literal, @file, or - for stdin)");
  }
  return text;
}

// A JSON flag value (a literal, @file or - for stdin) read, trimmed of
// surrounding white space and checked to be one JSON value, which comes
// back byte for byte.
std::string vectordbJSONArg(const std::string& flag, const std::string& value) {
  return checkJSONText(flag, readMessageArg(value));
}

// "<index>:<action>": the colon comes after the escaped name.
std::string actionPath(Run& r, const std::string& action) {
  return vectordbIndexesPath(r.projectId(), {r.arg(0)}) + ":" + action;
}

// The byte length of the code point at s[i], or 1 for an invalid byte, as
// codePointCount counts them.
size_t runeLength(std::string_view s, size_t i) {
  char32_t r;
  size_t n = decodeRune(s, i, r);
  return n == 0 ? 1 : n;
}

const Columns kHitColumns = {
    col::fn("ID", [](const LooseObject& o) { return vectordbIDCell(o.find("id")); }),
    col::fn("SCORE", [](const LooseObject& o) { return strf("%.4f", o.number("score")); }),
    col::fn("PAYLOAD", [](const LooseObject& o) { return vectordbCell(o.find("payload"), 60); }),
};

const Columns kScrollColumns = {
    col::fn("ID", [](const LooseObject& o) { return vectordbIDCell(o.find("id")); }),
    col::fn("PAYLOAD", [](const LooseObject& o) { return vectordbCell(o.find("payload"), 80); }),
};

// Whether the JSON writer would give valid JSON back byte for byte: no white
// space outside strings, and none of the bytes it escapes (<, >, & and the
// line and paragraph separators) anywhere. Outside strings valid JSON cannot
// hold those bytes, so looking everywhere is exact.
bool writtenAsIs(std::string_view s) {
  static const auto kOutside = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '"', '<', '>', '&', '\xE2'}) t[c] = true;
    return t;
  }();
  static const auto kInside = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '\\', '<', '>', '&', '\xE2'}) t[c] = true;
    return t;
  }();
  bool inString = false;
  for (size_t i = 0, n = s.size(); i < n; ++i) {
    const auto& stop = inString ? kInside : kOutside;
    while (i < n && !stop[static_cast<unsigned char>(s[i])]) ++i;
    if (i >= n) break;
    char c = s[i];
    if (c == '"') {
      inString = !inString;
    } else if (c == '\\') {
      ++i;  // the escaped byte never ends the string
    } else if (c == '\xE2') {
      if (i + 2 < n && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

void runUpsert(Run& r) {
  const std::string& points = r.str("points");
  if (points.empty()) throw Error("--points is required (a JSON literal, @file, or - for stdin)");
  // Read with room for the wrapping below, so a large file is never copied.
  std::string doc = checkJSONText("points", readMessageArg(points, 16));
  bool bare = doc[0] == '[';
  std::string path = actionPath(r, "upsert");
  if (!writtenAsIs(doc)) {
    json::Value body = json::Value(json::Raw{std::move(doc)});
    if (bare) body = json::MapBuilder().set("points", std::move(body)).build();
    r.printObject(r.client().PostJSON(path, body));
    return;
  }
  // The writer would copy the document unchanged, so the body is the
  // document itself, wrapped in place: a second pass over a large file
  // would cost more than sending it.
  if (bare) {
    doc.insert(0, "{\"points\":");
    doc += '}';
  }
  doc += '\n';
  r.printObject(r.client().PostJSON(path, api::JSONText{std::move(doc)}));
}

void runQuery(Run& r) {
  const std::string& vector = r.str("vector");
  if (vector.empty()) {
    throw Error("--vector is required (a JSON array literal, @file, or - for stdin)");
  }
  json::MapBuilder body;
  body.set("vector", json::Raw{vectordbJSONArg("vector", vector)});
  if (!r.str("filter").empty()) body.set("filter", json::Raw{vectordbJSONArg("filter", r.str("filter"))});
  if (r.changed("top-k")) body.set("top_k", r.integer("top-k"));
  if (r.changed("with-payload")) body.set("with_payload", r.boolean("with-payload"));
  if (r.changed("with-vector")) body.set("with_vector", r.boolean("with-vector"));
  if (r.changed("score-threshold")) body.set("score_threshold", r.invocation().number("score-threshold"));
  if (r.changed("offset")) body.set("offset", r.integer("offset"));
  json::Value v = body.build();
  auto raw = r.client().PostJSON(actionPath(r, "query"), v);
  r.print(json::Value(raw), [&](std::ostream& w) {
    renderColumns(w, decodeSummary(raw).array("results"), "no matches", kHitColumns);
  });
}

void runScroll(Run& r) {
  json::MapBuilder body;
  if (r.changed("limit")) body.set("limit", r.integer("limit"));
  if (!r.str("offset").empty()) body.set("offset", vectordbPointID(r.str("offset")));
  json::Value v = body.build();
  auto raw = r.client().PostJSON(actionPath(r, "scroll"), v);
  r.print(json::Value(raw), [&](std::ostream& w) {
    LooseObject answer = decodeSummary(raw);
    auto points = answer.array("points");
    renderColumns(w, points, "no points", kScrollColumns);
    if (points.empty()) return;
    // A cursor sent as null still says there is more to read.
    if (const json::Raw* next = answer.find("next_offset")) {
      w << "\nmore points: --offset " << vectordbIDCell(next) << "\n";
    }
  });
}

void runDeletePoints(Run& r) {
  const auto& ids = r.list("ids");
  const std::string& filter = r.str("filter");
  if (ids.empty() == filter.empty()) throw Error("pass exactly one of --ids or --filter");
  json::MapBuilder body;
  if (!ids.empty()) {
    std::vector<json::Value> converted;
    converted.reserve(ids.size());
    for (const auto& id : ids) converted.emplace_back(vectordbPointID(id));
    body.set("ids", json::Value::array(std::move(converted)));
  } else {
    body.set("filter", json::Raw{vectordbJSONArg("filter", filter)});
  }
  json::Value v = body.build();
  r.printObject(r.client().PostJSON(actionPath(r, "delete-points"), v));
}

const char* const kUpsertHelp =
    "Write points into a vector index. --points takes either a bare array of points\n"
    "or the whole request object with a \"points\" key, so a file written for the\n"
    "REST interface can be piped in. Each point has an id, a vector and a payload:\n"
    "the id is optional and is an unsigned integer or a UUID string (the service\n"
    "makes a UUID when it is left out), every vector must be exactly as wide as the\n"
    "index (a mismatch is rejected naming the point and both widths), and the\n"
    "payload is a JSON object.";

const char* const kQueryHelp =
    "Search a vector index for the points nearest to --vector. --filter takes an\n"
    "object in the engine's own payload-filter syntax, which can only name payload\n"
    "keys of this index. Payloads come back by default: --with-payload=false drops\n"
    "them and --with-vector adds the stored vectors.";

const char* const kScrollHelp =
    "Browse the points of a vector index in id order, without a query vector. The\n"
    "answer's next_offset is a point id to hand back as --offset for the next page;\n"
    "it is absent once every point has been seen.";

const char* const kDeletePointsHelp =
    "Delete points from a vector index, either by id (--ids) or by a payload filter\n"
    "(--filter): exactly one of the two. The service refuses an empty filter object,\n"
    "which would match every point.";

}  // namespace

json::Raw vectordbPointID(std::string_view text) {
  std::string t = trimSpace(text);
  if (t.empty()) throw Error("a point id cannot be empty; ids are unsigned integers or UUID strings");
  uint64_t v = 0;
  bool number = true;
  for (char c : t) {
    if (c < '0' || c > '9') {
      number = false;
      break;
    }
    auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) {
      number = false;
      break;
    }
    v = v * 10 + d;
  }
  if (number) return json::Raw{std::to_string(v)};
  return json::Raw{json::writeCompact(json::Value(t))};
}

std::string vectordbIDCell(const json::Raw* id) {
  if (id == nullptr) return "-";
  std::string t = trimSpace(id->bytes);
  if (t == "null") return "";
  if (!t.empty() && t[0] == '"' && json::isValid(t)) return json::unquoteString(t);
  return output::orDash(t);
}

std::string vectordbCell(const json::Raw* payload, size_t n) {
  if (payload == nullptr) return "-";
  std::string s = output::compactJSON(payload->bytes);
  if (s.empty() || s == "null") return "-";
  if (codePointCount(s) <= n) return s;
  size_t at = 0;
  for (size_t kept = 0; kept + 1 < n && at < s.size(); ++kept) at += runeLength(s, at);
  return s.substr(0, at) + "\u2026";
}

void registerVectordbPoints(cli::Command& root) {
  auto& g = vectordbGroup(root);
  declare(g, {.use = "upsert <index>",
              .shortHelp = "Write points into a vector index",
              .args = cli::ArgRule::exactly(1),
              .run = runUpsert,
              .longHelp = kUpsertHelp,
              .flags = [](cli::FlagSet& f) {
                f.addString("points", 0, "",
                            "points as JSON - a literal, @file, or - for stdin (an array, or an "
                            "object with a \"points\" key)");
              }});
  declare(g, {.use = "query <index>",
              .shortHelp = "Search a vector index for the nearest points",
              .args = cli::ArgRule::exactly(1),
              .run = runQuery,
              .longHelp = kQueryHelp,
              .flags = [](cli::FlagSet& f) {
                f.addString("vector", 0, "",
                            "query vector as JSON - a literal array, @file, or - for stdin");
                f.addString("filter", 0, "",
                            "payload filter as a JSON object - a literal, @file, or - for stdin");
                f.addInt("top-k", 0, 0, "how many nearest points to return");
                f.addBool("with-payload", 0, true, "include each point's payload (default: true)");
                f.addBool("with-vector", 0, false, "include each point's stored vector");
                f.addFloat("score-threshold", 0, 0, "drop results scoring below this");
                f.addInt("offset", 0, 0, "skip this many of the nearest results");
              }});
  declare(g, {.use = "scroll <index>",
              .shortHelp = "Browse the points in a vector index in id order",
              .args = cli::ArgRule::exactly(1),
              .run = runScroll,
              .longHelp = kScrollHelp,
              .flags = [](cli::FlagSet& f) {
                f.addInt("limit", 0, 0, "points per page (default: 50, max 1000)");
                f.addString("offset", 0, "", "cursor: the next_offset a previous page returned");
              }});
  declare(g, {.use = "delete-points <index>",
              .shortHelp = "Delete points from a vector index by id or filter",
              .args = cli::ArgRule::exactly(1),
              .run = runDeletePoints,
              .longHelp = kDeletePointsHelp,
              .flags = [](cli::FlagSet& f) {
                f.addStringList("ids", 0, "point ids to delete (repeatable, or comma-separated)",
                                true);
                f.addString("filter", 0, "",
                            "delete every point matching this JSON payload filter - a literal, "
                            "@file, or - for stdin");
              }});
}

}  // namespace quorvel::cmd
