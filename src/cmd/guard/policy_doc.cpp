/*
 * Decodes the service's guard policy answers into GuardPolicy and reads the texts and policy files
 * the guard commands send. guardDecodePolicy parses the answer as generic JSON and picks the
 * policy object. It fills the layer list, locked paths and version from the top level first and
 * from the policy second, using guardLeaf and guardStringList as tolerant accessors.
 * guardReadInput reads both --file and --policy-file, and guardReadPolicyFile also requires a
 * non-empty JSON object.
 */
#include "cmd/guard/policy_doc.h"

#include "api/decode.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/frame/args.h"
#include "cmd/frame/columns.h"
#include "cmd/frame/prompt.h"
#include "json/value.h"

namespace quorvel::cmd {

const nlohmann::json* guardLeaf(const nlohmann::json& object,
                                const std::vector<std::string>& path) {
  const nlohmann::json* cur = &object;
  for (const auto& key : path) {
    // A step through an array or a scalar ends the walk with nullptr.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::vector<std::string> guardStringList(const nlohmann::json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& e : *value) {
    // Non-string elements are skipped, so ["a", 1, "b"] gives a and b.
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

namespace {

// The list member found at the answer's top level, else in the policy.
std::vector<std::string> layeredList(const nlohmann::json& top, const nlohmann::json& policy,
                                     const char* key) {
  auto list = guardStringList(guardLeaf(top, {key}));
  // An empty top-level list counts as absent, so the policy's own list is used instead.
  if (list.empty()) list = guardStringList(guardLeaf(policy, {key}));
  return list;
}

std::string versionOf(const nlohmann::json& obj) {
  const nlohmann::json* v = guardLeaf(obj, {"version"});
  // A null version counts as absent, so the caller then tries the policy's version.
  if (v == nullptr || v->is_null()) return "";
  return agentsScalar(*v);
}

}  // namespace

GuardPolicy guardDecodePolicy(std::string_view raw) {
  GuardPolicy out;
  nlohmann::json top;
  try {
    top = json::parseGeneric(raw);
  } catch (const std::exception&) {
    return out;
  }
  if (!top.is_object()) return out;
  out.policy = top;
  // When both are objects, policy wins over security because the loop stops at the first match.
  for (const char* key : {"policy", "security"}) {
    auto it = top.find(key);
    if (it != top.end() && it->is_object()) {
      out.policy = *it;
      break;
    }
  }
  out.resolvedFrom = layeredList(top, out.policy, "resolved_from");
  out.locked = layeredList(top, out.policy, "locked");
  out.version = versionOf(top);
  if (out.version.empty()) out.version = versionOf(out.policy);
  return out;
}

std::string guardReadInput(const std::string& path, const std::string& label, std::ostream& err) {
  if (path.empty()) throw Error(label + " needs a path ('-' reads stdin)");
  if (path == "-") {
    if (stdinIsCharDevice()) err << "reading from stdin; end with Ctrl-D\n" << std::flush;
    std::string text = readStdinArg("reading " + label + " from stdin: ");
    // Only one \n and then one \r are removed: "x\r\n" becomes "x", while "x\n\n" keeps one line
    // feed.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) throw Error("nothing arrived on stdin, so there is nothing to send");
    return text;
  }
  std::string text = readFileArg(path, "reading " + label + ": ");
  if (text.empty()) throw Error(path + " is empty, so there is nothing to send");
  return text;
}

nlohmann::json guardReadPolicyFile(const std::string& path, std::ostream& err) {
  std::string text = guardReadInput(path, "--policy-file", err);
  auto notObject = [&](const std::string& why) {
    return Error("--policy-file " + path + " is not a JSON object: " + why +
                 " (a policy document starts with { and looks like the output of 'quorvel "
                 "agents security get -o json')");
  };
  nlohmann::json doc;
  try {
    doc = json::parseGeneric(text);
  } catch (const Error& e) {
    throw notObject(e.message());
  }
  // A document of just null, or {}, is refused with its own message before the non-object check.
  if (doc.is_null() || (doc.is_object() && doc.empty())) {
    throw Error("--policy-file " + path + " contains an empty object, which changes nothing");
  }
  if (!doc.is_object()) {
    throw notObject("json: cannot unmarshal " + api::decode::kindOf(json::Raw{text}) +
                    ", want an object");
  }
  return doc;
}

}  // namespace quorvel::cmd
