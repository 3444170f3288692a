// The gateway group run as the real binary against the fake platform: the
// access-rule refusals, publishing with and without a key, the endpoint,
// key and domain commands, and their text views as exact text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A UUID-shaped project id, so the command uses it in the path directly; the refusal and project
// tests override it with a slug or leave it out to force or test the lookup.
const std::string kProject = "0c9d8e7f-6a5b-4c3d-8e1f-a2b3c4d5e6f7";
// Base path of the gateway service for the selected project; domain routes hang off it directly,
// and endpoint routes hang off the endpoints path below.
const std::string G = "/v1/projects/" + kProject + "/gateway";
const std::string E = G + "/endpoints";
// A key id written as an uppercase UUID: the key commands treat it as the full id and put it
// straight into the path without first reading the endpoint to resolve it.
const std::string kKeyUUID = "A1B2C3D4-0000-4111-8222-333344445555";
// The secret the key routes return; tests expect it printed once in the text view and kept in JSON
// output.
const std::string kSecret = "gk_live_s3cr3t-value";

// Every case runs with the project selected by id (no lookup) unless it says otherwise.
class GatewayE2E : public CommandCases {
 protected:
  // Forwards the caller's location, taken at the call site by default, so a failing case is
  // reported against the test that listed it.
  void cases(std::vector<CommandCase> cs, Here at = Here::current()) {
    // Adds the project id to each case's environment; tests that must control the project call
    // expectCases directly instead.
    for (auto& c : cs) c.env.emplace("VYR_PROJECT", kProject);
    expectCases(cs, at);
  }
};

// ---- Refusals ----------------------------------------------------------------------------

TEST_F(GatewayE2E, EveryRefusalComesBeforeTheProjectAndAnyRequest) {
  // The accepted resource types in the order every type-related refusal lists them; the tests
  // build each message from this one string so the order is checked exactly.
  const std::string kinds = "agent, function, serverless, container, vectordb, pubsub, memorystore";
  // Shared by the flag-only case, the case where a jwt flag comes with a bad rate limit, and the
  // update case, showing the jwt check fires before the other checks in each command.
  const std::string notJwt =
      "Error: --jwt-... configures token checking but --auth was not set to jwt\n";
  // Template for the zero and negative rate-limit refusals; the %s slot receives the offending
  // count in quotes.
  const std::string positive =
      "Error: --rate-limit needs a positive number of requests before the slash, as in "
      "100/minute (got %s)\n";
  // Every refusal uses a slug that would need a lookup on the main service; expecting no requests
  // proves that argument checks run before the project is resolved, and status 1 with the exact
  // stderr text is required.
  auto refused = [&](std::vector<std::string> args, std::string err) {
    // A project name that would need a lookup: no request may be made at all.
    return CommandCase{.args = std::move(args),
                       .env = {{"VYR_PROJECT", "needs-a-lookup"}},
                       .err = std::move(err),
                       .status = 1,
                       .requests = noRequests};
  };
  // Builds a rate-limit message for one count: with q = "\"0\"" the %s is replaced, giving the
  // text ending in (got "0").
  auto pct = [&](const std::string& q) {
    std::string s = positive;
    return s.replace(s.find("%s"), 2, q);
  };
  // Collected and passed to expectCases at the end, not to cases(), so VYR_PROJECT stays the
  // lookup slug in each case.
  std::vector<CommandCase> cs;
  // Publish and endpoint create share their argument checks, so the same refusals run once for
  // each command's words.
  for (std::string verb : {"publish", "endpoint create"}) {
    std::vector<std::string> cmd = {"gateway"};
    if (verb == "publish") {
      cmd.push_back("publish");
    } else {
      cmd.insert(cmd.end(), {"endpoint", "create"});
    }
    // A type with a slash but no name is refused with a message naming that type.
    cs.push_back(
        refused(with(cmd, {"agent/"}), "Error: name the agent to publish: agent/<name>\n"));
    // A bare word with no slash and no --type is refused; the word itself fills the example, here
    // giving agent/agent.
    cs.push_back(refused(with(cmd, {"agent"}),
                         "Error: name what you are publishing as <type>/<name>, for example "
                         "agent/agent - or pass --type. Types: " +
                             kinds + "\n"));
    // With no target argument at all the example uses "-" as the name.
    cs.push_back(refused(cmd,
                         "Error: name what you are publishing as <type>/<name>, for example "
                         "agent/- - or pass --type. Types: " +
                             kinds + "\n"));
    // Types are matched case-sensitively: "Agent" is not accepted as agent.
    cs.push_back(refused(with(cmd, {"Agent/x"}),
                         "Error: \"Agent\" is not a resource type: use one of " + kinds + "\n"));
    // A bare name is fine, but an unknown --type is refused with the same wording as an unknown
    // prefix.
    cs.push_back(refused(with(cmd, {"x", "--type", "bucket"}),
                         "Error: \"bucket\" is not a resource type: use one of " + kinds + "\n"));
    // The argument is trimmed before it is checked and quoted, so the message shows agent/x
    // without the spaces; a prefix and a different --type conflict.
    cs.push_back(refused(with(cmd, {" agent/x ", "--type", "function"}),
                         "Error: \"agent/x\" says agent but --type says function: pass one or the "
                         "other\n"));
    // pubsub and vectordb cover a whole project, so a name is refused whether it comes after the
    // slash or as a bare word next to --type.
    cs.push_back(refused(with(cmd, {"pubsub/events"}),
                         "Error: a pubsub endpoint covers this project's whole pubsub, so it takes "
                         "no resource name - publish it as just \"pubsub\"\n"));
    cs.push_back(refused(with(cmd, {"vectordb", "--type", "vectordb"}),
                         "Error: a vectordb endpoint covers this project's whole vectordb, so it "
                         "takes no resource name - publish it as just \"vectordb\"\n"));
    // The target is checked before the access rules.
    cs.push_back(refused(with(cmd, {"agent/", "--jwt-audience", "a"}),
                         "Error: name the agent to publish: agent/<name>\n"));
    // A jwt option with no --auth at all gets the general message; an explicit non-jwt mode gets
    // the next, more specific one.
    cs.push_back(refused(with(cmd, {"agent/x", "--jwt-audience", "a"}), notJwt));
    cs.push_back(refused(with(cmd, {"agent/x", "--auth", "none", "--jwt-audience", "a"}),
                         "Error: --jwt-... only applies to --auth jwt, and this is --auth none\n"));
    // A count with no slash is refused as malformed before any number check.
    cs.push_back(refused(with(cmd, {"agent/x", "--rate-limit", "100"}),
                         "Error: --rate-limit must be written as <requests>/<unit>, for example "
                         "100/minute\n"));
    // Zero and negative counts are both refused, the count quoted as typed.
    cs.push_back(refused(with(cmd, {"agent/x", "--rate-limit", "0/minute"}), pct("\"0\"")));
    cs.push_back(refused(with(cmd, {"agent/x", "--rate-limit", "-5/minute"}), pct("\"-5\"")));
    // A slash with nothing after it lacks a unit; the message lists the four units.
    cs.push_back(refused(with(cmd, {"agent/x", "--rate-limit", "10/"}),
                         "Error: --rate-limit needs a unit after the slash: second, minute, hour "
                         "or day\n"));
    // Choosing what to count by is refused when no rate limit is given.
    cs.push_back(refused(with(cmd, {"agent/x", "--rate-limit-by", "api_key"}),
                         "Error: --rate-limit-by picks how to count a rate limit, but no "
                         "--rate-limit was set\n"));
    // The access rule is refused before the rate limit.
    cs.push_back(
        refused(with(cmd, {"agent/x", "--jwt-issuer", "i", "--rate-limit", "100"}), notJwt));
  }
  // Update takes the endpoint name and needs at least one change flag.
  const std::vector<std::string> update = {"gateway", "endpoint", "update", "web"};
  // With no change flags update refuses before any request and explains that the target and
  // address cannot be edited.
  cs.push_back(refused(update,
                       "Error: nothing to change: pass --auth, --allow-cidr, --rate-limit, or one "
                       "of --clear-allow-cidr / --clear-rate-limit (what an endpoint points at, "
                       "and its address, cannot be edited - delete it and publish a new one)\n"));
  // Update applies the same --rate-limit-by rule as publish.
  cs.push_back(refused(with(update, {"--rate-limit-by", "api_key"}),
                       "Error: --rate-limit-by picks how to count a rate limit, but no "
                       "--rate-limit was set\n"));
  // The jwt check fires even though this command also sets both allow-list flags, so it runs
  // before the both-flags conflict.
  cs.push_back(refused(
      with(update, {"--jwt-issuer", "i", "--clear-allow-cidr", "--allow-cidr", "a"}), notJwt));
  // Both pairs conflict here; only the allow-list conflict is reported, so it is checked first.
  cs.push_back(refused(with(update, {"--clear-allow-cidr", "--allow-cidr", "a",
                                     "--clear-rate-limit", "--rate-limit", "1/day"}),
                       "Error: pass either --allow-cidr or --clear-allow-cidr, not both\n"));
  // With only the rate-limit pair conflicting, that conflict is reported.
  cs.push_back(refused(with(update, {"--clear-rate-limit", "--rate-limit", "1/day"}),
                       "Error: pass either --rate-limit or --clear-rate-limit, not both\n"));
  expectCases(cs);
}

// Cases here set or omit the project themselves, so they call expectCases directly rather than
// cases().
TEST_F(GatewayE2E, TheProjectComesBeforeTheGatewayService) {
  // The slug shop is matched in the project list to id "p 1", which is then percent-escaped as
  // p%201 in the gateway path; the second case has no project at all and fails before any request.
  expectCases({
      {.name = "a slug is looked up on the main service, then the gateway is asked",
       .args = {"gateway", "endpoint", "list"},
       .env = {{"VYR_PROJECT", "shop"}},
       .routes =
           {route("GET", "/v1/projects").json(200, R"({"projects":[{"id":"p 1","slug":"shop"}]})"),
            route("GET", "/v1/projects/p%201/gateway/endpoints").json(200, "{}")},
       .out = "nothing in this project is published to the internet\n",
       .requests = {req("GET", "/v1/projects").query(""),
                    req("GET", "/v1/projects/p%201/gateway/endpoints").query("")}},
      {.name = "no project",
       .args = {"gateway", "key", "revoke", "web", "k1"},
       .err = StartsWith("Error: this command needs a project: "),
       .status = 1,
       .requests = noRequests},
  });
}

// ---- Publishing --------------------------------------------------------------------------

const std::string kPublished =
    R"({"endpoint":{"name":"x","url":"https://x.gw.example","target":{"kind":"agent","name":"x"},)"
    R"("auth":{"mode":"none"},"state":"serving"},"note":"live in a few seconds"})";
// Labels are padded so values line up in one column; auth mode none reads as open to anyone, and
// the reply's note follows after an empty line.
const std::string kPublishedView =
    "url:         https://x.gw.example\n"
    "name:        x\n"
    "points at:   agent x\n"
    "access:      open to anyone\n"
    "state:       serving\n"
    "\n"
    "live in a few seconds\n";

// Publish is two POSTs: create the endpoint, then publish it by name. The create reply is ignored
// and only the publish reply is shown.
TEST_F(GatewayE2E, PublishCreatesThenPublishesWithTheBodiesOfItsFlags) {
  // The create answer carries a body the output must not reflect; the publish route is keyed by
  // the escaped endpoint name.
  auto routes = [](const std::string& name) {
    return std::vector<CaseRoute>{route("POST", E).json(201, R"({"ignored":true})"),
                                  route("POST", E + "/" + name + "/publish").json(200, kPublished)};
  };
  // The create request must carry the JSON body and Content-Type; the publish request has an empty
  // body but still sends the header.
  auto publish = [&](std::string name, std::vector<std::string> args, std::string createBody,
                     std::string endpoint) {
    return CommandCase{.name = std::move(name),
                       .args = with({"gateway", "publish"}, args),
                       .routes = routes(endpoint),
                       .out = kPublishedView,
                       .requests = {req("POST", E, jsonBody(createBody))
                                        .query("")
                                        .header("Content-Type", "application/json"),
                                    req("POST", E + "/" + endpoint + "/publish", "")
                                        .header("Content-Type", "application/json")}};
  };
  // Traced cases: a project-wide kind gets its own kind as name and a target with no name; " pub "
  // from --name is kept untrimmed and escapes to %20pub%20; serverless/a/b keeps a/b as the name,
  // escaped to a%2Fb; " 5 /minute/extra" gives 5 requests and unit minute/extra; APIKEY is sent as
  // typed but issues no key; --jwt-issuer= sends an empty issuer and repeated or comma-joined
  // audiences a and b,c give three.
  cases({
      publish("a project-wide kind as the argument", {"vectordb", "--auth", "jwt"},
              R"({"auth":{"mode":"jwt"},"name":"vectordb","target":{"kind":"vectordb"}})",
              "vectordb"),
      publish("a project-wide kind as --type", {"--type", "vectordb", "--auth", "none"},
              R"({"auth":{"mode":"none"},"name":"vectordb","target":{"kind":"vectordb"}})",
              "vectordb"),
      publish("a bare name with --type, trimmed; --name and --domain untrimmed",
              {"  bot  ", "--type", "agent", "--name", " pub ", "--domain", " api.me.com "},
              R"({"domain":{"hostname":" api.me.com ","kind":"custom"},"name":" pub ",)"
              R"("target":{"kind":"agent","name":"bot"}})",
              "%20pub%20"),
      publish("further slashes belong to the name; --type may repeat the kind",
              {"serverless/a/b", "--type", "serverless"},
              R"({"name":"a/b","target":{"kind":"serverless","name":"a/b"}})", "a%2Fb"),
      publish(
          "allow-list and rate limit",
          {"agent/x", "--auth", "none", "--allow-cidr", "a,b", "--rate-limit", "100/minute"},
          R"({"auth":{"mode":"none"},"ip_allowlist":["a","b"],"name":"x",)"
          R"("rate_limit":{"requests":100,"unit":"minute"},"target":{"kind":"agent","name":"x"}})",
          "x"),
      publish("the unit is the rest after the first slash",
              {"agent/x", "--rate-limit", " 5 /minute/extra", "--rate-limit-by", "api_key"},
              R"({"name":"x","rate_limit":{"key":"api_key","requests":5,"unit":"minute/extra"},)"
              R"("target":{"kind":"agent","name":"x"}})",
              "x"),
      publish("only the exact mode apikey issues a key", {"agent/x", "--auth", "APIKEY"},
              R"({"auth":{"mode":"APIKEY"},"name":"x","target":{"kind":"agent","name":"x"}})", "x"),
      publish("jwt with its keys",
              {"agent/x", "--auth", "jwt", "--jwt-issuer=", "--jwt-jwks-uri", "http://k",
               "--jwt-audience", "a", "--jwt-audience", "b,c"},
              R"({"auth":{"jwt":{"audiences":["a","b","c"],"issuer":"","jwks_uri":"http://k"},)"
              R"("mode":"jwt"},"name":"x","target":{"kind":"agent","name":"x"}})",
              "x"),
  });
  // Outcomes beyond the plain view: --json echoes the publish reply, a failed create stops after
  // one request with the status and body in the error, a failed publish names the retry command,
  // and an unaddressable name sends nothing.
  cases({
      {.name = "JSON is the publish reply as it came",
       .args = {"gateway", "publish", "agent/x", "--json"},
       .routes = routes("x"),
       .out = kPublished + "\n"},
      {.name = "a failed create ends it unchanged",
       .args = {"gateway", "publish", "agent/x"},
       .routes = {route("POST", E).json(409, R"({"error":"taken"})")},
       .err = "Error: workload-api returned 409: {\"error\":\"taken\"}\n",
       .status = 1,
       .requests = {req("POST", E)}},
      {.name = "a failed publish without a key",
       .args = {"gateway", "publish", "agent/x", "-o", "json"},
       .routes = {route("POST", E).json(201, "{}"),
                  route("POST", E + "/x/publish").json(500, "boom\n")},
       .err = "Error: created x but could not publish it - it exists and is not on the internet; "
              "retry with 'quorvel gateway endpoint publish x': workload-api returned 500: boom\n",
       .status = 1,
       .requests = {req("POST", E), req("POST", E + "/x/publish")}},
      {.name = "a name that cannot address an endpoint creates nothing",
       .args = {"gateway", "publish", "agent/x", "--name", ".."},
       .err = "Error: invalid name \"..\": \".\" and \"..\" cannot address a resource\n",
       .status = 1,
       .requests = noRequests},
  });
}

// Endpoint create is publish's first step alone: one POST of the same create body, no key and
// no publish, and the reply's write view.
TEST_F(GatewayE2E, EndpointCreateReservesWithoutPublishing) {
  // A create reply with a hostname but no url, state reserved, an API key mode and one allowed
  // range.
  const std::string reserved =
      R"({"endpoint":{"name":"pub","hostname":"pub.gw.example","target":{"kind":"agent",)"
      R"("name":"bot"},"auth":{"mode":"apikey"},"ip_allowlist":["203.0.113.0/24"],)"
      R"("state":"reserved"},"note":"publish it to put it on the internet"})";
  // No url reads as not serving; apikey reads as API key, and the allow-list adds a callers line
  // that is absent when there is none.
  const std::string reservedView =
      "url:         (not serving)\n"
      "name:        pub\n"
      "points at:   agent bot\n"
      "access:      API key\n"
      "callers:     only from 203.0.113.0/24\n"
      "state:       reserved\n"
      "\n"
      "publish it to put it on the internet\n";
  // Endpoint create is one POST with the same create body publish uses; the reply is shown through
  // the write view.
  auto create = [&](std::string name, std::vector<std::string> args, std::string body,
                    std::string reply, std::string out) {
    return CommandCase{.name = std::move(name),
                       .args = with({"gateway", "endpoint", "create"}, args),
                       .routes = {route("POST", E).json(201, reply)},
                       .out = std::move(out),
                       .requests = {req("POST", E, jsonBody(body))
                                        .query("")
                                        .header("Content-Type", "application/json")}};
  };
  // In the second case the reply has no auth, shown as "-", and a rate limit without a key reads
  // per client_ip; with no note, no empty line or note follows. The pubsub url is shown as given.
  cases({
      create("--auth apikey issues no key and nothing is published",
             {"agent/bot", "--name", "pub", "--auth", "apikey", "--allow-cidr", "203.0.113.0/24"},
             R"({"auth":{"mode":"apikey"},"ip_allowlist":["203.0.113.0/24"],"name":"pub",)"
             R"("target":{"kind":"agent","name":"bot"}})",
             reserved, reservedView),
      create("a bare name with --type, its own domain and a rate limit",
             {" bot ", "--type", "function", "--domain", "api.me.com", "--rate-limit", "10/second"},
             R"({"domain":{"hostname":"api.me.com","kind":"custom"},"name":"bot",)"
             R"("rate_limit":{"requests":10,"unit":"second"},"target":{"kind":"function","name":"bot"}})",
             R"({"name":"bot","hostname":"api.me.com","target":{"kind":"function","name":"bot"},)"
             R"("rate_limit":{"requests":10,"unit":"second"},"state":"waiting for dns"})",
             "url:         (not serving)\n"
             "name:        bot\n"
             "points at:   function bot\n"
             "access:      -\n"
             "rate limit:  10/second per client_ip\n"
             "state:       waiting for dns\n"),
      create("a project-wide kind is named after itself", {"pubsub", "--auth", "none"},
             R"({"auth":{"mode":"none"},"name":"pubsub","target":{"kind":"pubsub"}})",
             R"({"name":"pubsub","url":"tcp://pubsub.gw.example:443","target":{"kind":"pubsub"},)"
             R"("auth":{"mode":"none"},"state":"reserved"})",
             "url:         tcp://pubsub.gw.example:443\n"
             "name:        pubsub\n"
             "points at:   pubsub\n"
             "access:      open to anyone\n"
             "state:       reserved\n"),
      create("JSON is the reply as it came", {"agent/bot", "--json"},
             R"({"name":"bot","target":{"kind":"agent","name":"bot"}})", reserved, reserved + "\n"),
  });
  // An empty 201 body cannot be decoded, so the command fails with EOF instead of printing an
  // empty view.
  cases({
      {.name = "a refused create ends it unchanged",
       .args = {"gateway", "endpoint", "create", "agent/bot"},
       .routes = {route("POST", E).json(409, R"({"error":"taken"})")},
       .err = "Error: workload-api returned 409: {\"error\":\"taken\"}\n",
       .status = 1,
       .requests = {req("POST", E)}},
      {.name = "an empty success answer is no reply",
       .args = {"gateway", "endpoint", "create", "agent/bot"},
       .routes = {route("POST", E).reply(201, "")},
       .err = "Error: EOF\n",
       .status = 1,
       .requests = {req("POST", E)}},
  });
}

// A key reply whose expiry has a fractional second and a +02:00 offset.
const std::string kKeyReply = R"({"key":{"key_id":"k1","display_name":"partner",)"
                              R"("expires_at":"2027-01-02T15:07:00.5+02:00"},"secret":")" +
                              kSecret + R"(","note":"store it now"})";
// The expiry is shown in UTC with the fraction dropped, two hours earlier than in the reply; the
// secret sits alone on the line after the shown-once heading, then the note after an empty line.
const std::string kKeyBlock =
    "key id:  k1\n"
    "name:    partner\n"
    "expires: 2027-01-02T13:07:00Z\n"
    "\n"
    "key (shown once):\n" +
    kSecret +
    "\n"
    "\n"
    "store it now\n";

// With --auth apikey publish issues a key between create and publish, because an endpoint that
// checks keys cannot serve with none.
TEST_F(GatewayE2E, PublishWithApiKeyIssuesTheFirstKeyAndShowsItOnce) {
  const std::string createBody =
      R"({"auth":{"mode":"apikey"},"name":"public-x","target":{"kind":"agent","name":"x"}})";
  // Takes the publish answer so the same three routes serve both the success and the failure
  // cases.
  auto routes = [&](Answer publish) {
    return std::vector<CaseRoute>{
        route("POST", E).json(201, "{}"), route("POST", E + "/public-x/keys").json(201, kKeyReply),
        route("POST", E + "/public-x/publish").answer(std::move(publish))};
  };
  // The successful publish answers with a JSON content type; the failure answers with plain text.
  const auto ok =
      Answer{.status = 200, .body = kPublished, .headers = {{"Content-Type", "application/json"}}};
  const auto fail = Answer{.status = 502, .body = "edge down"};
  const std::vector<std::string> args = {"gateway", "publish", "agent/x",    "--name", "public-x",
                                         "--auth",  "apikey",  "--key-name", "partner"};
  // Requests in order: create, then key issue with the --key-name as display_name, then publish
  // with an empty body.
  const Requests sent = {
      req("POST", E, jsonBody(createBody)),
      req("POST", E + "/public-x/keys", jsonBody(R"({"display_name":"partner"})")),
      req("POST", E + "/public-x/publish", "")};
  // The publish failure names the endpoint from --name in both the message and the retry command,
  // and ends with the status and body.
  const std::string publishFailed =
      "Error: created public-x but could not publish it - it exists and is not on the internet; "
      "retry with 'quorvel gateway endpoint publish public-x': workload-api returned 502: edge "
      "down\n";
  // On a failed publish the key block still goes to stdout, since the secret cannot be shown
  // again, and the error to stderr; even with -o yaml that block stays text. If issuing the key
  // fails, no publish is attempted, the key body is {} because no --key-name was given, and the
  // error carries the credential hint.
  cases({
      {.name = "table: the key block, an empty line, the write view",
       .args = args,
       .routes = routes(ok),
       .out = kKeyBlock + "\n" + kPublishedView,
       .requests = sent},
      {.name = "JSON: the key reply and the publish reply, each as it came",
       .args = with(args, {"--json"}),
       .routes = routes(ok),
       .out = R"({"key":)" + kKeyReply + R"(,"publish":)" + kPublished + "}\n"},
      {.name = "indented JSON keeps the key too",
       .args = with(args, {"-o", "json"}),
       .routes = routes(ok),
       .out = AllOf(StartsWith("{\n  \"key\": {\n"), HasSubstr("\"secret\": \"" + kSecret + "\""),
                    HasSubstr("\n  \"publish\": {\n"))},
      {.name = "the publish fails after the key: the key is shown once on stdout only",
       .args = args,
       .routes = routes(fail),
       .out = kKeyBlock + "\n",
       .err = publishFailed,
       .status = 1,
       .requests = sent},
      {.name = "in text whatever the format",
       .args = with(args, {"-o", "yaml"}),
       .routes = routes(fail),
       .out = kKeyBlock + "\n",
       .err = publishFailed,
       .status = 1},
      {.name = "the key cannot be issued: nothing is published",
       .args = {"gateway", "publish", "agent/x", "--auth", "apikey"},
       .routes = {route("POST", E).json(201, "{}"),
                  route("POST", E + "/x/keys").json(403, R"({"error":"no"})")},
       .err = "Error: created x but could not issue its first API key, so it was not published (it "
              "checks keys, and an endpoint with none cannot serve): workload-api returned 403: "
              "{\"error\":\"no\"} [quorvel credential: $VYR_TOKEN; run `quorvel login` or set "
              "$VYR_TOKEN]\n",
       .status = 1,
       .requests = {req("POST", E), req("POST", E + "/x/keys", jsonBody("{}"))}},
  });
}

// ---- Endpoints ---------------------------------------------------------------------------

TEST_F(GatewayE2E, EndpointListTableAndUsage) {
  // Four rows: a full one, a hostname-only reserved one with a null last use, one with no name or
  // target and a custom auth mode, and one whose last use is not a timestamp.
  const std::string listed =
      R"({"endpoints":[)"
      R"({"name":"web","url":"https://web.gw","target":{"kind":"agent","name":"bot"},"auth":{"mode":"apikey"},"state":"serving","last_used_at":"2026-03-04T05:06:07-02:00"},)"
      R"({"name":"vec","hostname":"vec.gw","target":{"kind":"vectordb"},"auth":{"mode":"jwt"},"state":"reserved","last_used_at":null},)"
      R"({"target":{},"auth":{"mode":"custom"}},)"
      R"({"name":"old","auth":{},"last_used_at":"yesterday"}]})";
  // Each column is as wide as its widest cell plus two spaces; jwt reads as your identity
  // provider, a null last use as never, a missing one as unknown, and an unparsable one is shown
  // as typed.
  const std::string table =
      "NAME  POINTS AT  URL             ACCESS                  STATE     LAST USED\n"
      "web   agent bot  https://web.gw  API key                 serving   2026-03-04T07:06:07Z\n"
      "vec   vectordb   (not serving)   your identity provider  reserved  never\n"
      "-     -          -               custom                  -         unknown\n"
      "old   -          -               -                       -         yesterday\n";
  // Per-endpoint reads for --usage: web answers with a thin record, vec fails with 404, and old
  // answers with a proper last use.
  const std::vector<CaseRoute> routes = {
      route("GET", E).json(200, listed),
      route("GET", E + "/web").json(200, R"({"name":"web","last_used_at":""})"),
      route("GET", E + "/vec").json(404, "gone"),
      route("GET", E + "/old").json(200, R"({"name":"old","last_used_at":"2026-01-01T00:00:00Z"})"),
  };
  // With --usage each named row is read again and replaced by what the read returns: web's thin
  // record turns its row to dashes and never, vec keeps its listed row after the 404, the unnamed
  // row is never read, and old gains the read timestamp; the URL column narrows to fit. An empty
  // list prints a sentence in text and [] in JSON.
  cases({
      {.args = {"gateway", "endpoint", "list"},
       .routes = routes,
       .out = table,
       .requests = {req("GET", E).query("")}},
      {.name = "--usage reads each named endpoint; a failed read keeps the listed row",
       .args = {"gateway", "endpoint", "list", "--usage"},
       .routes = routes,
       .out = "NAME  POINTS AT  URL            ACCESS                  STATE     LAST USED\n"
              "web   -          -              -                       -         never\n"
              "vec   vectordb   (not serving)  your identity provider  reserved  never\n"
              "-     -          -              custom                  -         unknown\n"
              "old   -          -              -                       -         "
              "2026-01-01T00:00:00Z\n",
       .requests = {req("GET", E), req("GET", E + "/web"), req("GET", E + "/vec"),
                    req("GET", E + "/old")}},
      {.name = "--usage in JSON carries the full records where they were read",
       .args = {"gateway", "endpoint", "list", "--usage", "--json"},
       .routes = routes,
       .out = HasSubstr(R"([{"name":"web","last_used_at":""},{"name":"vec","hostname")")},
      {.args = {"gateway", "endpoint", "list"},
       .routes = {route("GET", E).json(200, R"({"endpoints":[]})")},
       .out = "nothing in this project is published to the internet\n"},
      {.args = {"gateway", "endpoint", "list", "-o", "json"},
       .routes = {route("GET", E).json(200, R"({"endpoints":[]})")},
       .out = "[]\n"},
  });
}

TEST_F(GatewayE2E, EndpointGetShowsTheFullView) {
  // An endpoint with every view section filled: an empty url next to a hostname, jwt auth, two
  // ranges, a rate limit, a message and detail, a last use with an offset, two keys and a verified
  // domain.
  const std::string full =
      R"({"name":"web","url":"","hostname":"web.gw","target":{"kind":"agent","name":"bot"},)"
      R"("auth":{"mode":"jwt","jwt":{"issuer":"https://id.me","jwks_uri":"https://id.me/k"}},)"
      R"("ip_allowlist":["10.0.0.0/8","192.0.2.0/24"],"rate_limit":{"requests":100,"unit":"minute"},)"
      R"("state":"pending","message":"waiting for the DNS record","detail":"NXDOMAIN",)"
      R"("last_used_at":"2026-05-06T07:08:09+01:00",)"
      R"("keys":[{"id":"u1","key_id":"k1","display_name":"ci","expires_at":"2027-01-01T00:00:00Z","last_used_at":"","state":"active","superseded":true},)"
      R"({"id":"u2","key_id":"","state":""}],)"
      R"("domain":{"domain":"api.me.com","verified":true,"verified_at":"2026-02-03T04:05:06+00:00",)"
      R"("record":{"type":"CNAME","name":"api","value":"edge.gw"}}})";
  // An empty url with a hostname still reads as not serving; the jwt line lists issuer and
  // audiences but not the key-set address; the message is indented under state; a superseded key
  // reads as rotated out and empty fields show "-"; a verified domain shows its confirmation time
  // in UTC. The bare endpoint's null rate limit prints no rate-limit line, and its missing last
  // use reads as never here.
  cases({
      {.args = {"gateway", "endpoint", "get", "web"},
       .routes = {route("GET", E + "/web").json(200, full)},
       .out = "url:         (not serving)\n"
              "name:        web\n"
              "points at:   agent bot\n"
              "access:      your identity provider\n"
              "  issuer:    https://id.me\n"
              "  audiences: -\n"
              "callers:     only from 10.0.0.0/8, 192.0.2.0/24\n"
              "rate limit:  100/minute per client_ip\n"
              "state:       pending\n"
              "             waiting for the DNS record\n"
              "technical detail: NXDOMAIN\n"
              "last used:   2026-05-06T06:08:09Z\n"
              "\n"
              "KEY_ID  NAME  EXPIRES               LAST USED  STATE\n"
              "k1      ci    2027-01-01T00:00:00Z  never      active (rotated out)\n"
              "-       -     -                     never      -\n"
              "\n"
              "address: api.me.com\n"
              "state:   yours to publish on (confirmed 2026-02-03T04:05:06Z)\n",
       .requests = {req("GET", E + "/web").query("")}},
      {.name = "a bare endpoint",
       .args = {"gateway", "endpoint", "get", "a b"},
       .routes =
           {route("GET", E + "/a%20b").json(200, R"({"auth":{"mode":"none"},"rate_limit":null})")},
       .out = "url:         -\n"
              "name:        -\n"
              "points at:   -\n"
              "access:      open to anyone\n"
              "state:       -\n"
              "last used:   never\n"},
      {.args = {"gateway", "endpoint", "get", "web", "--json"},
       .routes = {route("GET", E + "/web").json(200, full)},
       .out = full + "\n"},
  });
}

TEST_F(GatewayE2E, UpdateSendsOnlyTheRulesGiven) {
  // The reply's rate limit counts by api_key, which the view shows in place of the client_ip
  // default.
  const std::string reply =
      R"({"name":"web","url":"https://web.gw","target":{"kind":"function","name":"f"},)"
      R"("auth":{"mode":"apikey"},"rate_limit":{"requests":5,"unit":"second","key":"api_key"},"state":"serving"})";
  const std::string view =
      "url:         https://web.gw\n"
      "name:        web\n"
      "points at:   function f\n"
      "access:      API key\n"
      "rate limit:  5/second per api_key\n"
      "state:       serving\n";
  // Update is one PATCH to the endpoint, and the body must hold only the fields the flags set.
  auto update = [&](std::vector<std::string> flags, std::string body) {
    return CommandCase{
        .args = with({"gateway", "endpoint", "update", "web"}, flags),
        .routes = {route("PATCH", E + "/web").json(200, reply)},
        .out = view,
        .requests = {
            req("PATCH", E + "/web", jsonBody(body)).header("Content-Type", "application/json")}};
  };
  // Clearing the rate limit sends null and ignores --rate-limit-by; clearing the allow-list sends
  // an empty list, not null.
  cases({
      update({"--clear-rate-limit"}, R"({"rate_limit":null})"),
      update({"--clear-rate-limit", "--rate-limit-by", "api_key"}, R"({"rate_limit":null})"),
      update({"--clear-allow-cidr"}, R"({"ip_allowlist":[]})"),
      update({"--auth", "apikey", "--allow-cidr", "203.0.113.0/24", "--rate-limit", "5/second",
              "--rate-limit-by", "api_key"},
             R"({"auth":{"mode":"apikey"},"ip_allowlist":["203.0.113.0/24"],)"
             R"("rate_limit":{"key":"api_key","requests":5,"unit":"second"}})"),
  });
}

TEST_F(GatewayE2E, PublishUnpublishAndDelete) {
  // Publish and unpublish POST to a sub-path named after the verb, with an empty body but a JSON
  // Content-Type.
  auto action = [&](std::string verb, std::string reply, std::string out) {
    return CommandCase{.args = {"gateway", "endpoint", verb, "web"},
                       .routes = {route("POST", E + "/web/" + verb).json(200, reply)},
                       .out = std::move(out),
                       .requests = {req("POST", E + "/web/" + verb, "")
                                        .query("")
                                        .header("Content-Type", "application/json")}};
  };
  // An unpublish reply that is a bare endpoint, not wrapped in an endpoint field, is still read
  // from its top-level fields.
  const std::string bare =
      "url:         -\nname:        web\npoints at:   -\naccess:      -\n"
      "state:       unpublished\n";
  // A null endpoint with a note shows every field as "-" and then the note. Delete sends no
  // Content-Type; an empty reply prints a deleted line, while a note replaces that line, and -o
  // json pretty-prints the reply.
  cases({
      action("publish", kPublished, kPublishedView),
      action("unpublish", R"({"name":"web","state":"unpublished"})", bare),
      action("unpublish", R"({"endpoint":null,"note":"kept"})",
             "url:         -\nname:        -\npoints at:   -\naccess:      -\nstate:       "
             "-\n\nkept\n"),
      {.name = "an empty success answer is no reply",
       .args = {"gateway", "endpoint", "publish", "web"},
       .routes = {route("POST", E + "/web/publish").reply(200, "")},
       .err = "Error: EOF\n",
       .status = 1},
      {.args = {"gateway", "endpoint", "delete", "web"},
       .routes = {route("DELETE", E + "/web").json(200, "{}")},
       .out = "deleted endpoint web\n",
       .requests = {req("DELETE", E + "/web", "").noHeader("Content-Type")}},
      {.args = {"gateway", "endpoint", "delete", "web"},
       .routes = {route("DELETE", E + "/web").json(200, R"({"note":"address released"})")},
       .out = "address released\n"},
      {.args = {"gateway", "endpoint", "delete", "web", "-o", "json"},
       .routes = {route("DELETE", E + "/web").json(200, R"({"note":"address released"})")},
       .out = "{\n  \"note\": \"address released\"\n}\n"},
  });
}

// ---- Keys --------------------------------------------------------------------------------

TEST_F(GatewayE2E, KeyIssueRotateAndRevoke) {
  // k0 has an empty full id and k1 matches two keys, to test how a short id is resolved.
  const std::string endpoint =
      R"({"name":"web","keys":[{"id":"","key_id":"k0"},{"id":"full-1","key_id":"k1"},{"id":"full-2","key_id":"k1"}]})";
  // A rotation reply with an empty secret and the key it replaces, whose end time has a -04:00
  // offset.
  const std::string rotated =
      R"({"key":{"key_id":"k2"},"secret":"","previous":{"key_id":"k1","expires_at":"2026-06-01T12:00:00-04:00"}})";
  // Missing name and expiry show as "-"; the replaced key's end is converted to UTC, four hours
  // later; the empty secret leaves an empty line under the heading.
  const std::string rotatedBlock =
      "key id:  k2\n"
      "name:    -\n"
      "expires: -\n"
      "replaces: k1, which keeps working until 2026-06-01T16:00:00Z\n"
      "\n"
      "key (shown once):\n"
      "\n";
  // A short key id costs a GET of the endpoint and resolves to the first matching key with a
  // non-empty id, full-1 for k1; k0 has no id and so is not found, and a failed lookup is wrapped
  // with the key and endpoint names. Revoke prints the id as typed, or the reply's note instead.
  cases({
      {.name = "no --name sends the empty object",
       .args = {"gateway", "key", "issue", "web"},
       .routes = {route("POST", E + "/web/keys").json(201, kKeyReply)},
       .out = kKeyBlock,
       .requests = {req("POST", E + "/web/keys", jsonBody("{}")).query("")}},
      {.args = {"gateway", "key", "issue", "web", "--name", " ci ", "-o", "json"},
       .routes = {route("POST", E + "/web/keys").json(201, kKeyReply)},
       .out = AllOf(HasSubstr("\"secret\": \"" + kSecret + "\""), Not(HasSubstr("shown once"))),
       .requests = {req("POST", E + "/web/keys", jsonBody(R"({"display_name":" ci "})"))}},
      {.name = "a UUID is the full id: no lookup",
       .args = {"gateway", "key", "rotate", "web", kKeyUUID},
       .routes =
           {route("POST", E + "/web/keys/" + kKeyUUID + "/rotate-credential").json(201, rotated)},
       .out = rotatedBlock,
       .requests = {req("POST", E + "/web/keys/" + kKeyUUID + "/rotate-credential", "")
                        .header("Content-Type", "application/json")}},
      {.name = "a short id is looked up; the first match with an id wins",
       .args = {"gateway", "key", "rotate", "web", "k1"},
       .routes = {route("GET", E + "/web").json(200, endpoint),
                  route("POST", E + "/web/keys/full-1/rotate-credential").json(201, rotated)},
       .out = rotatedBlock,
       .requests = {req("GET", E + "/web"),
                    req("POST", E + "/web/keys/full-1/rotate-credential", "")}},
      {.name = "a match without an id is no match",
       .args = {"gateway", "key", "revoke", "web", "k0"},
       .routes = {route("GET", E + "/web").json(200, endpoint)},
       .err = "Error: web has no key \"k0\" (see the KEY_ID column of 'quorvel gateway endpoint "
              "get web')\n",
       .status = 1,
       .requests = {req("GET", E + "/web")}},
      {.args = {"gateway", "key", "rotate", "web", "k1"},
       .routes = {route("GET", E + "/web").json(404, "no such endpoint")},
       .err = "Error: looking up key \"k1\" on web: workload-api returned 404: no such endpoint\n",
       .status = 1,
       .requests = {req("GET", E + "/web")}},
      {.name = "revoke names the key as typed",
       .args = {"gateway", "key", "revoke", "web", "k1"},
       .routes = {route("GET", E + "/web").json(200, endpoint),
                  route("DELETE", E + "/web/keys/full-1").json(200, "{}")},
       .out = "revoked key k1 on web\n",
       .requests = {req("GET", E + "/web"), req("DELETE", E + "/web/keys/full-1", "")}},
      {.args = {"gateway", "key", "revoke", "web", kKeyUUID},
       .routes = {route("DELETE", E + "/web/keys/" + kKeyUUID)
                      .json(200, R"({"note":"refused within a minute"})")},
       .out = "refused within a minute\n",
       .requests = {req("DELETE", E + "/web/keys/" + kKeyUUID)}},
  });
}

// ---- Domains -------------------------------------------------------------------------------

TEST_F(GatewayE2E, DomainClaimListAndDelete) {
  // A pending domain with a fractional, +01:00 check time, an error so far, the record to create
  // and a note outside the domain.
  const std::string waiting =
      R"({"domain":{"domain":"api.me.com","verified":false,"last_checked_at":"2026-02-03T04:05:06.25+01:00",)"
      R"("last_error":"no CNAME yet","record":{"type":"CNAME","name":"api.me.com","value":"edge.gw"}},"note":"checked every minute"})";
  // The claimed address is trimmed in the body; the check time is shown in UTC, one hour earlier,
  // without the fraction. A record without a value, or any verified domain, shows no record block.
  // In the list a missing check reads not yet, an empty list gives a sentence, and a reply with no
  // domains field gives [] in JSON. Delete trims the path but echoes the argument untrimmed, hence
  // the doubled space.
  cases({
      {.name = "the address is trimmed",
       .args = {"gateway", "domain", "claim", "  api.me.com "},
       .routes = {route("POST", G + "/domains").json(201, waiting)},
       .out = "address: api.me.com\n"
              "state:   waiting for your DNS record\n"
              "checked: 2026-02-03T03:05:06Z\n"
              "so far:  no CNAME yet\n"
              "\n"
              "create this record with your DNS provider:\n"
              "  type:  CNAME\n"
              "  name:  api.me.com\n"
              "  value: edge.gw\n",
       .requests = {req("POST", G + "/domains", jsonBody(R"({"domain":"api.me.com"})"))}},
      {.name = "the note is the domain's own; an empty record value shows no record",
       .args = {"gateway", "domain", "claim", "x.me.com"},
       .routes =
           {route("POST", G + "/domains")
                .json(
                    201,
                    R"({"domain":{"domain":"x.me.com","record":{"type":"CNAME"},"note":"soon"}})")},
       .out = "address: x.me.com\nstate:   waiting for your DNS record\n\nsoon\n"},
      {.name = "a verified address shows no record",
       .args = {"gateway", "domain", "claim", "x.me.com"},
       .routes =
           {route("POST", G + "/domains")
                .json(
                    201,
                    R"({"domain":{"domain":"x.me.com","verified":true,"record":{"value":"edge.gw"}}})")},
       .out = "address: x.me.com\nstate:   yours to publish on (confirmed -)\n"},
      {.args = {"gateway", "domain", "claim", "x.me.com", "--json"},
       .routes = {route("POST", G + "/domains").json(201, waiting)},
       .out = waiting + "\n"},
      {.args = {"gateway", "domain", "list"},
       .routes =
           {route("GET", G + "/domains")
                .json(
                    200,
                    R"({"domains":[{"domain":"api.me.com","verified":true,"record":{"value":"edge.gw"},)"
                    R"("last_checked_at":"2026-02-03T04:05:06+01:00"},{"domain":"b.me.com"}]})")},
       .out = "ADDRESS     STATE                        POINTS TO  CHECKED\n"
              "api.me.com  yours                        edge.gw    2026-02-03T03:05:06Z\n"
              "b.me.com    waiting for your DNS record  -          not yet\n",
       .requests = {req("GET", G + "/domains").query("")}},
      {.args = {"gateway", "domain", "list"},
       .routes = {route("GET", G + "/domains").json(200, R"({"domains":[]})")},
       .out =
           "no addresses of your own registered (every project has a platform address already)\n"},
      {.args = {"gateway", "domain", "list", "-o", "json"},
       .routes = {route("GET", G + "/domains").json(200, R"({})")},
       .out = "[]\n"},
      {.name = "the path is trimmed, the line repeats the argument as typed",
       .args = {"gateway", "domain", "delete", " api.me.com "},
       .routes = {route("DELETE", G + "/domains/api.me.com").json(200, "{}")},
       .out = "removed  api.me.com \n",
       .requests = {req("DELETE", G + "/domains/api.me.com")}},
      {.args = {"gateway", "domain", "delete", "api.me.com"},
       .routes = {route("DELETE", G + "/domains/api.me.com")
                      .json(409, R"({"error":"used by endpoint web"})")},
       .err = "Error: workload-api returned 409: {\"error\":\"used by endpoint web\"}\n",
       .status = 1},
  });
}

}  // namespace
}  // namespace quorvel::e2e
