// `service-accounts` (alias `sa`): a project's machine principals and their keys, run as the
// real binary against the fake platform.
#include <gmock/gmock.h>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;

// Runs `service-accounts`, and its `sa` alias, against one project. It checks listing, create and
// delete, and the key commands. Key list derives a status, key create shows the secret once, and
// key revoke resolves a key_id or id through a listing unless it is given a UUID. Every command
// here needs VYR_PROJECT or --project, and kNeedsProject is the refusal printed otherwise. Names
// and ids in paths are escaped as single segments.
const std::string kProject = "7c1d2e3f-0000-4000-8000-00000000abcd";
const std::string kSA = "/v1/projects/" + kProject + "/service-accounts";
const Env kEnv = {{"VYR_PROJECT", kProject}};
// This is printed before any request is made, so cases that expect it also expect noRequests.
const std::string kNeedsProject =
    "Error: this command needs a project: pass --project, set $VYR_PROJECT, or run 'quorvel "
    "config set-project' (use the id or slug shown by 'quorvel projects list')\n";

class ServiceAccountsE2E : public CommandCases {};

TEST_F(ServiceAccountsE2E, ListUnderEitherName) {
  const auto page =
      route("GET", kSA)
          .json(
              200,
              R"({"service_accounts":[{"id":"u1","name":"ci","email":"ci@sa.local","role":"admin","disabled":true},{}]})");
  const std::string table =
      "NAME  EMAIL        ROLE   DISABLED  ID\n"
      "ci    ci@sa.local  admin  yes       u1\n"
      "-     -            -      no        -\n";
  // Both command names print the same table. Missing fields show "-", and a missing disabled
  // prints "no". An answer with no service_accounts key prints "no service accounts" rather than
  // failing. The last case shows the project check runs even on the nested keys revoke path.
  expectCases({
      {.args = {"service-accounts", "list"},
       .env = kEnv,
       .routes = {page},
       .out = table,
       .requests = {req("GET", kSA).query("")}},
      {.args = {"sa", "list"}, .env = kEnv, .routes = {page}, .out = table},
      {.args = {"sa", "list"},
       .env = kEnv,
       .routes = {route("GET", kSA).json(200, "{}")},
       .out = "no service accounts\n"},
      {.name = "no project: refused before any request",
       .args = {"sa", "keys", "revoke", "ci", "k"},
       .err = kNeedsProject,
       .status = 1,
       .requests = noRequests},
  });
}

TEST_F(ServiceAccountsE2E, CreateAndDelete) {
  // The answer carries role twice; the output below shows the top-level "owner" in place of the
  // nested "member".
  const auto ok =
      route("POST", kSA)
          .json(200, R"({"service_account":{"name":"ci","role":"member"},"role":"owner"})");
  // Only flags that are given go in the body, though an empty --display-name still sends
  // "display_name":"". Delete percent-encodes the slash in c/i. It prints its sentence even with
  // -o json, since the 204 carries no body.
  expectCases({
      {.args = {"sa", "create", "ci", "--role", "owner", "--display-name", ""},
       .env = kEnv,
       .routes = {ok},
       .out = "name  ci\nrole  owner\n",
       .requests = {req("POST", kSA,
                        jsonBody(R"({"name":"ci","display_name":"","role":"owner"})"))}},
      {.args = {"sa", "create", "ci", "--description", "deploys"},
       .env = kEnv,
       .routes = {ok},
       .out = testing::_,
       .requests = {req("POST", kSA, jsonBody(R"({"name":"ci","description":"deploys"})"))}},
      {.args = {"sa", "delete", "c/i", "-o", "json"},
       .env = kEnv,
       .routes = {route("DELETE", kSA + "/c%2Fi").reply(204, "")},
       .out = "deleted service account c/i (its keys were revoked; the name stays reserved)\n",
       .requests = {req("DELETE", kSA + "/c%2Fi", "")}},
  });
}

TEST_F(ServiceAccountsE2E, KeysListStatus) {
  // revoked_at wins over live: true, so i1 is revoked, while i2, neither live nor revoked, shows
  // expired. Expiry is converted to UTC with fractions dropped, so 01:00:00.25+01:00 becomes
  // 00:00:00Z. A last_used_at that is not a time is printed as given. Absent fields give "never",
  // "never used" and "-".
  expectCase(
      {.args = {"sa", "keys", "list", "ci"},
       .env = kEnv,
       .routes =
           {route("GET", kSA + "/ci/keys")
                .json(
                    200,
                    R"({"keys":[)"
                    R"({"id":"i1","key_id":"k1","display_name":"prod","live":true,"revoked_at":"2026-01-01T00:00:00Z"},)"
                    R"({"id":"i2","key_id":"k2","expires_at":"2026-02-01T01:00:00.25+01:00","last_used_at":"soon"},)"
                    R"({"id":"i3","live":true}]})")},
       .out = "ID  KEY_ID  NAME  STATUS   EXPIRES               LAST_USED\n"
              "i1  k1      prod  revoked  never                 never used\n"
              "i2  k2      -     expired  2026-02-01T00:00:00Z  soon\n"
              "i3  -       -     live     never                 never used\n"});
}

// The key's secret shows once in table mode; without one the answer is
// flattened; -o json keeps the whole answer.
TEST_F(ServiceAccountsE2E, KeysCreate) {
  const std::string keys = kSA + "/ci/keys";
  // expires_at is empty here, and the table output renders it as "never".
  const std::string answer =
      R"({"key":{"id":"i9","key_id":"k9","expires_at":""},"secret":"sa-SECRET-77","note":"copy it now"})";
  // With a secret, the output is the key rows, then the secret between blank lines, then the note.
  // Without one, the answer is flattened into dotted rows such as key.key_id. No flags sends "{}",
  // while --expires-in-days 0 is sent as 0 rather than dropped. With --json the body is echoed
  // unchanged. A non-numeric day count fails before any request, and the error names the bad
  // value.
  expectCases({
      {.args = {"sa", "keys", "create", "ci"},
       .env = kEnv,
       .routes = {route("POST", keys).json(200, answer)},
       .out = "key id:  k9\n"
              "id:      i9  (pass this to 'service-accounts keys revoke')\n"
              "expires: never\n"
              "\n"
              "sa-SECRET-77\n"
              "\n"
              "copy it now\n",
       .requests = {req("POST", keys, jsonBody("{}"))}},
      {.args = {"sa", "keys", "create", "ci", "--expires-in-days", "0", "--display-name", "edge"},
       .env = kEnv,
       .routes = {route("POST", keys).json(200, R"({"key":{"key_id":"k9"}})")},
       .out = "key.key_id  k9\n",
       .requests = {req("POST", keys, jsonBody(R"({"display_name":"edge","expires_in_days":0})"))}},
      {.args = {"sa", "keys", "create", "ci", "-o", "json", "--json"},
       .env = kEnv,
       .routes = {route("POST", keys).json(200, answer)},
       .out = answer + "\n"},
      {.args = {"sa", "keys", "create", "ci", "--expires-in-days", "soon"},
       .env = kEnv,
       .err = HasSubstr("soon"),
       .status = 1,
       .requests = noRequests},
  });
}

TEST_F(ServiceAccountsE2E, KeysRevoke) {
  const std::string keys = kSA + "/ci/keys";
  const std::string uuid = "ABCDEF01-2345-4678-9ABC-DEF012345678";
  // The first entry matches k1 by key_id but has an empty id, so the lookup must skip it and pick
  // i1. The last entry's id holds a slash.
  const std::string listing =
      R"({"keys":[{"id":"","key_id":"k1"},{"id":"i1","key_id":"k1"},{"id":"k2","key_id":"x"},{"id":"a/b","key_id":"k3"}]})";
  // A UUID, upper case included, is deleted directly with no listing. Anything else costs one GET
  // of the keys, then a DELETE by the matching entry's id. Matching is by key_id or id and is
  // case-sensitive, so K1 finds nothing. A failed lookup is wrapped with the key and account
  // names. The success sentence prints even with -o json.
  expectCases({
      {.name = "a UUID: deleted at once",
       .args = {"sa", "keys", "revoke", "ci", uuid},
       .env = kEnv,
       .routes = {route("DELETE", keys + "/" + uuid).reply(204, "")},
       .out = "revoked key " + uuid + " on ci - the next request presenting it is refused\n",
       .requests = {req("DELETE", keys + "/" + uuid)}},
      {.name = "by key_id: the first listed key with an id",
       .args = {"sa", "keys", "revoke", "ci", "k1", "-o", "json"},
       .env = kEnv,
       .routes = {route("GET", keys).json(200, listing),
                  route("DELETE", keys + "/i1").reply(204, "")},
       .out = "revoked key k1 on ci - the next request presenting it is refused\n",
       .requests = {req("GET", keys), req("DELETE", keys + "/i1")}},
      {.name = "by id",
       .args = {"sa", "keys", "revoke", "ci", "k2"},
       .env = kEnv,
       .routes = {route("GET", keys).json(200, listing),
                  route("DELETE", keys + "/k2").reply(204, "")},
       .out = "revoked key k2 on ci - the next request presenting it is refused\n",
       .requests = {req("GET", keys), req("DELETE", keys + "/k2")}},
      {.name = "a listed id is one path segment",
       .args = {"sa", "keys", "revoke", "ci", "k3"},
       .env = kEnv,
       .routes = {route("GET", keys).json(200, listing),
                  route("DELETE", keys + "/a%2Fb").reply(204, "")},
       .out = "revoked key k3 on ci - the next request presenting it is refused\n",
       .requests = {req("GET", keys), req("DELETE", keys + "/a%2Fb")}},
      {.name = "none matches",
       .args = {"sa", "keys", "revoke", "ci", "K1"},
       .env = kEnv,
       .routes = {route("GET", keys).json(200, listing)},
       .err =
           "Error: no key of service account \"ci\" has id \"K1\" (see 'quorvel service-accounts "
           "keys list ci')\n",
       .status = 1,
       .requests = {req("GET", keys)}},
      {.name = "the lookup fails",
       .args = {"sa", "keys", "revoke", "ci", "k1"},
       .env = kEnv,
       .routes = {route("GET", keys).json(403, "no")},
       .err = HasSubstr("Error: looking up key \"k1\" of service account \"ci\": workload-api "
                        "returned 403: no"),
       .status = 1,
       .requests = {req("GET", keys)}},
  });
}

}  // namespace
}  // namespace quorvel::e2e
