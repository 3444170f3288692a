/*
 * Turns command-line argument values into text and parsed values: a value of "-" reads standard
 * input, "@path" reads that file, and anything else is taken literally, with each read failure
 * rethrown behind a prefix naming what was being read. It also parses on/off words, UUID-shaped
 * ids, KEY=VALUE pairs and NAME=PERCENT revision splits, throwing Error with the bad input quoted.
 */
#include "cmd/frame/args.h"

#include <unistd.h>

#include "base/errors.h"
#include "base/files.h"
#include "base/strings.h"

namespace quorvel::cmd {

std::string readStdinArg(const std::string& failPrefix, size_t headroom) {
  try {
    return readAll(STDIN_FILENO, headroom);
  } catch (const Error& e) {
    throw wrapError(failPrefix, e);
  }
}

std::string readFileArg(const std::string& path, const std::string& failPrefix,
                        size_t headroom) {
  try {
    return readFile(path, headroom);
  } catch (const Error& e) {
    throw wrapError(failPrefix, e);
  }
}

// Only the exact value "-" means standard input. A bare "@" gives an empty path, which is handed
// to readFile as it is.
std::string readTextArg(const std::string& value, const std::string& what, size_t headroom) {
  if (value == "-") return readStdinArg("reading " + what + " from stdin: ", headroom);
  if (!value.empty() && value[0] == '@') {
    std::string path = value.substr(1);
    return readFileArg(path, "reading " + what + " from " + path + ": ", headroom);
  }
  // The literal value is copied into a string reserved with headroom extra bytes, so a caller can
  // append that much without the string growing again.
  std::string text;
  text.reserve(value.size() + headroom);
  text = value;
  return text;
}

std::string readMessageArg(const std::string& value, size_t headroom) {
  return readTextArg(value, "message", headroom);
}

// The streaming counterpart of readMessageArg: expect is given a size before any piece arrives. A
// literal value comes as a single piece holding the whole string.
void readMessageArgPieces(const std::string& value, const std::function<void(size_t)>& expect,
                          const std::function<void(std::string_view)>& piece) {
  if (value == "-") {
    try {
      readBlocks(STDIN_FILENO, expect, piece);
    } catch (const Error& e) {
      throw wrapError("reading message from stdin: ", e);
    }
    return;
  }
  if (!value.empty() && value[0] == '@') {
    std::string path = value.substr(1);
    try {
      readFileBlocks(path, expect, piece);
    } catch (const Error& e) {
      throw wrapError("reading message from " + path + ": ", e);
    }
    return;
  }
  expect(value.size());
  piece(value);
}

// Case and surrounding spaces are ignored, so " ON " is true. The error quotes the value exactly
// as it was typed.
bool agentsOnOff(const std::string& flag, const std::string& value) {
  std::string v = asciiLower(trimSpace(value));
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "off" || v == "no" || v == "false") return false;
  throw Error(strf("--%s must be on or off, not %s", flag.c_str(), goQuote(value).c_str()));
}

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Checks the 8-4-4-4-12 hex layout, in either case, with a dash between groups. A 36-character id
// passes, and any extra character before or after fails.
bool looksLikeUUID(std::string_view s) {
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  size_t i = 0;
  for (int g = 0; g < 5; g++) {
    if (g > 0) {
      if (i >= s.size() || s[i] != '-') return false;
      i++;
    }
    for (int k = 0; k < groups[g]; k++, i++) {
      if (i >= s.size() || !isHex(s[i])) return false;
    }
  }
  // Rejects trailing text, such as a 37th character after the last group.
  return i == s.size();
}

void orgsRequireUUID(const std::string& label, const std::string& value) {
  if (looksLikeUUID(value)) return;
  throw Error(strf("%s must be a UUID, got %s (org ids come from 'quorvel orgs list', user ids "
                   "from 'quorvel orgs members list <orgID> -o json')",
                   label.c_str(), goQuote(value).c_str()));
}

// Splits at the first '=', so "a=b=c" gives ("a", "b=c") and "k=" gives an empty value. An empty
// key, as in "=x", is refused.
std::optional<std::pair<std::string, std::string>> splitKeyValue(std::string_view arg) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::pair{std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
}

std::map<std::string, std::string> kvPairs(const std::vector<std::string>& args) {
  std::map<std::string, std::string> out;
  for (const auto& a : args) {
    auto kv = splitKeyValue(a);
    if (!kv) throw Error("invalid KEY=VALUE pair: " + goQuote(a));
    // A repeated key keeps its last value.
    out[std::move(kv->first)] = std::move(kv->second);
  }
  return out;
}

// "r1=25%" gives {"r1", 25}. Spaces and one trailing '%' are dropped from the percent, and its
// range is not checked here.
RevisionPercent parseRevisionPercent(const std::string& arg,
                                     std::string (*badTarget)(const std::string& arg)) {
  auto kv = splitKeyValue(arg);
  if (!kv) throw Error(badTarget(arg));
  const std::string& pctText = kv->second;
  std::string p = trimSpace(pctText);
  if (!p.empty() && p.back() == '%') p.pop_back();
  auto pct = parseInt64(p);
  if (!pct) {
    throw Error(strf("invalid percent in %s: %s is not a whole number", goQuote(arg).c_str(),
                     goQuote(pctText).c_str()));
  }
  return {std::move(kv->first), *pct};
}

}  // namespace quorvel::cmd
