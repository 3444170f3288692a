// The pubsub group run as the real binary against the fake platform: the
// data plane, the administration commands and the project reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

// Every route below is built on P, and run() hands kProject to the binary as VYR_PROJECT, so the
// binary's requests land on these paths.
const std::string kProject = "0a1b2c3d-0000-4000-8000-00000000000a";
const std::string P = "/v1/projects/" + kProject;

// Each test gets its own FakePlatform: run and runWith point the binary at it through environment
// variables, and sent and onlyBody read back what it recorded.
class PubsubE2E : public ::testing::Test {
 protected:
  // The usual entry point. It fixes the project to kProject and delegates to runWith; tests that
  // need another project, or none at all, call runWith directly.
  RunResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    return runWith(std::move(args), {{"VYR_PROJECT", kProject}}, stdinText);
  }
  // With the service's address and a token added to `env`.
  RunResult runWith(std::vector<std::string> args, Env env, const std::string& stdinText = "") {
    // Callers name only the subcommand. The service address and token are set here on top of
    // whatever env already holds, so every run talks to this test's fake.
    args.insert(args.begin(), "pubsub");
    env["VYR_PUBSUB_API"] = fake.url();
    env["VYR_TOKEN"] = "tok";
    return runQuorvel(args, env, stdinText);
  }
  // The requests with this method, in order.
  std::vector<RecordedRequest> sent(const std::string& method) {
    // Keeps the fake's recording order and copies the matches, so the result stays valid after a
    // later clearRequests().
    std::vector<RecordedRequest> found;
    for (auto& r : fake.requests()) {
      if (r.method == method) found.push_back(r);
    }
    return found;
  }
  // Records a non-fatal failure tagged with the method unless exactly one request of that method
  // was sent, then returns the first body, or "" when there is none, so the caller's body
  // comparison fails too instead of indexing an empty vector.
  std::string onlyBody(const std::string& method) {
    auto found = sent(method);
    EXPECT_EQ(found.size(), 1u) << method;
    return found.empty() ? "" : found[0].body;
  }
  // Routes and recorded requests last for the whole test across run() calls, so loops call
  // clearRequests() to count only their own case, and tests route the same method and path again
  // to change an answer.
  FakePlatform fake;
};

// ---- Publish ------------------------------------------------------------------------

TEST_F(PubsubE2E, PublishBodies) {
  // One route serves every case because each expects the same id; clearing the requests per case
  // keeps onlyBody counting only that case's POST.
  fake.route("POST", P + "/topics/orders:publish").json(200, R"({"message_ids":["m1"]})");
  const std::string dir = makeTempDir();
  writeFile(dir + "/body.txt", "line one\nline two\n");
  struct Case {
    std::vector<std::string> args;
    std::string stdinText, body;
  } cases[] = {
      {{"--message", "hi"}, "", R"({"messages":[{"text":"hi"}]})"},
      {{"--message", "hi", "--attribute", "k=v", "--attribute", "k=w", "--attribute", "a=b=c",
        "--attribute", "e=", "--attribute", "l=x,y"},
       "",
       R"({"messages":[{"text":"hi","attributes":{"a":"b=c","e":"","k":"w","l":"x,y"}}]})"},
      {{"--message", "   "}, "", R"({"messages":[{"text":"   "}]})"},  // blanks are a message
      {{"--message", "-"}, "", R"({"messages":[{}]})"},
      {{"--message", "-"}, "from\tstdin\n\n", R"({"messages":[{"text":"from\tstdin\n\n"}]})"},
      {{"--message", "@" + dir + "/body.txt"}, "",
       R"({"messages":[{"text":"line one\nline two\n"}]})"},
      {{"--message", "<&>"}, "", R"({"messages":[{"text":"\u003c\u0026\u003e"}]})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"topics", "publish", "orders"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args, c.stdinText);
    ASSERT_EQ(r.status, 0) << r;
    // The expected body gains a line feed because every request body recorded here ends with one;
    // the last flag labels the case on failure.
    EXPECT_EQ(onlyBody("POST"), c.body + "\n") << c.args.back();
    EXPECT_EQ(r.out, "m1\n");
  }
}

// Every refusal is local validation: exit status 1, nothing on stdout, and the fake records no
// request at all.
TEST_F(PubsubE2E, PublishRefusalsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of the error line
  } cases[] = {
      {{}, "Error: --message is required (a literal string, @file, or - for stdin)\n"},
      {{"--message", ""}, "Error: --message is required (a literal string, @file, or - for stdin)\n"},
      {{"--message", "x", "--attribute", "=x"}, "Error: --attribute \"=x\" must be KEY=VALUE\n"},
      {{"--message", "x", "--attribute", "a=1", "--attribute", "novalue"},
       "Error: --attribute \"novalue\" must be KEY=VALUE\n"},
      {{"--message", "@"}, "Error: reading message from : "},
      {{"--message", "@/nonexistent/m.txt"}, "Error: reading message from /nonexistent/m.txt: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"topics", "publish", "orders"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A project by slug would need a lookup on the main service: none happens either.
    RunResult r = runWith(args, {{"VYR_API", fake.url()}, {"VYR_PROJECT", "my-project"}});
    EXPECT_EQ(r.status, 1) << r;
    // Only the start of stderr is pinned, because the two file-read failures continue with a
    // reason after "from <path>: " that the case does not fix; for the bare "@" the path is empty.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r;
    EXPECT_EQ(r.out, "");
    // VYR_API points at the fake and the project is a slug, so an empty request log shows the
    // refusal came before any lookup as well as before the publish.
    EXPECT_TRUE(fake.requests().empty()) << c.err;
  }
}

// A 200 answer that carries error, published and requested prints a "partial publish" summary on
// stdout, then the ids one per line. A missing or empty id list, or a body that is not an object,
// prints "no message ids returned". Every case exits 0 with empty stderr.
TEST_F(PubsubE2E, PublishAnswers) {
  struct Case {
    std::string answer, out;
  } cases[] = {
      {R"({"message_ids":["m1","m2"],"error":"disk full","published":2,"requested":3})",
       "partial publish: 2 of 3 stored (disk full)\nm1\nm2\n"},
      {R"({"error":"quota","published":0,"requested":1})",
       "partial publish: 0 of 1 stored (quota)\nno message ids returned\n"},
      {R"({"message_ids":[]})", "no message ids returned\n"},
      {R"("odd")", "no message ids returned\n"},
  };
  for (const auto& c : cases) {
    // The route is registered again on each pass, so each run sees that case's answer.
    fake.route("POST", P + "/topics/t:publish").json(200, c.answer);
    RunResult r = run({"topics", "publish", "t", "--message", "x"});
    EXPECT_EQ(r.status, 0) << r;  // a partial publish is no failure
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // With -o json the answer is printed again with two-space indentation, keeping fields such as x
  // that the plain form ignores.
  fake.route("POST", P + "/topics/t:publish").json(200, R"({"message_ids":["m1"],"x":1})");
  RunResult r = run({"topics", "publish", "t", "--message", "x", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"message_ids\": [\n    \"m1\"\n  ],\n  \"x\": 1\n}\n");
}

// A 64 MiB message reaches the service as one body, from a file and from a pipe.
TEST_F(PubsubE2E, PublishLargeMessage) {
  fake.route("POST", P + "/topics/big:publish").json(200, R"({"message_ids":["m1"]})");
  // 64u << 20 is 67108864 bytes, that is 64 MiB.
  std::string payload(64u << 20, 'x');
  // A letter every 4096 bytes, 'a' + i % 26, makes shifted or dropped chunks change the content
  // and not only the length; for example i = 4096 gives 4096 % 26 = 14, the letter 'o'.
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>('a' + i % 26);
  // The final line feed is escaped as the two characters \n inside the JSON string, so want holds
  // the payload minus its last byte, a literal \n, the closing brackets and the body's own
  // trailing line feed.
  payload.back() = '\n';
  const std::string want = R"({"messages":[{"text":")" + payload.substr(0, payload.size() - 1) +
                           R"(\n"}]})" + "\n";
  const std::string dir = makeTempDir();
  writeFile(dir + "/big.txt", payload);
  // The first pass reads the message from a file and the second from stdin; the payload is piped
  // in only when the source is "-".
  for (const std::string& source : {"@" + dir + "/big.txt", std::string("-")}) {
    fake.clearRequests();
    RunResult r = run({"topics", "publish", "big", "--message", source},
                      source == "-" ? payload : "");
    ASSERT_EQ(r.status, 0) << r;
    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    // The sizes are compared first so a mismatch reports two numbers, and the content check uses
    // EXPECT_TRUE on == so a failure does not print two 64 MiB strings.
    EXPECT_EQ(posts[0].body.size(), want.size()) << source;
    EXPECT_TRUE(posts[0].body == want) << source;
    EXPECT_EQ(r.out, "m1\n");
  }
}

// ---- Topics and subscriptions read ------------------------------------------------------------

TEST_F(PubsubE2E, TopicAndSubscriptionTables) {
  // The first page's next_page_token "n" must make the binary ask again with page_token=n, and the
  // empty-query route matches only the first request. Both pages fill one table. On the second
  // page a string "yes" for ready prints "no", a string "many" for published prints 0, a missing
  // state prints "-", and an empty name prints as blanks.
  fake.route("GET", P + "/topics")
      .query("")
      .json(200, R"({"topics":[{"name":"orders","ready":true,"state":"active",)"
                 R"("stats":{"published":1200}}],"next_page_token":"n"})");
  fake.route("GET", P + "/topics")
      .query("page_token=n")
      .json(200, R"({"topics":[{"name":"","ready":"yes","stats":{"published":"many"}}]})");
  // The name a/b travels percent-encoded as a%2Fb in one path segment, yet the table prints a/b.
  fake.route("GET", P + "/topics/a%2Fb").json(200, R"({"name":"a/b","state":"x"})");
  // s2 has only a name, so its TOPIC and TYPE show "-", READY shows "no" and BACKLOG shows 0.
  fake.route("GET", P + "/topics/t/subscriptions")
      .json(200, R"({"subscriptions":[{"name":"s1","topic":"t","type":"shared","ready":true,)"
                 R"("stats":{"backlog":3}},{"name":"s2"}]})");
  // This answer has no topic field, so get prints "-" under TOPIC even though --topic t was
  // passed: the table shows the answer, not the flags.
  fake.route("GET", P + "/topics/t/subscriptions/s1")
      .json(200, R"({"name":"s1","type":"exclusive"})");
  // An empty list prints "no subscriptions" in table form but "[]" with -o json, and the yaml case
  // prints the answer's own keys.
  fake.route("GET", P + "/topics/empty/subscriptions").json(200, R"({"subscriptions":[]})");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"topics", "list"},
       "NAME    READY  STATE   PUBLISHED\n"
       "orders  yes    active  1200\n"
       "        no     -       0\n"},
      {{"topics", "get", "a/b"},
       "NAME  READY  STATE  PUBLISHED\n"
       "a/b   no     x      0\n"},
      {{"subscriptions", "list", "--topic", "t"},
       "NAME  TOPIC  TYPE    READY  BACKLOG\n"
       "s1    t      shared  yes    3\n"
       "s2    -      -       no     0\n"},
      {{"subscriptions", "get", "s1", "--topic", "t"},
       "NAME  TOPIC  TYPE       READY  BACKLOG\n"
       "s1    -      exclusive  no     0\n"},
      {{"subscriptions", "list", "--topic", "empty"}, "no subscriptions\n"},
      {{"subscriptions", "list", "--topic", "empty", "-o", "json"}, "[]\n"},
      {{"topics", "get", "a/b", "-o", "yaml"}, "name: a/b\nstate: x\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    // The first two arguments label the failing case.
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
  // Routing the first page again with an empty list yields the "no topics" line.
  fake.route("GET", P + "/topics").query("").json(200, R"({"topics":[]})");
  EXPECT_EQ(run({"topics", "list"}).out, "no topics\n");
}

// Every subscriptions subcommand, including one given an empty --topic value, is refused with the
// same message when the topic is missing.
TEST_F(PubsubE2E, SubscriptionCommandsNeedATopicBeforeAnything) {
  const std::vector<std::vector<std::string>> commands = {
      {"subscriptions", "list"},
      {"subscriptions", "get", "s"},
      {"subscriptions", "pull", "s", "--ack"},
      {"subscriptions", "create", "s", "--push-url", "u"},
      {"subscriptions", "update", "s", "--delivery", "pull"},
      {"subscriptions", "delete", "s"},
      {"subscriptions", "ack", "s", "id1"},
      {"subscriptions", "list", "--topic", ""},
  };
  for (const auto& args : commands) {
    // Without any project either: the topic is checked first.
    RunResult r = runWith(args, {});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "Error: --topic is required (subscriptions are nested under a topic)\n")
        << args[1];
  }
  // This is checked once after the loop because no case clears the requests, so a request from any
  // case fails it.
  EXPECT_TRUE(fake.requests().empty());
}

// ---- Pull ---------------------------------------------------------------------------------------

const std::string kSubPath = P + "/topics/t/subscriptions/s";

// With no flag the pull body is "{}", and --max becomes max_messages; 500 passes through
// unchanged. In the table, data that decodes as base64 is shown decoded with its lines joined by a
// space, data that does not decode is shown as it came, and missing fields print "-".
TEST_F(PubsubE2E, PullBodiesAndTable) {
  // "line one\nline two" in base64, then text that is no base64.
  fake.route("POST", kSubPath + ":pull")
      .json(200, R"({"messages":[{"ack_id":"a1","id":"m1","key":"k","data":"bGluZSBvbmUK\nbGluZSB0d28="},)"
                 R"({"id":"m2","data":"plain text!"},{"ack_id":"a3"}]})");
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{"--max", "5"}, R"({"max_messages":5})"},
      {{"--max", "500"}, R"({"max_messages":500})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"subscriptions", "pull", "s", "--topic", "t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(onlyBody("POST"), c.body + "\n");
    // The answer is fixed, so every case expects the same table; only the request body differs.
    EXPECT_EQ(r.out,
              "ACK_ID  ID  KEY  DATA\n"
              "a1      m1  k    line one line two\n"
              "-       m2  -    plain text!\n"
              "a3      -   -    -\n");
  }
}

// Only messages carrying an ack_id are acknowledged, in pull order: z9 goes before a1, not sorted.
// The stderr count is the number of ids sent, 2, not the service's acknowledged field, since
// empty, 204 and non-JSON answers print 2 as well.
TEST_F(PubsubE2E, PullAckAcknowledgesTheIdsInOrder) {
  const std::string pulled =
      R"({"messages":[{"ack_id":"z9","id":"m1","data":"aGk="},{"id":"m2"},{"ack_id":"a1","id":"m3"}]})";
  fake.route("POST", kSubPath + ":pull").json(200, pulled);
  // An acknowledgement is any status below 400, whatever its body.
  const std::vector<std::pair<int, std::string>> answers = {
      {200, R"({"acknowledged":2})"}, {204, ""}, {200, ""}, {202, "not json"}};
  for (const auto& [status, body] : answers) {
    fake.clearRequests();
    // Only the acknowledge route changes between rounds; the pull route registered above stays.
    fake.route("POST", kSubPath + ":acknowledge").reply(status, body);
    RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack"});
    ASSERT_EQ(r.status, 0) << r;
    auto posts = sent("POST");
    // Exactly two POSTs are expected, the pull followed by the acknowledge, and the second is
    // identified by its raw path.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].rawPath, kSubPath + ":acknowledge");
    EXPECT_EQ(posts[1].body, "{\"ack_ids\":[\"z9\",\"a1\"]}\n");
    // The summary goes to stderr, so stdout carries only the table.
    EXPECT_EQ(r.err, "acknowledged 2 message(s)\n") << status;
    EXPECT_EQ(r.out,
              "ACK_ID  ID  KEY  DATA\n"
              "z9      m1  -    hi\n"
              "-       m2  -    -\n"
              "a1      m3  -    -\n");
  }

  // -o json prints the pull answer as it came, acknowledged or not.
  fake.route("POST", kSubPath + ":acknowledge").reply(204, "");
  // The json form still acknowledges, and only the opening of the printed answer is checked.
  RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.substr(0, 15), "{\n  \"messages\":");
}

// When the acknowledge fails, the run exits 1 and prints no table. stderr names the pulled count
// and says the messages will redeliver, and it carries the service's error text.
TEST_F(PubsubE2E, PullAckFailures) {
  fake.route("POST", kSubPath + ":pull")
      .json(200, R"({"messages":[{"ack_id":"a1"},{"ack_id":"a2"}]})");
  fake.route("POST", kSubPath + ":acknowledge").json(500, R"({"error":"broker down"})");
  RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at index 0, so comparing its result to 0 is a prefix
  // test.
  EXPECT_EQ(r.err.rfind("Error: pulled 2 message(s) but acknowledging them failed (they will "
                        "redeliver): ",
                        0),
            0u)
      << r;
  EXPECT_NE(r.err.find("broker down"), std::string::npos) << r;
}

// Neither an empty pull nor one whose messages lack any ack_id sends the acknowledge POST or
// prints the stderr summary.
TEST_F(PubsubE2E, PullAckWithNothingToAcknowledgeSendsNoSecondRequest) {
  for (const std::string& answer :
       {std::string(R"({"messages":[]})"), std::string(R"({"messages":[{"id":"m1"}]})")}) {
    fake.clearRequests();
    fake.route("POST", kSubPath + ":pull").json(200, answer);
    RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent("POST").size(), 1u);
    EXPECT_EQ(r.err, "");
  }
  fake.route("POST", kSubPath + ":pull").json(200, R"({"messages":[]})");
  // An empty pull prints "no messages" on stdout.
  EXPECT_EQ(run({"subscriptions", "pull", "s", "--topic", "t", "--ack"}).out, "no messages\n");
}

// ---- Topic administration -----------------------------------------------------------------

TEST_F(PubsubE2E, TopicCreateUpdateDelete) {
  // Create posts to the collection, update patches the topic, and delete needs no answer body.
  fake.route("POST", P + "/topics").json(200, R"({"name":"t","max_bytes":"16Mi"})");
  fake.route("PATCH", P + "/topics/t").json(200, R"({"name":"t"})");
  fake.route("DELETE", P + "/topics/t").reply(204, "");
  // Create always sends the name, and other fields appear only when their flag is given, with keys
  // in alphabetical order. An empty --max-age still counts as given and is sent as "", and
  // surrounding spaces in a display name are kept.
  struct Case {
    std::vector<std::string> args;
    std::string method, body;
  } cases[] = {
      {{"create", "t"}, "POST", R"({"name":"t"})"},
      {{"create", "t", "--display-name", "Orders", "--max-bytes", "1Gi", "--max-age", "24h",
        "--discard", "new"},
       "POST",
       R"({"discard":"new","display_name":"Orders","max_age":"24h","max_bytes":"1Gi","name":"t"})"},
      {{"update", "t", "--max-age", ""}, "PATCH", R"({"max_age":""})"},
      {{"update", "t", "--display-name", " x ", "--max-bytes", "32Mi"}, "PATCH",
       R"({"display_name":" x ","max_bytes":"32Mi"})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"topics"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(onlyBody(c.method), c.body + "\n");
    // The total request count is also 1, so neither create nor update reads the topic first.
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  RunResult r = run({"topics", "create", "t"});
  // The answer's fields print as key and value rows sorted by key, with the keys padded to the
  // widest one.
  EXPECT_EQ(r.out, "max_bytes  16Mi\nname       t\n");

  fake.clearRequests();
  // An update with no change flags is refused before any request.
  r = run({"topics", "update", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: nothing to change: pass --display-name, --max-bytes, --max-age or --discard\n");
  EXPECT_TRUE(fake.requests().empty());

  // Every output format prints the same confirmation line, and the DELETE carries neither a body
  // nor a Content-Type header.
  for (const std::string& format : {"table", "json", "yaml"}) {
    fake.clearRequests();
    r = run({"topics", "delete", "t", "-o", format});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "deleting topic t and its subscriptions\n");
    auto dels = sent("DELETE");
    ASSERT_EQ(dels.size(), 1u);
    EXPECT_EQ(dels[0].body, "");
    EXPECT_FALSE(dels[0].hasHeader("Content-Type"));
  }
}

// ---- Subscription administration ----------------------------------------------------------

TEST_F(PubsubE2E, SubscriptionCreateFlags) {
  // A --push-url alone implies push mode, while --delivery push without a URL sends url "".
  // --push-content-mode needs a non-empty --push-url or --delivery push. A dead-letter attempt
  // count of 0 is left out while 7 is sent, but --max-deliver 0 is sent. Refused cases, including
  // the out-of-range number, expect no request at all.
  fake.route("POST", P + "/topics/t/subscriptions").json(200, R"({"name":"s"})");
  const std::string contentModeAlone =
      "Error: --push-content-mode only means something with --push-url or --delivery push\n";
  struct Case {
    std::vector<std::string> flags;
    std::string body;  // the body without its line feed, or
    std::string err;   // the refusal, sent before any request
  } cases[] = {
      {{}, R"({"name":"s"})", ""},
      {{"--push-url", "U"}, R"({"deliver":{"mode":"push","push":{"url":"U"}},"name":"s"})", ""},
      {{"--push-url", "U", "--push-content-mode", "C"},
       R"({"deliver":{"mode":"push","push":{"url":"U","content_mode":"C"}},"name":"s"})", ""},
      {{"--delivery", "push", "--push-content-mode", "cloudevents-binary"},
       R"({"deliver":{"mode":"push","push":{"url":"","content_mode":"cloudevents-binary"}},"name":"s"})",
       ""},
      {{"--delivery", "pull"}, R"({"deliver":{"mode":"pull"},"name":"s"})", ""},
      // An explicit pull with a push URL sends both: the service decides.
      {{"--delivery", "pull", "--push-url", "U"},
       R"({"deliver":{"mode":"pull","push":{"url":"U"}},"name":"s"})", ""},
      {{"--push-content-mode", "cloudevents-binary"}, "", contentModeAlone},
      {{"--push-content-mode", ""}, "", contentModeAlone},
      {{"--delivery", "pull", "--push-content-mode", "C"}, "", contentModeAlone},
      {{"--push-url", "", "--push-content-mode", "C"}, "", contentModeAlone},
      {{"--dead-letter-topic", "dlq", "--dead-letter-after-attempts", "0"},
       R"({"dead_letter":{"topic":"dlq"},"name":"s"})", ""},
      {{"--dead-letter-topic", "dlq", "--dead-letter-after-attempts", "7"},
       R"({"dead_letter":{"topic":"dlq","after_attempts":7},"name":"s"})", ""},
      {{"--dead-letter-topic", ""}, R"({"dead_letter":{"topic":""},"name":"s"})", ""},
      {{"--dead-letter-after-attempts", "3"}, "",
       "Error: --dead-letter-after-attempts only means something with --dead-letter-topic\n"},
      {{"--display-name", "D", "--type", "key-shared", "--ack-deadline-seconds", "60",
        "--max-deliver", "0", "--max-ack-pending", "10", "--start-from", "new"},
       R"({"ack_deadline_seconds":60,"display_name":"D","max_ack_pending":10,"max_deliver":0,)"
       R"("name":"s","start_from":"new","type":"key-shared"})",
       ""},
      {{"--max-deliver", "3000000000"}, "",
       "Error: invalid argument \"3000000000\" for \"--max-deliver\" flag: out of range\n"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"subscriptions", "create", "s", "--topic", "t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    // Every case with flags has at least two, so c.flags[1] exists whenever the label reads it.
    std::string label = c.flags.empty() ? "(none)" : c.flags[0] + " " + c.flags[1];
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(onlyBody("POST"), c.body + "\n") << label;
      // The answer is printed as rows, here only its name.
      EXPECT_EQ(r.out, "name  s\n");
    } else {
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, c.err) << label;
      EXPECT_TRUE(fake.requests().empty()) << label;
    }
  }
}

// Delivery and dead-letter flags are merged into what a GET returns. --push-url V keeps
// content_mode C, and C2 keeps url U. Switching to pull drops the push block, even when --push-url
// V is passed. A new attempt count keeps topic D, a new topic keeps attempts 7, and topic "" sends
// only the empty topic.
TEST_F(PubsubE2E, SubscriptionUpdateMergesWhatItReadBack) {
  const std::string pushSub =
      R"({"name":"s","deliver":{"mode":"push","push":{"url":"U","content_mode":"C"}},)"
      R"("dead_letter":{"topic":"D","after_attempts":7}})";
  const std::string pullSub = R"({"name":"s","deliver":{"mode":"pull"}})";
  const std::string oddSub = R"({"deliver":"odd","dead_letter":[1]})";
  // Wrong-typed deliver or dead_letter values, and a body that is not an object at all, count as
  // absent. A pull subscription given --delivery push gets a push block only when a push field is
  // passed, which is why the dead-letter case sends mode push alone.
  struct Case {
    std::string current;
    std::vector<std::string> flags;
    std::string body;  // the PATCH body without its line feed, or
    std::string err;   // the refusal, after the read-back
  } cases[] = {
      {pushSub, {"--push-url", "V"},
       R"({"deliver":{"mode":"push","push":{"url":"V","content_mode":"C"}}})", ""},
      {pushSub, {"--push-content-mode", "C2"},
       R"({"deliver":{"mode":"push","push":{"url":"U","content_mode":"C2"}}})", ""},
      {pushSub, {"--delivery", "pull"}, R"({"deliver":{"mode":"pull"}})", ""},
      {pushSub, {"--delivery", "pull", "--push-url", "V"}, R"({"deliver":{"mode":"pull"}})", ""},
      {pushSub, {"--dead-letter-after-attempts", "9"},
       R"({"dead_letter":{"topic":"D","after_attempts":9}})", ""},
      {pushSub, {"--dead-letter-topic", "E"}, R"({"dead_letter":{"topic":"E","after_attempts":7}})",
       ""},
      {pushSub, {"--dead-letter-topic", ""}, R"({"dead_letter":{"topic":""}})", ""},
      {pushSub, {"--dead-letter-topic", "", "--dead-letter-after-attempts", "3"}, "",
       "Error: --dead-letter-topic \"\" removes the dead-letter path outright, so "
       "--dead-letter-after-attempts has nothing left to tune\n"},
      {pushSub, {"--max-deliver", "4", "--delivery", "push"},
       R"({"deliver":{"mode":"push","push":{"url":"U","content_mode":"C"}},"max_deliver":4})", ""},
      {pullSub, {"--push-url", "V"}, R"({"deliver":{"mode":"push","push":{"url":"V"}}})", ""},
      {pullSub, {"--delivery", "push", "--push-content-mode", "C"},
       R"({"deliver":{"mode":"push","push":{"url":"","content_mode":"C"}}})", ""},
      {pullSub, {"--push-content-mode", "cloudevents-binary"}, "",
       "Error: --push-content-mode only means something with --push-url or --delivery push (s "
       "does not push today)\n"},
      {pullSub, {"--dead-letter-after-attempts", "3"}, "",
       "Error: s has no dead-letter topic, so there is nothing for --dead-letter-after-attempts "
       "to tune: pass --dead-letter-topic as well\n"},
      {pullSub, {"--dead-letter-topic", "", "--delivery", "push"},
       R"({"dead_letter":{"topic":""},"deliver":{"mode":"push"}})", ""},
      {oddSub, {"--dead-letter-topic", "E", "--push-url", "V"},
       R"({"dead_letter":{"topic":"E"},"deliver":{"mode":"push","push":{"url":"V"}}})", ""},
      {"[1,2]", {"--push-content-mode", "C"}, "",
       "Error: --push-content-mode only means something with --push-url or --delivery push (s "
       "does not push today)\n"},
  };
  // One PATCH route serves every case, while the GET route is registered again so each case reads
  // back its own current state.
  fake.route("PATCH", kSubPath).json(200, R"({"name":"s","ok":true})");
  for (const auto& c : cases) {
    fake.clearRequests();
    fake.route("GET", kSubPath).json(200, c.current);
    std::vector<std::string> args = {"subscriptions", "update", "s", "--topic", "t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    std::string label = c.current.substr(0, 20) + " " + c.flags[0] + " " + c.flags[1];
    // The single GET is expected even in cases that are refused afterwards.
    EXPECT_EQ(sent("GET").size(), 1u) << label;
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(onlyBody("PATCH"), c.body + "\n") << label;
      EXPECT_EQ(r.out, "name  s\nok    true\n");
    } else {
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, c.err) << label;
      EXPECT_TRUE(sent("PATCH").empty()) << label;
    }
  }
}

// Flags outside delivery and dead-letter skip the read-back and patch only what was given. An
// empty display name and a zero ack deadline still count as given.
TEST_F(PubsubE2E, SubscriptionUpdateWithoutDeliveryChangeReadsNothing) {
  fake.route("PATCH", kSubPath).json(200, R"({"name":"s"})");
  RunResult r = run({"subscriptions", "update", "s", "--topic", "t", "--display-name", "",
                     "--ack-deadline-seconds", "0"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(sent("GET").empty());
  EXPECT_EQ(onlyBody("PATCH"), "{\"ack_deadline_seconds\":0,\"display_name\":\"\"}\n");

  fake.clearRequests();
  // With no flags the update is refused and no request is made.
  r = run({"subscriptions", "update", "s", "--topic", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: nothing to change: pass --display-name, --ack-deadline-seconds, --max-deliver, "
            "--max-ack-pending, --delivery, --push-url, --push-content-mode, --dead-letter-topic or "
            "--dead-letter-after-attempts\n");
  EXPECT_TRUE(fake.requests().empty());

  // A failed read-back ends the run with the service's error text and no PATCH.
  fake.route("GET", kSubPath).json(404, R"({"error":"no such subscription"})");
  r = run({"subscriptions", "update", "s", "--topic", "t", "--delivery", "pull"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: reading s to preserve its delivery settings: ", 0), 0u) << r;
  EXPECT_NE(r.err.find("no such subscription"), std::string::npos) << r;
  EXPECT_TRUE(sent("PATCH").empty());
}

// Delete prints its confirmation line even with -o json. Ack sends the ids in the order given, id2
// before id1, and prints the answer as rows. An ack without ids exits 1.
TEST_F(PubsubE2E, SubscriptionDeleteAndAck) {
  fake.route("DELETE", kSubPath).reply(200, "");
  RunResult r = run({"subscriptions", "delete", "s", "--topic", "t", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "deleting subscription s on topic t\n");
  EXPECT_EQ(sent("DELETE").size(), 1u);

  fake.route("POST", kSubPath + ":acknowledge").json(200, R"({"acknowledged":2})");
  r = run({"subscriptions", "ack", "s", "id2", "id1", "--topic", "t"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(onlyBody("POST"), "{\"ack_ids\":[\"id2\",\"id1\"]}\n");
  EXPECT_EQ(r.out, "acknowledged  2\n");

  r = run({"subscriptions", "ack", "s", "--topic", "t"});
  EXPECT_EQ(r.status, 1);
}

// ---- Reports --------------------------------------------------------------------------------------

TEST_F(PubsubE2E, Usage) {
  // An empty topic list prints one line and ignores the totals and the caveat. Byte counts under
  // 1024 stay in bytes, so 1000 prints "1000 B", while 2048 prints "2.0 KiB" and 1536 prints "1.5
  // KiB". Missing counters print 0 or "0 B", and a missing name prints "-". The totals row comes
  // last, and a caveat follows a blank line as a note.
  struct Case {
    std::string answer, out;
  } cases[] = {
      {R"({"topics":[],"totals":{"name":"all","published":5},"caveat":"c"})",
       "no topics, so nothing has been metered\n"},
      {R"({"topics":[{"name":"orders","published":10,"delivered":20,"published_bytes":1000,)"
       R"("delivered_bytes":2048,"storage_bytes":1536,"backlog_bytes":0,"subscriptions":2},)"
       R"({"published":1}],"totals":{"published":11,"delivered":20,"storage_bytes":1536,)"
       R"("subscriptions":2}})",
       "TOPIC   PUBLISHED  DELIVERED  IN      OUT      STORED   BACKLOG  SUBSCRIPTIONS\n"
       "orders  10         20         1000 B  2.0 KiB  1.5 KiB  0 B      2\n"
       "-       1          0          0 B     0 B      0 B      0 B      0\n"
       "-       11         20         0 B     0 B      1.5 KiB  0 B      2\n"},
      {R"({"topics":[{"name":"a"}],"totals":{"name":"total"},"caveat":"counters reset on restart"})",
       "TOPIC  PUBLISHED  DELIVERED  IN   OUT  STORED  BACKLOG  SUBSCRIPTIONS\n"
       "a      0          0          0 B  0 B  0 B     0 B      0\n"
       "total  0          0          0 B  0 B  0 B     0 B      0\n"
       "\n"
       "note: counters reset on restart\n"},
  };
  for (const auto& c : cases) {
    fake.route("GET", P + "/pubsub/usage").json(200, c.answer);
    RunResult r = run({"usage"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
  }
}

// 1073741824 is 1024³ and prints "1.0 GiB", 16777216 prints "16.0 MiB", and 1056964608 / 1048576 =
// 1008 stays below 1024, so it prints "1008.0 MiB".
TEST_F(PubsubE2E, QuotaAndCredentials) {
  const std::string rows =
      "budget             1.0 GiB\n"
      "claimed by topics  16.0 MiB\n"
      "available          1008.0 MiB\n"
      "stored             1000 B\n"
      "unacknowledged     0 B\n"
      "topics             1\n";
  fake.route("GET", P + "/pubsub/quota")
      .json(200, R"({"limit_bytes":1073741824,"allocated_bytes":16777216,)"
                 R"("available_bytes":1056964608,"storage_bytes":1000,"topics":1,"provisioned":true})");
  RunResult r = run({"quota"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, rows);
  r = run({"quota", "-o", "json"});
  // The json form keeps the raw byte numbers rather than the scaled units.
  EXPECT_NE(r.out.find("\"limit_bytes\": 1073741824"), std::string::npos) << r.out;

  // An answer with only limit_bytes prints zeros for the other rows and adds the note about the
  // budget being the one the project will be given.
  fake.route("GET", P + "/pubsub/quota").json(200, R"({"limit_bytes":1073741824})");
  r = run({"quota"});
  EXPECT_EQ(r.out,
            "budget             1.0 GiB\n"
            "claimed by topics  0 B\n"
            "available          0 B\n"
            "stored             0 B\n"
            "unacknowledged     0 B\n"
            "topics             0\n"
            "\n"
            "note: this project has no topics yet, so the budget shown is the one it will be given\n");

  // The json form re-indents the answer, and the table form aligns the keys.
  fake.route("GET", P + "/pubsub/credentials")
      .json(200, R"({"endpoint":"pulsar+ssl://broker:6651","token":"eyJ.secret"})");
  r = run({"credentials", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"endpoint\": \"pulsar+ssl://broker:6651\",\n  \"token\": \"eyJ.secret\"\n}\n");
  r = run({"credentials"});
  EXPECT_EQ(r.out, "endpoint  pulsar+ssl://broker:6651\ntoken     eyJ.secret\n");
}

}  // namespace
}  // namespace quorvel::e2e
