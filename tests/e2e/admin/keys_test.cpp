// `keys`: the caller's own API keys, run as the real binary against the fake platform.
#include <gmock/gmock.h>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every route and expected request in this file is built from this path; revoke appends "/" and
// the key's id to it.
const std::string kKeys = "/v1/users/me/keys";

// Adds nothing to CommandCases; each case below is run through its expectCase or expectCases.
class KeysE2E : public CommandCases {};

// Every time cell goes through the shared timestamp form: whole seconds,
// fractions, offsets, unparsable text and the fallbacks.
TEST_F(KeysE2E, ListShowsTimesAndStatus) {
  // Traced against the table below: k1's expiry 15:07:00.5+02:00 becomes 13:07:00Z (offset taken
  // off, fraction dropped), and k2's 23:30-05:30 rolls into the next day as 05:00Z. The third key
  // has no key_id, so it shows "-"; its "yesterday" and its space-separated time fail to parse and
  // are printed as received. k4's month 13 is also kept as text. Missing fields fall back to "-",
  // "never" or "never used".
  const std::string items =
      R"({"keys":[)"
      R"({"key_id":"k1","display_name":"ci","created_at":"2026-01-02T13:07:00Z",)"
      R"("expires_at":"2026-01-02T15:07:00.5+02:00","last_used_at":"2026-01-02T13:07:00.123456789Z","live":true},)"
      R"({"key_id":"k2","created_at":"2026-01-01T23:30:00-05:30","revoked_at":"2026-01-03T00:00:00Z","live":true},)"
      R"({"created_at":"yesterday","expires_at":"2026-01-02 13:07:00"},)"
      R"({"key_id":"k4","last_used_at":"2026-13-01T00:00:00Z"}]})";
  // STATUS comes from the flags: k2 has revoked_at and shows revoked despite live:true, and the
  // keys without live show expired. The first case's empty query shows keys are never scoped to
  // VYR_PROJECT. The empty cases differ: a null list prints "no API keys" in table mode, and a
  // body with no list at all prints "[]" in JSON.
  expectCases({
      {.name = "table, with a project selected that is never sent",
       .args = {"keys", "list"},
       .env = {{"VYR_PROJECT", "web"}},
       .routes = {route("GET", kKeys).json(200, items)},
       .out = "KEY_ID  DISPLAY_NAME  CREATED               EXPIRES               LAST_USED         "
              "    STATUS\n"
              "k1      ci            2026-01-02T13:07:00Z  2026-01-02T13:07:00Z  "
              "2026-01-02T13:07:00Z  live\n"
              "k2      -             2026-01-02T05:00:00Z  never                 never used        "
              "    revoked\n"
              "-       -             yesterday             2026-01-02 13:07:00   never used        "
              "    expired\n"
              "k4      -             -                     never                 "
              "2026-13-01T00:00:00Z  expired\n",
       .requests = {req("GET", kKeys).query("")}},
      {.name = "empty",
       .args = {"keys", "list"},
       .routes = {route("GET", kKeys).json(200, R"({"keys":null})")},
       .out = "no API keys\n"},
      {.name = "empty as JSON",
       .args = {"keys", "list", "-o", "json"},
       .routes = {route("GET", kKeys).json(200, R"({})")},
       .out = "[]\n"},
  });
}

TEST_F(KeysE2E, CreateSendsOnlyTheGivenFlags) {
  // One canned answer serves every case; the output is matched by testing::_ because only the
  // request body is under test.
  const auto answer = route("POST", kKeys).json(200, R"({"key":{"key_id":"k1"},"secret":"s"})");
  // Each case pairs the flags appended after "keys create" with the exact JSON body the POST must
  // carry.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{"--name", ""}, "{}"},
      {{"--expires-in-days", "0"}, R"({"expires_in_days":0})"},
      {{"--name", " ci ", "--expires-in-days", "9999"},
       R"({"display_name":" ci ","expires_in_days":9999})"},
  };
  // Traced: an empty --name is omitted like a missing one, --expires-in-days 0 is still sent as 0,
  // and " ci " reaches display_name untrimmed.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"keys", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // VYR_PROJECT is set, yet the expected query is empty, so creation never carries a project.
    // The JSON Content-Type header is asserted as well.
    expectCase({.args = args,
                .env = {{"VYR_PROJECT", "web"}},
                .routes = {answer},
                .out = testing::_,
                .requests = {req("POST", kKeys, jsonBody(c.body))
                                 .query("")
                                 .header("Content-Type", "application/json")}});
  }
}

// The secret is printed once in table mode, kept as sent with -o json, and
// never reaches standard error.
TEST_F(KeysE2E, CreatePrintsTheSecretOnce) {
  // The answer holds both "id" and "key_id". The table prints key_id, and expires_at 10:00+01:00
  // is shown in UTC as 09:00Z.
  const std::string answer =
      R"({"key":{"id":"0b9e","key_id":"qk_12","display_name":"ci","expires_at":"2026-03-01T10:00:00+01:00"},)"
      R"("secret":"qv-SECRET-123","note":"store it now"})";
  // In the empty-answer case, key id and name fall back to "-" and expiry to "never". The secret
  // line is blank and no note line follows. With -o json the answer is re-indented by two spaces,
  // keeps its member order and keeps the expiry with its original offset.
  expectCases({
      {.args = {"keys", "create", "--name", "ci"},
       .routes = {route("POST", kKeys).json(200, answer)},
       .out = "key id:  qk_12\n"
              "name:    ci\n"
              "expires: 2026-03-01T09:00:00Z\n"
              "\n"
              "secret (shown once):\n"
              "qv-SECRET-123\n"
              "\n"
              "store it now\n"},
      {.name = "no key, no secret, no note",
       .args = {"keys", "create"},
       .routes = {route("POST", kKeys).json(200, R"({})")},
       .out = "key id:  -\nname:    -\nexpires: never\n\nsecret (shown once):\n\n"},
      {.args = {"keys", "create", "-o", "json"},
       .routes = {route("POST", kKeys).json(200, answer)},
       .out = "{\n"
              "  \"key\": {\n"
              "    \"id\": \"0b9e\",\n"
              "    \"key_id\": \"qk_12\",\n"
              "    \"display_name\": \"ci\",\n"
              "    \"expires_at\": \"2026-03-01T10:00:00+01:00\"\n"
              "  },\n"
              "  \"secret\": \"qv-SECRET-123\",\n"
              "  \"note\": \"store it now\"\n"
              "}\n"},
  });
}

// A UUID skips the listing and goes straight to DELETE. Any other argument is looked up by key_id
// in GET kKeys, and the DELETE uses the matching key's id.
TEST_F(KeysE2E, RevokeByUUIDOrListedKeyID) {
  // Upper-case hex: it is still recognised as a UUID and is sent without case folding.
  const std::string uuid = "0B9E5F1A-1234-4ABC-9DEF-0123456789AB";
  // Three entries share key_id "qk_1". The first has an empty id and is passed over, so "id-first"
  // is chosen over "id-second". "QK_2" differs from "qk_2" only in case.
  const std::string listing =
      R"({"keys":[{"id":"","key_id":"qk_1"},{"id":"id-first","key_id":"qk_1"},)"
      R"({"id":"id-second","key_id":"qk_1"},{"id":"id-x","key_id":"QK_2"}]})";
  // The UUID case runs in JSON mode and still prints the plain "revoked" sentence. Both 204 and
  // 200 with an empty body count as success. When the lookup finds nothing or fails with 500, only
  // the GET is recorded, so no DELETE is attempted.
  expectCases({
      {.name = "a UUID is deleted at once, as typed",
       .args = {"keys", "revoke", uuid, "-o", "json"},
       .env = {{"VYR_PROJECT", "web"}},
       .routes = {route("DELETE", kKeys + "/" + uuid).reply(204, "")},
       .out = "revoked " + uuid + "\n",
       .requests = {req("DELETE", kKeys + "/" + uuid).query("")}},
      {.name = "a short id: the first listed key with an id",
       .args = {"keys", "revoke", "qk_1"},
       .routes = {route("GET", kKeys).json(200, listing),
                  route("DELETE", kKeys + "/id-first").reply(200, "")},
       .out = "revoked qk_1\n",
       .requests = {req("GET", kKeys), req("DELETE", kKeys + "/id-first")}},
      {.name = "matched case-sensitively",
       .args = {"keys", "revoke", "qk_2"},
       .routes = {route("GET", kKeys).json(200, listing)},
       .err = "Error: no API key of yours has id \"qk_2\" (see 'quorvel keys list')\n",
       .status = 1,
       .requests = {req("GET", kKeys)}},
      {.name = "listing fails",
       .args = {"keys", "revoke", "qk_1"},
       .routes = {route("GET", kKeys).json(500, "down")},
       .err = "Error: looking up API key \"qk_1\": workload-api returned 500: down\n",
       .status = 1,
       .requests = {req("GET", kKeys)}},
  });
}

// The id the service lists is one path segment: it cannot retarget the DELETE.
TEST_F(KeysE2E, RevokeEscapesTheListedID) {
  // "../../x?y" is escaped as a single segment: each '/' becomes %2F and '?' becomes %3F, while
  // the dots stay. A bare ".." cannot be escaped that way and is refused after the listing, with
  // no DELETE.
  expectCases({
      {.args = {"keys", "revoke", "qk_1"},
       .routes = {route("GET", kKeys).json(200, R"({"keys":[{"id":"../../x?y","key_id":"qk_1"}]})"),
                  route("DELETE", kKeys + "/..%2F..%2Fx%3Fy").reply(204, "")},
       .out = "revoked qk_1\n",
       .requests = {req("GET", kKeys), req("DELETE", kKeys + "/..%2F..%2Fx%3Fy").query("")}},
      {.args = {"keys", "revoke", "qk_1"},
       .routes = {route("GET", kKeys).json(200, R"({"keys":[{"id":"..","key_id":"qk_1"}]})")},
       .err = HasSubstr("Error: invalid name \"..\""),
       .status = 1,
       .requests = {req("GET", kKeys)}},
  });
}

}  // namespace
}  // namespace quorvel::e2e
