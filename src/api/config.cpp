/*
 * Finds, reads and writes the persisted configuration, a JSON object with the text members
 * default_project and api. ReadConfig parses the whole file and throws on bad content. SavedAPI
 * and DefaultProject wrap ReadConfig, trim the value and turn any Error into empty text.
 * WriteConfig rebuilds the object from its two arguments, so each call replaces both stored
 * values.
 */
#include "api/config.h"

#include "api/statefile.h"
#include "base/errors.h"
#include "base/strings.h"
#include "json/value.h"

namespace quorvel::api {

namespace {

StatePath configStatePath(const EnvLookup& env) {
  return statePath(env, "config.json", "orvane-ai-config.json");
}

// Reads a text member; a member of another type is a decoding error, as it
// would be for a typed decoder.
std::string textMember(const nlohmann::ordered_json& obj, const char* key, const StatePath& p) {
  auto it = obj.find(key);
  // An absent member and a null one both read as empty text, matching what WriteConfig leaves out
  // for an empty value.
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) {
    throw Error(strf("cannot decode %s: member %s is not a text", p.path.c_str(),
                     goQuote(key).c_str()));
  }
  return it->get<std::string>();
}

}  // namespace

std::string configPath(const EnvLookup& env) { return configStatePath(env).path; }

Config ReadConfig(const EnvLookup& env) {
  auto p = configStatePath(env);
  auto content = readStateFile(p);
  // A missing file and one holding only whitespace both give an empty Config rather than a
  // decoding error.
  if (!content || trimSpace(*content).empty()) return {};
  nlohmann::ordered_json obj;
  try {
    obj = json::parseOrdered(*content);
  } catch (const Error& e) {
    // The path goes in front of the parser's message so the caller can tell which file failed.
    throw wrapError("cannot decode " + p.path + ": ", e);
  }
  if (!obj.is_object()) throw Error("cannot decode " + p.path + ": not a JSON object");
  return Config{textMember(obj, "default_project", p), textMember(obj, "api", p)};
}

void WriteConfig(const EnvLookup& env, const std::string& defaultProject, const std::string& api) {
  auto value = json::RecordBuilder()
                   .omitEmpty("default_project", defaultProject)
                   .omitEmpty("api", api)
                   .build();
  writeStateFile(configStatePath(env), json::writeIndented(value) + "\n");
}

std::string SavedAPI(const EnvLookup& env) {
  try {
    // Trimming happens here and not in ReadConfig, so Config keeps the text exactly as stored.
    return trimSpace(ReadConfig(env).api);
  } catch (const Error&) {
    return "";
  }
}

std::string DefaultProject(const EnvLookup& env) {
  try {
    return trimSpace(ReadConfig(env).defaultProject);
  } catch (const Error&) {
    return "";
  }
}

}  // namespace quorvel::api
