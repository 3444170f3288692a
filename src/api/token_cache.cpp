// The session-token cache and the local expiry check of cached tokens.
#include <chrono>

#include "api/client.h"
#include "api/decode.h"
#include "api/statefile.h"
#include "base/strings.h"

namespace quorvel::api {

namespace {

StatePath cacheLocation(const EnvLookup& env) { return statePath(env, "token", "orvane-ai-token"); }

// Maps a character to its six-bit value, with the last two letters of the alphabet chosen by
// variant; anything else, '=' included, gives -1.
int base64Value(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (urlSafe ? '-' : '+')) return 62;
  if (c == (urlSafe ? '_' : '/')) return 63;
  return -1;
}

// Line breaks inside the text are skipped, as base64 readers usually do.
std::optional<std::string> decodeBase64(std::string_view in, bool urlSafe, bool padded) {
  std::string s;
  s.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  size_t dataLen = s.size();
  if (padded) {
    if (s.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    // At most two '=' are stripped; a third stays in the data and fails the alphabet check.
    while (pad < 2 && dataLen > 0 && s[dataLen - 1] == '=') {
      dataLen--;
      pad++;
    }
  }
  // One leftover character holds only six bits, too few for a byte; two leftover characters give
  // one byte and three give two.
  if (dataLen % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(dataLen * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; i++) {
    int v = base64Value(s[i], urlSafe);
    if (v < 0) return std::nullopt;
    // Older bits shift out of the 32-bit accumulator harmlessly, since bits stays below 8 after
    // each output and only the byte just above it is taken.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The '=' count must complete the last group: six data characters need two, seven need one.
  if (padded && (dataLen % 4) != 0 && s.size() - dataLen != 4 - dataLen % 4) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> decodeBase64URL(std::string_view s) {
  return decodeBase64(s, true, false);
}
std::optional<std::string> decodeBase64Std(std::string_view s) {
  return decodeBase64(s, false, true);
}

std::string tokenCachePath(const EnvLookup& env) { return cacheLocation(env).path; }

std::string readCachedToken(const EnvLookup& env) {
  auto content = readStateFile(cacheLocation(env));
  // A missing file reads as an empty token; trimming drops the newline the writer adds.
  return content ? trimSpace(*content) : std::string();
}

void WriteCachedToken(const EnvLookup& env, const std::string& token) {
  writeStateFile(cacheLocation(env), token + "\n");
}

void ClearCachedToken(const EnvLookup& env) { removeStateFile(cacheLocation(env)); }

bool tokenExpired(const std::string& token) {
  auto parts = splitString(token, '.');
  if (parts.size() != 3) return false;  // opaque: used until the server refuses it
  auto payload = decodeBase64URL(parts[1]);
  // A three-part token whose claims can't be read, or carry no nonzero exp, counts as expired.
  if (!payload) return true;
  int64_t exp = 0;
  try {
    if (!json::isValid(*payload)) return true;
    decode::object(
        json::Raw{*payload}, "claims",
        {{"exp", [&exp](const json::Raw& v, const std::string& w) { exp = decode::toInt(v, w); }}});
  } catch (const Error&) {
    return true;
  }
  if (exp == 0) return true;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // Thirty seconds of margin: with exp 1000 the token counts as expired from second 970 on.
  return now + 30 >= exp;
}

}  // namespace quorvel::api
