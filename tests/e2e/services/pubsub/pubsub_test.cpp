// The pubsub group run as the real binary against the fake platform: the
// data plane, the administration commands and the project reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the pubsub command group as the real binary against the fake platform: publishing, reads,
// pull, topic and subscription administration, and the project reports. Nearly every case runs
// scoped to the project by id, so the service request comes first. The refusal cases instead give
// a slug or no project and expect noRequests, which proves they are checked before any lookup. The
// publish tests check the exact body for messages from flags, files and stdin, up to 64 MiB and
// across read blocks. The subscription update tests check that delivery and dead-letter changes
// are merged with settings read back first.
const std::string kProject = "0a1b2c3d-0000-4000-8000-00000000000a";
// The project prefix for every pubsub path. Topic paths add /topics/<name>, and the reports add
// /pubsub/usage, /pubsub/quota or /pubsub/credentials.
const std::string P = "/v1/projects/" + kProject;
// Subscription s on topic t. Pull and acknowledge post to this path with :pull or :acknowledge
// appended.
const std::string kSubPath = P + "/topics/t/subscriptions/s";

// The project by id, so no lookup precedes the service's requests.
Env scoped(Env extra = {}) {
  extra.emplace("VYR_PROJECT", kProject);
  return extra;
}

// Prepends the group name, so each case lists only the words after pubsub.
std::vector<std::string> pubsub(std::vector<std::string> args) {
  args.insert(args.begin(), "pubsub");
  return args;
}

class Pubsub : public CommandCases {
 protected:
  // A message from a file and from standard input arrives as exactly one body.
  void expectPublishedFromFileAndStdin(const std::string& payload, const std::string& want,
                                       Here at = Here::current()) {
    const std::string dir = makeTempDir();
    // The payload is written once and read by both runs: first as @path, then through stdin as -.
    writeFile(dir + "/message.txt", payload);
    for (const std::string& source : {"@" + dir + "/message.txt", std::string("-")}) {
      // The case is named by the source's first character, @ or -. Only the - run gets the payload
      // as stdinText, and the answer always holds the single id m1.
      expectCase({.name = "from " + source.substr(0, 1),
                  .args = pubsub({"topics", "publish", "big", "--message", source}),
                  .env = scoped(),
                  .routes = {route("POST", P + "/topics/big:publish")
                                 .json(200, R"({"message_ids":["m1"]})")},
                  .stdinText = source == "-" ? payload : "",
                  .out = "m1\n",
                  .requests = {req("POST", P + "/topics/big:publish")},
                  .also =
                      [&](const CaseRun& run) {
                        // Exactly one publish request is allowed, so the message cannot arrive
                        // split over several.
                        ASSERT_EQ(run.requests.size(), 1u);
                        // Sizes are compared first, and the bodies through EXPECT_TRUE. A mismatch
                        // of a large payload then reports two lengths instead of printing both
                        // bodies, as EXPECT_EQ would.
                        EXPECT_EQ(run.requests[0].body.size(), want.size());
                        EXPECT_TRUE(run.requests[0].body == want);
                      }},
                 at);
    }
  }
};

// ---- Publish ------------------------------------------------------------------------

TEST_F(Pubsub, PublishBodies) {
  // The file ends in a newline, which the file case expects to stay in the text.
  const std::string dir = makeTempDir();
  writeFile(dir + "/body.txt", "line one\nline two\n");
  // Every case publishes to orders and is answered with m1. Each expects one POST with a JSON
  // Content-Type and the given body.
  auto published = [](std::string name, std::vector<std::string> flags, std::string body,
                      std::string stdinText = "") {
    flags.insert(flags.begin(), {"pubsub", "topics", "publish", "orders"});
    return CommandCase{
        .name = std::move(name),
        .args = std::move(flags),
        .env = scoped({{"VYR_PUBSUB_API", ""}}),  // empty: VYR_API serves the service too
        .routes =
            {route("POST", P + "/topics/orders:publish").json(200, R"({"message_ids":["m1"]})")},
        .stdinText = std::move(stdinText),
        .out = "m1\n",
        .requests = {req("POST", P + "/topics/orders:publish", jsonBody(body))
                         .header("Content-Type", "application/json")}};
  };
  expectCases({
      published("text", {"--message", "hi"}, R"({"messages":[{"text":"hi"}]})"),
      published(
          "attributes, the last one wins",
          {"--message", "hi", "--attribute", "k=v", "--attribute", "k=w", "--attribute", "a=b=c",
           "--attribute", "e=", "--attribute", "l=x,y"},
          R"({"messages":[{"text":"hi","attributes":{"a":"b=c","e":"","k":"w","l":"x,y"}}]})"),
      published("blanks are a message", {"--message", "   "}, R"({"messages":[{"text":"   "}]})"),
      published("empty stdin", {"--message", "-"}, R"({"messages":[{}]})"),
      published("stdin kept as it is", {"--message", "-"},
                R"({"messages":[{"text":"from\tstdin\n\n"}]})", "from\tstdin\n\n"),
      published("a file with its final newline", {"--message", "@" + dir + "/body.txt"},
                R"({"messages":[{"text":"line one\nline two\n"}]})"),
      published("escaped as JSON", {"--message", "<&>"},
                R"({"messages":[{"text":"\u003c\u0026\u003e"}]})"),
  });
}

TEST_F(Pubsub, PublishRefusalsComeBeforeAnyRequest) {
  // Each refusal exits 1 before any request, with err checked as exact text unless a matcher is
  // passed.
  auto refused = [](std::vector<std::string> flags, TextCheck err) {
    flags.insert(flags.begin(), {"pubsub", "topics", "publish", "orders"});
    // A project by slug would need a lookup on the main service: none happens either.
    return CommandCase{.args = std::move(flags),
                       .env = {{"VYR_PROJECT", "my-project"}},
                       .err = std::move(err),
                       .status = 1,
                       .requests = noRequests};
  };
  // Shared by the missing and the empty --message: an empty string is refused just like none.
  const std::string required =
      "Error: --message is required (a literal string, @file, or - for stdin)\n";
  // An attribute with an empty key or with no = is refused, even after a valid one, and quoted as
  // given. @ alone is read as a file with an empty name, so the open error quotes an empty path.
  expectCases({
      refused({}, required),
      refused({"--message", ""}, required),
      refused({"--message", "x", "--attribute", "=x"},
              "Error: --attribute \"=x\" must be KEY=VALUE\n"),
      refused({"--message", "x", "--attribute", "a=1", "--attribute", "novalue"},
              "Error: --attribute \"novalue\" must be KEY=VALUE\n"),
      refused({"--message", "@"},
              "Error: reading message from : open : No such file or directory\n"),
      refused({"--message", "@/nonexistent/m.txt"},
              "Error: reading message from /nonexistent/m.txt: open /nonexistent/m.txt: No such "
              "file or directory\n"),
  });
}

TEST_F(Pubsub, PublishAnswers) {
  // Each case publishes x to t. more adds output flags.
  auto answered = [](std::string answer, std::string out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"pubsub", "topics", "publish", "t", "--message", "x"};
    args.insert(args.end(), more.begin(), more.end());
    return CommandCase{.args = std::move(args),
                       .env = scoped(),
                       .routes = {route("POST", P + "/topics/t:publish").json(200, answer)},
                       .out = std::move(out)};  // a partial publish is no failure: status 0
  };
  // When published is below requested, a partial line gives both counts and the error, then the
  // ids follow, and the exit is still 0. No ids, whether an empty array or a top-level string,
  // prints a sentence. -o json prints the answer reindented, extra member x included.
  expectCases({
      answered(R"({"message_ids":["m1","m2"],"error":"disk full","published":2,"requested":3})",
               "partial publish: 2 of 3 stored (disk full)\nm1\nm2\n"),
      answered(R"({"error":"quota","published":0,"requested":1})",
               "partial publish: 0 of 1 stored (quota)\nno message ids returned\n"),
      answered(R"({"message_ids":[]})", "no message ids returned\n"),
      answered(R"("odd")", "no message ids returned\n"),
      answered(R"({"message_ids":["m1"],"x":1})",
               "{\n  \"message_ids\": [\n    \"m1\"\n  ],\n  \"x\": 1\n}\n", {"-o", "json"}),
  });
}

// A 64 MiB message reaches the service as one body, from a file and from a pipe.
TEST_F(Pubsub, PublishLargeMessage) {
  // 64u << 20 is 67108864 bytes, all x to begin with.
  std::string payload(64u << 20, 'x');
  // With every 4096th byte a letter, a block dropped or out of place changes the body. i % 26
  // moves 14 letters per block, so i = 0 gives a and i = 4096 gives o.
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>('a' + i % 26);
  // The final newline must come out as the \n escape while the rest of the payload appears
  // unescaped. The body itself then ends with a newline after the JSON.
  payload.back() = '\n';
  expectPublishedFromFileAndStdin(
      payload,
      R"({"messages":[{"text":")" + payload.substr(0, payload.size() - 1) + R"(\n"}]})" + "\n");
}

// The message is read in blocks: a character cut by a block's end is still
// one character in the body, and an invalid byte still one replacement.
TEST_F(Pubsub, PublishCharacterAcrossReadBlocks) {
  // 256u << 10 is 262144, so the head stops one byte short of it and the bytes after it start at
  // offset 262143.
  const std::string head((256u << 10) - 1, 'a');
  expectPublishedFromFileAndStdin(
      head + "\xE2\x80\xA8\xC3\xA9\xFF<",
      R"({"messages":[{"text":")" + head + R"(\u2028é\ufffd\u003c"}]})" + "\n");
}

// ---- Topics and subscriptions read ------------------------------------------------------------

TEST_F(Pubsub, TopicAndSubscriptionTables) {
  // Routes shared by every case: two pages of topics linked by next_page_token, a topic whose name
  // holds a slash, the subscriptions of t with one full entry and one bare entry, and a topic with
  // none.
  const std::vector<CaseRoute> routes = {
      route("GET", P + "/topics")
          .query("")
          .json(200, R"({"topics":[{"name":"orders","ready":true,"state":"active",)"
                     R"("stats":{"published":1200}}],"next_page_token":"n"})"),
      route("GET", P + "/topics")
          .query("page_token=n")
          .json(200, R"({"topics":[{"name":"","ready":"yes","stats":{"published":"many"}}]})"),
      route("GET", P + "/topics/a%2Fb").json(200, R"({"name":"a/b","state":"x"})"),
      route("GET", P + "/topics/t/subscriptions")
          .json(200, R"({"subscriptions":[{"name":"s1","topic":"t","type":"shared","ready":true,)"
                     R"("stats":{"backlog":3}},{"name":"s2"}]})"),
      route("GET", P + "/topics/t/subscriptions/s1")
          .json(200, R"({"name":"s1","type":"exclusive"})"),
      route("GET", P + "/topics/empty/subscriptions").json(200, R"({"subscriptions":[]})"),
  };
  // Every case gets the whole route list and checks only stdout.
  auto shown = [&](std::vector<std::string> args, std::string out) {
    return CommandCase{
        .args = pubsub(std::move(args)), .env = scoped(), .routes = routes, .out = std::move(out)};
  };
  // topics list follows next_page_token n with page_token=n and joins both pages, in the table and
  // as one JSON array. The second topic's string ready and published print no and 0. a/b travels
  // as a%2Fb. Subscription get shows "-" for topic because the answer lacks it, even though
  // --topic was given. yaml prints only the members present.
  expectCases({
      shown({"topics", "list"},
            "NAME    READY  STATE   PUBLISHED\n"
            "orders  yes    active  1200\n"
            "        no     -       0\n"),
      shown({"topics", "list", "-o", "json"},
            "[\n  {\n    \"name\": \"orders\",\n    \"ready\": true,\n    \"state\": \"active\",\n"
            "    \"stats\": {\n      \"published\": 1200\n    }\n  },\n  {\n    \"name\": \"\",\n"
            "    \"ready\": \"yes\",\n    \"stats\": {\n      \"published\": \"many\"\n    }\n  }\n"
            "]\n"),
      shown({"topics", "get", "a/b"},
            "NAME  READY  STATE  PUBLISHED\n"
            "a/b   no     x      0\n"),
      shown({"topics", "get", "a/b", "-o", "yaml"}, "name: a/b\nstate: x\n"),
      shown({"subscriptions", "list", "--topic", "t"},
            "NAME  TOPIC  TYPE    READY  BACKLOG\n"
            "s1    t      shared  yes    3\n"
            "s2    -      -       no     0\n"),
      shown({"subscriptions", "get", "s1", "--topic", "t"},
            "NAME  TOPIC  TYPE       READY  BACKLOG\n"
            "s1    -      exclusive  no     0\n"),
      shown({"subscriptions", "list", "--topic", "empty"}, "no subscriptions\n"),
      shown({"subscriptions", "list", "--topic", "empty", "-o", "json"}, "[]\n"),
  });
  // A single empty page prints the no topics sentence.
  expectCase({.args = pubsub({"topics", "list"}),
              .env = scoped(),
              .routes = {route("GET", P + "/topics").json(200, R"({"topics":[]})")},
              .out = "no topics\n"});
}

TEST_F(Pubsub, SubscriptionCommandsNeedATopicBeforeAnything) {
  std::vector<CommandCase> cases;
  // Each subscription subcommand, and an empty --topic, must fail with the same error and no
  // request.
  for (auto args : std::vector<std::vector<std::string>>{
           {"subscriptions", "list"},
           {"subscriptions", "get", "s"},
           {"subscriptions", "pull", "s", "--ack"},
           {"subscriptions", "create", "s", "--push-url", "u"},
           {"subscriptions", "update", "s", "--delivery", "pull"},
           {"subscriptions", "delete", "s"},
           {"subscriptions", "ack", "s", "id1"},
           {"subscriptions", "list", "--topic", ""},
       }) {
    // Without any project either: the topic is checked first.
    cases.push_back({.args = pubsub(args),
                     .err = "Error: --topic is required (subscriptions are nested under a topic)\n",
                     .status = 1,
                     .requests = noRequests});
  }
  expectCases(cases);
}

// ---- Pull ---------------------------------------------------------------------------------------

TEST_F(Pubsub, PullBodiesAndTable) {
  // "line one\nline two" in padded base64 with a line break in it, then text that is no base64.
  const CaseRoute pulled = route("POST", kSubPath + ":pull")
                               .json(200, R"({"messages":[{"ack_id":"a1","id":"m1","key":"k",)"
                                          R"("data":"bGluZSBvbmUK\nbGluZSB0d28="},)"
                                          R"({"id":"m2","data":"plain text!"},{"ack_id":"a3"}]})");
  // Data decoded from base64 shows its line break as a space. Text that is not base64 prints
  // unchanged, and a message missing data, id or key shows "-" for each.
  const std::string table =
      "ACK_ID  ID  KEY  DATA\n"
      "a1      m1  k    line one line two\n"
      "-       m2  -    plain text!\n"
      "a3      -   -    -\n";
  // The cases differ only in --max and the body it produces; the table is the same for all.
  auto pull = [&](std::vector<std::string> flags, std::string body) {
    std::vector<std::string> args = {"pubsub", "subscriptions", "pull", "s", "--topic", "t"};
    args.insert(args.end(), flags.begin(), flags.end());
    return CommandCase{.args = std::move(args),
                       .env = scoped(),
                       .routes = {pulled},
                       .out = table,
                       .requests = {req("POST", kSubPath + ":pull", jsonBody(body))}};
  };
  // Without --max the body is {}. With it, max_messages carries the value unchanged, 500 included.
  expectCases({
      pull({}, "{}"), pull({"--max", "5"}, R"({"max_messages":5})"),
      pull({"--max", "500"}, R"({"max_messages":500})"),  // the service caps it
  });
}

TEST_F(Pubsub, PullAckAcknowledgesTheIdsInOrder) {
  // m2 has no ack_id, so only z9 and a1 are acknowledged, in pull order rather than sorted.
  const CaseRoute pulled =
      route("POST", kSubPath + ":pull")
          .json(200, R"({"messages":[{"ack_id":"z9","id":"m1","data":"aGk="},{"id":"m2"},)"
                     R"({"ack_id":"a1","id":"m3"}]})");
  // The default out is the table of the pulled messages, with aGk= shown decoded as hi. ackAnswer
  // changes only what the acknowledge route replies.
  auto acked = [&](std::string name, Answer ackAnswer, std::vector<std::string> more = {},
                   TextCheck out =
                       "ACK_ID  ID  KEY  DATA\n"
                       "z9      m1  -    hi\n"
                       "-       m2  -    -\n"
                       "a1      m3  -    -\n") {
    std::vector<std::string> args = {"pubsub", "subscriptions", "pull", "s", "--topic",
                                     "t",      "--ack"};
    args.insert(args.end(), more.begin(), more.end());
    // The acknowledged line goes to stderr, so stdout holds only the table. The pull body is {}
    // because --max is not given.
    return CommandCase{
        .name = std::move(name),
        .args = std::move(args),
        .env = scoped(),
        .routes = {pulled, route("POST", kSubPath + ":acknowledge").answer(std::move(ackAnswer))},
        .out = std::move(out),
        .err = "acknowledged 2 message(s)\n",
        .requests = {
            req("POST", kSubPath + ":pull", jsonBody("{}")),
            req("POST", kSubPath + ":acknowledge", jsonBody(R"({"ack_ids":["z9","a1"]})"))}};
  };
  // An acknowledgement is any status below 400, whatever its body.
  expectCases({
      acked("a JSON answer", Answer{.status = 200, .body = R"({"acknowledged":2})"}),
      acked("204 without a body", Answer{.status = 204}),
      acked("200 without a body", Answer{.status = 200}),
      acked("202 that is no JSON", Answer{.status = 202, .body = "accepted"}),
      // -o json prints the pull answer as it came, acknowledged or not.
      acked("json", Answer{.status = 204}, {"-o", "json"},
            StartsWith("{\n  \"messages\": [\n    {\n      \"ack_id\": \"z9\",")),
  });
}

TEST_F(Pubsub, PullAckFailuresAndNothingToAcknowledge) {
  const std::vector<std::string> args =
      pubsub({"subscriptions", "pull", "s", "--topic", "t", "--ack"});
  // Two messages with ack ids and nothing else, so acknowledgement is tried for both.
  const CaseRoute twoIDs = route("POST", kSubPath + ":pull")
                               .json(200, R"({"messages":[{"ack_id":"a1"},{"ack_id":"a2"}]})");
  // A 500 from acknowledge fails with status 1, says the 2 pulled messages will redeliver, and
  // quotes the service's error. With no ack ids or no messages only the pull is made, and an empty
  // pull prints no messages.
  expectCases({
      {.name = "an error status",
       .args = args,
       .env = scoped(),
       .routes = {twoIDs,
                  route("POST", kSubPath + ":acknowledge").json(500, R"({"error":"broker down"})")},
       .err = AllOf(StartsWith("Error: pulled 2 message(s) but acknowledging them failed (they "
                               "will redeliver): "),
                    HasSubstr("broker down")),
       .status = 1},
      {.name = "no ack ids",
       .args = args,
       .env = scoped(),
       .routes = {route("POST", kSubPath + ":pull").json(200, R"({"messages":[{"id":"m1"}]})")},
       .out = "ACK_ID  ID  KEY  DATA\n-       m1  -    -\n",
       .requests = {req("POST", kSubPath + ":pull")}},
      {.name = "no messages",
       .args = args,
       .env = scoped(),
       .routes = {route("POST", kSubPath + ":pull").json(200, R"({"messages":[]})")},
       .out = "no messages\n",
       .requests = {req("POST", kSubPath + ":pull")}},
  });
}

// The service's own variable comes before VYR_API, which would point nowhere here.
TEST_F(Pubsub, TheServiceVariableComesFirst) {
  // The request reaching the fake with its Authorization header shows that VYR_PUBSUB_API was used
  // and VYR_API was not. A topic with only a name prints no, - and 0.
  expectCase({.args = pubsub({"topics", "get", "t"}),
              .env = scoped({{"VYR_PUBSUB_API", fake.url()}, {"VYR_API", "http://127.0.0.1:9"}}),
              .routes = {route("GET", P + "/topics/t").json(200, R"({"name":"t"})")},
              .out = "NAME  READY  STATE  PUBLISHED\nt     no     -      0\n",
              .requests = {req("GET", P + "/topics/t").header("Authorization", "Bearer tok")}});
}

// ---- Topic administration -----------------------------------------------------------------

TEST_F(Pubsub, TopicCreateUpdateDelete) {
  // Every answer holds the same name and max_bytes, so every table prints the same rows in key
  // order, max_bytes before name. -o json keeps the answer's order instead.
  auto sent = [](std::vector<std::string> args, std::string method, std::string path,
                 std::string body, std::string out) {
    return CommandCase{
        .args = pubsub(std::move(args)),
        .env = scoped(),
        .routes = {route(method, path).json(200, R"({"name":"t","max_bytes":"16Mi"})")},
        .out = std::move(out),
        .requests = {req(method, path, jsonBody(body))}};
  };
  const std::string rows = "max_bytes  16Mi\nname       t\n";
  // Create sends only the flags given. update with --max-age "" sends an empty max_age, and the
  // display name " x " goes out untrimmed. update with no flag at all fails before the slug
  // lookup.
  std::vector<CommandCase> cases = {
      sent({"topics", "create", "t"}, "POST", P + "/topics", R"({"name":"t"})", rows),
      sent(
          {"topics", "create", "t", "--display-name", "Orders", "--max-bytes", "1Gi", "--max-age",
           "24h", "--discard", "new"},
          "POST", P + "/topics",
          R"({"discard":"new","display_name":"Orders","max_age":"24h","max_bytes":"1Gi","name":"t"})",
          rows),
      sent({"topics", "update", "t", "--max-age", ""}, "PATCH", P + "/topics/t",
           R"({"max_age":""})", rows),
      sent({"topics", "update", "t", "--display-name", " x ", "--max-bytes", "32Mi", "-o", "json"},
           "PATCH", P + "/topics/t", R"({"display_name":" x ","max_bytes":"32Mi"})",
           "{\n  \"name\": \"t\",\n  \"max_bytes\": \"16Mi\"\n}\n"),
      {.name = "update with nothing to change",
       .args = pubsub({"topics", "update", "t"}),
       .env = {{"VYR_PROJECT", "needs-a-lookup"}},
       .err =
           "Error: nothing to change: pass --display-name, --max-bytes, --max-age or --discard\n",
       .status = 1,
       .requests = noRequests},
  };
  // Delete prints one line in every format and, having no body, sends no Content-Type.
  for (const std::string format : {"table", "json", "yaml"}) {
    cases.push_back({.args = pubsub({"topics", "delete", "t", "-o", format}),
                     .env = scoped(),
                     .routes = {route("DELETE", P + "/topics/t").reply(204, "")},
                     .out = "deleting topic t and its subscriptions\n",
                     .requests = {req("DELETE", P + "/topics/t", "").noHeader("Content-Type")}});
  }
  expectCases(cases);
}

// ---- Subscription administration ----------------------------------------------------------

TEST_F(Pubsub, SubscriptionCreateFlags) {
  const std::string path = P + "/topics/t/subscriptions";
  // Every create goes to one path and is answered with s alone, so only the body differs.
  auto created = [&](std::vector<std::string> flags, std::string body) {
    flags.insert(flags.begin(), {"pubsub", "subscriptions", "create", "s", "--topic", "t"});
    return CommandCase{.args = std::move(flags),
                       .env = scoped(),
                       .routes = {route("POST", path).json(200, R"({"name":"s"})")},
                       .out = "name  s\n",
                       .requests = {req("POST", path, jsonBody(body))}};
  };
  auto refused = [](std::vector<std::string> flags, std::string err) {
    flags.insert(flags.begin(), {"pubsub", "subscriptions", "create", "s", "--topic", "t"});
    return CommandCase{
        .args = std::move(flags), .env = scoped(), .err = err, .status = 1, .requests = noRequests};
  };
  // Shared by every refusal where the content mode has no push to apply to, including an explicit
  // pull and an empty --push-url.
  const std::string contentModeAlone =
      "Error: --push-content-mode only means something with --push-url or --delivery push\n";
  // --push-url alone means push, and --delivery push without a URL sends an empty url.
  // --dead-letter-after-attempts 0 is left out, but --max-deliver 0 is sent. An empty
  // --dead-letter-topic is sent as "". 3000000000 is refused as out of range for --max-deliver
  // while the flags are parsed.
  expectCases({
      created({}, R"({"name":"s"})"),
      created({"--push-url", "U"}, R"({"deliver":{"mode":"push","push":{"url":"U"}},"name":"s"})"),
      created({"--push-url", "U", "--push-content-mode", "C"},
              R"({"deliver":{"mode":"push","push":{"url":"U","content_mode":"C"}},"name":"s"})"),
      created({"--delivery", "push", "--push-content-mode", "cloudevents-binary"},
              R"({"deliver":{"mode":"push","push":{"url":"","content_mode":"cloudevents-binary"}},)"
              R"("name":"s"})"),
      created({"--delivery", "pull"}, R"({"deliver":{"mode":"pull"},"name":"s"})"),
      // An explicit pull with a push URL sends both: the service decides.
      created({"--delivery", "pull", "--push-url", "U"},
              R"({"deliver":{"mode":"pull","push":{"url":"U"}},"name":"s"})"),
      created({"--dead-letter-topic", "dlq", "--dead-letter-after-attempts", "0"},
              R"({"dead_letter":{"topic":"dlq"},"name":"s"})"),
      created({"--dead-letter-topic", "dlq", "--dead-letter-after-attempts", "7"},
              R"({"dead_letter":{"topic":"dlq","after_attempts":7},"name":"s"})"),
      created({"--dead-letter-topic", ""}, R"({"dead_letter":{"topic":""},"name":"s"})"),
      created({"--display-name", "D", "--type", "key-shared", "--ack-deadline-seconds", "60",
               "--max-deliver", "0", "--max-ack-pending", "10", "--start-from", "new"},
              R"({"ack_deadline_seconds":60,"display_name":"D","max_ack_pending":10,)"
              R"("max_deliver":0,"name":"s","start_from":"new","type":"key-shared"})"),
      refused({"--push-content-mode", "cloudevents-binary"}, contentModeAlone),
      refused({"--push-content-mode", ""}, contentModeAlone),
      refused({"--delivery", "pull", "--push-content-mode", "C"}, contentModeAlone),
      refused({"--push-url", "", "--push-content-mode", "C"}, contentModeAlone),
      refused(
          {"--dead-letter-after-attempts", "3"},
          "Error: --dead-letter-after-attempts only means something with --dead-letter-topic\n"),
      refused({"--max-deliver", "3000000000"},
              "Error: invalid argument \"3000000000\" for \"--max-deliver\" flag: out of range\n"),
  });
}

TEST_F(Pubsub, SubscriptionUpdateMergesWhatItReadBack) {
  // A push subscription with content mode C and a dead-letter path tuned to 7 attempts. It is read
  // back by GET before the PATCH.
  const std::string pushSub =
      R"({"name":"s","deliver":{"mode":"push","push":{"url":"U","content_mode":"C"}},)"
      R"("dead_letter":{"topic":"D","after_attempts":7}})";
  // A pull subscription with no push block and no dead-letter path.
  const std::string pullSub = R"({"name":"s","deliver":{"mode":"pull"}})";
  // Both blocks have the wrong type, so the update treats them as absent.
  const std::string oddSub = R"({"deliver":"odd","dead_letter":[1]})";
  // Every case reads kSubPath back and then patches it; merged and refused fill in what each
  // expects.
  auto update = [](std::string current, std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"pubsub", "subscriptions", "update", "s", "--topic", "t"});
    return CommandCase{.args = std::move(flags),
                       .env = scoped(),
                       .routes = {route("GET", kSubPath).json(200, std::move(current)),
                                  route("PATCH", kSubPath).json(200, R"({"name":"s","ok":true})")}};
  };
  // A merged case expects the GET, then a PATCH whose body holds only the blocks the flags touch,
  // completed from what was read.
  auto merged = [&](std::string current, std::vector<std::string> flags, std::string body) {
    CommandCase c = update(std::move(current), std::move(flags));
    c.out = "name  s\nok    true\n";
    c.requests = {req("GET", kSubPath), req("PATCH", kSubPath, jsonBody(body))};
    return c;
  };
  // The refusals that need the current settings come after the read-back.
  auto refused = [&](std::string current, std::vector<std::string> flags, std::string err) {
    CommandCase c = update(std::move(current), std::move(flags));
    c.err = std::move(err);
    c.status = 1;
    c.requests = {req("GET", kSubPath)};
    return c;
  };
  const std::string notPushing =
      "Error: --push-content-mode only means something with --push-url or --delivery push (s does "
      "not push today)\n";
  // On the push subscription, a new URL keeps content mode C, and a new content mode keeps the
  // URL. --delivery pull drops the push block even when --push-url is given, and --delivery push
  // keeps the existing block. A new after-attempts keeps topic D, and a new topic keeps 7. An
  // empty topic sends only the topic, and combining it with after-attempts is refused after the
  // read. On the pull subscription, a push URL starts a push block holding only url.
  expectCases({
      merged(pushSub, {"--push-url", "V"},
             R"({"deliver":{"mode":"push","push":{"url":"V","content_mode":"C"}}})"),
      merged(pushSub, {"--push-content-mode", "C2"},
             R"({"deliver":{"mode":"push","push":{"url":"U","content_mode":"C2"}}})"),
      merged(pushSub, {"--delivery", "pull"}, R"({"deliver":{"mode":"pull"}})"),
      merged(pushSub, {"--delivery", "pull", "--push-url", "V"}, R"({"deliver":{"mode":"pull"}})"),
      merged(
          pushSub, {"--max-deliver", "4", "--delivery", "push"},
          R"({"deliver":{"mode":"push","push":{"url":"U","content_mode":"C"}},"max_deliver":4})"),
      merged(pushSub, {"--dead-letter-after-attempts", "9"},
             R"({"dead_letter":{"topic":"D","after_attempts":9}})"),
      merged(pushSub, {"--dead-letter-topic", "E"},
             R"({"dead_letter":{"topic":"E","after_attempts":7}})"),
      merged(pushSub, {"--dead-letter-topic", ""}, R"({"dead_letter":{"topic":""}})"),
      refused(pushSub, {"--dead-letter-topic", "", "--dead-letter-after-attempts", "3"},
              "Error: --dead-letter-topic \"\" removes the dead-letter path outright, so "
              "--dead-letter-after-attempts has nothing left to tune\n"),
      merged(pullSub, {"--push-url", "V"}, R"({"deliver":{"mode":"push","push":{"url":"V"}}})"),
      merged(pullSub, {"--delivery", "push", "--push-content-mode", "C"},
             R"({"deliver":{"mode":"push","push":{"url":"","content_mode":"C"}}})"),
      merged(pullSub, {"--dead-letter-topic", "", "--delivery", "push"},
             R"({"dead_letter":{"topic":""},"deliver":{"mode":"push"}})"),
      refused(pullSub, {"--push-content-mode", "cloudevents-binary"}, notPushing),
      refused(pullSub, {"--dead-letter-after-attempts", "3"},
              "Error: s has no dead-letter topic, so there is nothing for "
              "--dead-letter-after-attempts to tune: pass --dead-letter-topic as well\n"),
      // Blocks that do not decode read as absent.
      merged(oddSub, {"--dead-letter-topic", "E", "--push-url", "V"},
             R"({"dead_letter":{"topic":"E"},"deliver":{"mode":"push","push":{"url":"V"}}})"),
      refused("[1,2]", {"--push-content-mode", "C"}, notPushing),
  });
}

TEST_F(Pubsub, SubscriptionUpdateReadsBackOnlyForDeliveryOrDeadLetter) {
  // Only --delivery, the push flags and the dead-letter flags need the read-back: plain settings,
  // even empty or 0, go straight into the PATCH. No flag at all fails before the slug lookup. A
  // failed read-back stops the update with its error, and no PATCH is sent.
  expectCases({
      {.name = "plain settings only",
       .args = pubsub({"subscriptions", "update", "s", "--topic", "t", "--display-name", "",
                       "--ack-deadline-seconds", "0"}),
       .env = scoped(),
       .routes = {route("PATCH", kSubPath).json(200, R"({"name":"s"})")},
       .out = "name  s\n",
       .requests = {req("PATCH", kSubPath,
                        jsonBody(R"({"ack_deadline_seconds":0,"display_name":""})"))}},
      {.name = "nothing to change",
       .args = pubsub({"subscriptions", "update", "s", "--topic", "t"}),
       .env = {{"VYR_PROJECT", "needs-a-lookup"}},
       .err = "Error: nothing to change: pass --display-name, --ack-deadline-seconds, "
              "--max-deliver, --max-ack-pending, --delivery, --push-url, --push-content-mode, "
              "--dead-letter-topic or --dead-letter-after-attempts\n",
       .status = 1,
       .requests = noRequests},
      {.name = "the read-back fails",
       .args = pubsub({"subscriptions", "update", "s", "--topic", "t", "--delivery", "pull"}),
       .env = scoped(),
       .routes = {route("GET", kSubPath).json(404, R"({"error":"no such subscription"})")},
       .err = AllOf(StartsWith("Error: reading s to preserve its delivery settings: "),
                    HasSubstr("no such subscription")),
       .status = 1,
       .requests = {req("GET", kSubPath)}},
  });
}

TEST_F(Pubsub, SubscriptionDeleteAndAck) {
  // Delete with -o json still prints its line. ack sends the ids in the order given, id2 before
  // id1, and prints the answer. ack with only the subscription name is refused by the argument
  // count before any request.
  expectCases({
      {.args = pubsub({"subscriptions", "delete", "s", "--topic", "t", "-o", "json"}),
       .env = scoped(),
       .routes = {route("DELETE", kSubPath).reply(200, "")},
       .out = "deleting subscription s on topic t\n",
       .requests = {req("DELETE", kSubPath, "")}},
      {.args = pubsub({"subscriptions", "ack", "s", "id2", "id1", "--topic", "t"}),
       .env = scoped(),
       .routes = {route("POST", kSubPath + ":acknowledge").json(200, R"({"acknowledged":2})")},
       .out = "acknowledged  2\n",
       .requests = {req("POST", kSubPath + ":acknowledge",
                        jsonBody(R"({"ack_ids":["id2","id1"]})"))}},
      {.args = pubsub({"subscriptions", "ack", "s", "--topic", "t"}),
       .env = scoped(),
       .err = StartsWith("Error: requires at least 2 arg(s)"),
       .status = 1,
       .requests = noRequests},
  });
}

// ---- Reports
// --------------------------------------------------------------------------------------

TEST_F(Pubsub, Usage) {
  // Each case answers the usage GET with one body and checks the printed report.
  auto usage = [](std::string answer, std::string out) {
    return CommandCase{.args = pubsub({"usage"}),
                       .env = scoped(),
                       .routes = {route("GET", P + "/pubsub/usage").json(200, std::move(answer))},
                       .out = std::move(out),
                       .requests = {req("GET", P + "/pubsub/usage")}};
  };
  // An empty topics list prints the sentence even when totals exist. Otherwise each topic is a row
  // and totals is the last row, with missing names as "-" and missing counts as 0. 1000 bytes
  // print as 1000 B, 2048 as 2.0 KiB and 1536 as 1.5 KiB. A caveat prints as a note after a blank
  // line.
  expectCases({
      usage(R"({"topics":[],"totals":{"name":"all","published":5},"caveat":"c"})",
            "no topics, so nothing has been metered\n"),
      usage(R"({"topics":[{"name":"orders","published":10,"delivered":20,"published_bytes":1000,)"
            R"("delivered_bytes":2048,"storage_bytes":1536,"backlog_bytes":0,"subscriptions":2},)"
            R"({"published":1}],"totals":{"published":11,"delivered":20,"storage_bytes":1536,)"
            R"("subscriptions":2}})",
            "TOPIC   PUBLISHED  DELIVERED  IN      OUT      STORED   BACKLOG  SUBSCRIPTIONS\n"
            "orders  10         20         1000 B  2.0 KiB  1.5 KiB  0 B      2\n"
            "-       1          0          0 B     0 B      0 B      0 B      0\n"
            "-       11         20         0 B     0 B      1.5 KiB  0 B      2\n"),
      usage(R"({"topics":[{"name":"a"}],"totals":{"name":"total"},)"
            R"("caveat":"counters reset on restart"})",
            "TOPIC  PUBLISHED  DELIVERED  IN   OUT  STORED  BACKLOG  SUBSCRIPTIONS\n"
            "a      0          0          0 B  0 B  0 B     0 B      0\n"
            "total  0          0          0 B  0 B  0 B     0 B      0\n"
            "\n"
            "note: counters reset on restart\n"),
  });
}

TEST_F(Pubsub, QuotaAndCredentials) {
  // 1073741824 / 1048576 = 1024 MiB, printed as 1.0 GiB. 16777216 is 16.0 MiB. 1056964608 /
  // 1048576 = 1008, below one GiB, so it prints as 1008.0 MiB.
  const std::string full =
      R"({"limit_bytes":1073741824,"allocated_bytes":16777216,"available_bytes":1056964608,)"
      R"("storage_bytes":1000,"topics":1,"provisioned":true})";
  // The credentials cases expect the token in full, in the table and in JSON alike.
  const std::string creds = R"({"endpoint":"pulsar+ssl://broker:6651","token":"eyJ.secret"})";
  // unacknowledged has no member in the answer and prints 0 B. An answer with only limit_bytes
  // prints zeros and the note about the budget for a project with no topics. -o json keeps
  // limit_bytes as a plain number.
  expectCases({
      {.args = pubsub({"quota"}),
       .env = scoped(),
       .routes = {route("GET", P + "/pubsub/quota").json(200, full)},
       .out = "budget             1.0 GiB\n"
              "claimed by topics  16.0 MiB\n"
              "available          1008.0 MiB\n"
              "stored             1000 B\n"
              "unacknowledged     0 B\n"
              "topics             1\n"},
      {.args = pubsub({"quota", "-o", "json"}),
       .env = scoped(),
       .routes = {route("GET", P + "/pubsub/quota").json(200, full)},
       .out = HasSubstr("\"limit_bytes\": 1073741824,")},
      {.args = pubsub({"quota"}),
       .env = scoped(),
       .routes = {route("GET", P + "/pubsub/quota").json(200, R"({"limit_bytes":1073741824})")},
       .out = "budget             1.0 GiB\n"
              "claimed by topics  0 B\n"
              "available          0 B\n"
              "stored             0 B\n"
              "unacknowledged     0 B\n"
              "topics             0\n"
              "\n"
              "note: this project has no topics yet, so the budget shown is the one it will be "
              "given\n"},
      {.args = pubsub({"credentials", "-o", "json"}),
       .env = scoped(),
       .routes = {route("GET", P + "/pubsub/credentials").json(200, creds)},
       .out = "{\n  \"endpoint\": \"pulsar+ssl://broker:6651\",\n  \"token\": \"eyJ.secret\"\n}\n",
       .requests = {req("GET", P + "/pubsub/credentials")}},
      {.args = pubsub({"credentials"}),
       .env = scoped(),
       .routes = {route("GET", P + "/pubsub/credentials").json(200, creds)},
       .out = "endpoint  pulsar+ssl://broker:6651\ntoken     eyJ.secret\n"},
  });
}

}  // namespace
}  // namespace quorvel::e2e
