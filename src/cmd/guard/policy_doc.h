#pragma once
// Guardrail policy documents: the service's policy answers decoded for
// display, and the readers of policy files and of texts to check. Documents
// are generic JSON trees (nlohmann::json, keys sorted, every number a
// double), never fixed records, so members this client does not know pass
// through untouched.
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvel::cmd {

/// A policy answer as the commands read it.
struct GuardPolicy {
  /// The policy object: under `policy`, else under `security`, else the
  /// whole answer; an empty object when nothing could be decoded.
  nlohmann::json policy = nlohmann::json::object();
  /// The layers the effective policy was built from, in the order they apply.
  std::vector<std::string> resolvedFrom;
  /// Settings fixed by an earlier layer, as paths like /input/pii/action.
  std::vector<std::string> locked;
  /// The version as display text; empty when absent.
  std::string version;
};

/// Decodes a policy answer. Never fails: an answer that is not a JSON object
/// gives an empty policy.
GuardPolicy guardDecodePolicy(std::string_view raw);
inline GuardPolicy guardDecodePolicy(const json::Raw& raw) { return guardDecodePolicy(raw.bytes); }

/// The content of the file at `path`, or of all standard input for "-".
/// `label` is the flag ("--policy-file", "--file"), used in messages only.
/// A file is returned byte-exact; standard input loses one trailing line
/// feed and then one carriage return, and when it is a terminal the hint
/// "reading from stdin; end with Ctrl-D" goes to standard error first.
/// Throws on an empty path, a read failure and empty input. `err` is the
/// run's standard error.
std::string guardReadInput(const std::string& path, const std::string& label, std::ostream& err);

/// The JSON object of a policy file (read through guardReadInput with the
/// label "--policy-file"): must be a non-empty object; members not checked.
nlohmann::json guardReadPolicyFile(const std::string& path, std::ostream& err);

/// The value at the path of keys, walking objects only; nullptr when a key
/// is missing or a step is not an object. Callers treat a null found there
/// like nothing.
const nlohmann::json* guardLeaf(const nlohmann::json& object, const std::vector<std::string>& path);

/// The text elements of a list, in order; anything that is not a list gives none.
std::vector<std::string> guardStringList(const nlohmann::json* value);

}  // namespace quorvel::cmd
