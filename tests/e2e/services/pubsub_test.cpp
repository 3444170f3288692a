// The pubsub group run as the real binary against the fake platform: the
// data plane, the administration commands and the project reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

const std::string kProject = "0a1b2c3d-0000-4000-8000-00000000000a";
const std::string P = "/v1/projects/" + kProject;

class PubsubE2E : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    return runWith(std::move(args), {{"VYR_PROJECT", kProject}}, stdinText);
  }
  // With the service's address and a token added to `env`.
  RunResult runWith(std::vector<std::string> args, Env env, const std::string& stdinText = "") {
    args.insert(args.begin(), "pubsub");
    env["VYR_PUBSUB_API"] = fake.url();
    env["VYR_TOKEN"] = "tok";
    return runQuorvel(args, env, stdinText);
  }
  // The requests with this method, in order.
  std::vector<RecordedRequest> sent(const std::string& method) {
    std::vector<RecordedRequest> found;
    for (auto& r : fake.requests()) {
      if (r.method == method) found.push_back(r);
    }
    return found;
  }
  std::string onlyBody(const std::string& method) {
    auto found = sent(method);
    EXPECT_EQ(found.size(), 1u) << method;
    return found.empty() ? "" : found[0].body;
  }
  FakePlatform fake;
};

// ---- Publish ------------------------------------------------------------------------

TEST_F(PubsubE2E, PublishBodies) {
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
    EXPECT_EQ(onlyBody("POST"), c.body + "\n") << c.args.back();
    EXPECT_EQ(r.out, "m1\n");
  }
}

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
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fake.requests().empty()) << c.err;
  }
}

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
    fake.route("POST", P + "/topics/t:publish").json(200, c.answer);
    RunResult r = run({"topics", "publish", "t", "--message", "x"});
    EXPECT_EQ(r.status, 0) << r;  // a partial publish is no failure
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  fake.route("POST", P + "/topics/t:publish").json(200, R"({"message_ids":["m1"],"x":1})");
  RunResult r = run({"topics", "publish", "t", "--message", "x", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"message_ids\": [\n    \"m1\"\n  ],\n  \"x\": 1\n}\n");
}

// A 64 MiB message reaches the service as one body, from a file and from a pipe.
TEST_F(PubsubE2E, PublishLargeMessage) {
  fake.route("POST", P + "/topics/big:publish").json(200, R"({"message_ids":["m1"]})");
  std::string payload(64u << 20, 'x');
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>('a' + i % 26);
  payload.back() = '\n';
  const std::string want = R"({"messages":[{"text":")" + payload.substr(0, payload.size() - 1) +
                           R"(\n"}]})" + "\n";
  const std::string dir = makeTempDir();
  writeFile(dir + "/big.txt", payload);
  for (const std::string& source : {"@" + dir + "/big.txt", std::string("-")}) {
    fake.clearRequests();
    RunResult r = run({"topics", "publish", "big", "--message", source},
                      source == "-" ? payload : "");
    ASSERT_EQ(r.status, 0) << r;
    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body.size(), want.size()) << source;
    EXPECT_TRUE(posts[0].body == want) << source;
    EXPECT_EQ(r.out, "m1\n");
  }
}

// ---- Topics and subscriptions read ------------------------------------------------------------

TEST_F(PubsubE2E, TopicAndSubscriptionTables) {
  fake.route("GET", P + "/topics")
      .query("")
      .json(200, R"({"topics":[{"name":"orders","ready":true,"state":"active",)"
                 R"("stats":{"published":1200}}],"next_page_token":"n"})");
  fake.route("GET", P + "/topics")
      .query("page_token=n")
      .json(200, R"({"topics":[{"name":"","ready":"yes","stats":{"published":"many"}}]})");
  fake.route("GET", P + "/topics/a%2Fb").json(200, R"({"name":"a/b","state":"x"})");
  fake.route("GET", P + "/topics/t/subscriptions")
      .json(200, R"({"subscriptions":[{"name":"s1","topic":"t","type":"shared","ready":true,)"
                 R"("stats":{"backlog":3}},{"name":"s2"}]})");
  fake.route("GET", P + "/topics/t/subscriptions/s1")
      .json(200, R"({"name":"s1","type":"exclusive"})");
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
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
  fake.route("GET", P + "/topics").query("").json(200, R"({"topics":[]})");
  EXPECT_EQ(run({"topics", "list"}).out, "no topics\n");
}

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
  EXPECT_TRUE(fake.requests().empty());
}

// ---- Pull ---------------------------------------------------------------------------------------

const std::string kSubPath = P + "/topics/t/subscriptions/s";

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
    EXPECT_EQ(r.out,
              "ACK_ID  ID  KEY  DATA\n"
              "a1      m1  k    line one line two\n"
              "-       m2  -    plain text!\n"
              "a3      -   -    -\n");
  }
}

TEST_F(PubsubE2E, PullAckAcknowledgesTheIdsInOrder) {
  const std::string pulled =
      R"({"messages":[{"ack_id":"z9","id":"m1","data":"aGk="},{"id":"m2"},{"ack_id":"a1","id":"m3"}]})";
  fake.route("POST", kSubPath + ":pull").json(200, pulled);
  // An acknowledgement is any status below 400, whatever its body.
  const std::vector<std::pair<int, std::string>> answers = {
      {200, R"({"acknowledged":2})"}, {204, ""}, {200, ""}, {202, "not json"}};
  for (const auto& [status, body] : answers) {
    fake.clearRequests();
    fake.route("POST", kSubPath + ":acknowledge").reply(status, body);
    RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack"});
    ASSERT_EQ(r.status, 0) << r;
    auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].rawPath, kSubPath + ":acknowledge");
    EXPECT_EQ(posts[1].body, "{\"ack_ids\":[\"z9\",\"a1\"]}\n");
    EXPECT_EQ(r.err, "acknowledged 2 message(s)\n") << status;
    EXPECT_EQ(r.out,
              "ACK_ID  ID  KEY  DATA\n"
              "z9      m1  -    hi\n"
              "-       m2  -    -\n"
              "a1      m3  -    -\n");
  }

  // -o json prints the pull answer as it came, acknowledged or not.
  fake.route("POST", kSubPath + ":acknowledge").reply(204, "");
  RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out.substr(0, 15), "{\n  \"messages\":");
}

TEST_F(PubsubE2E, PullAckFailures) {
  fake.route("POST", kSubPath + ":pull")
      .json(200, R"({"messages":[{"ack_id":"a1"},{"ack_id":"a2"}]})");
  fake.route("POST", kSubPath + ":acknowledge").json(500, R"({"error":"broker down"})");
  RunResult r = run({"subscriptions", "pull", "s", "--topic", "t", "--ack"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: pulled 2 message(s) but acknowledging them failed (they will "
                        "redeliver): ",
                        0),
            0u)
      << r;
  EXPECT_NE(r.err.find("broker down"), std::string::npos) << r;
}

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
  EXPECT_EQ(run({"subscriptions", "pull", "s", "--topic", "t", "--ack"}).out, "no messages\n");
}

}  // namespace
}  // namespace quorvel::e2e
