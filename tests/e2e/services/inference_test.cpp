// The inference group run as the real binary against a fake inference service: no project
// anywhere, the vector preview, and the rerank table sorted by score.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {
namespace {

class InferenceE2E : public ::testing::Test {
 protected:
  // A project is selected (by slug, which would need a lookup) and --api points at the main
  // service: neither may be used.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--api", main.url()});
    return runQuorvel(args, {{"VYR_INFERENCE_API", fake.url()},
                             {"VYR_API", main.url()},
                             {"VYR_TOKEN", "tok"},
                             {"VYR_PROJECT", "shop"}});
  }
  // The one request the command sent, as the service read it; nothing reached the main service.
  RecordedRequest only() {
    EXPECT_TRUE(main.requests().empty());
    auto reqs = fake.requests();
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return {};
    EXPECT_EQ(reqs[0].rawQuery, "");
    return reqs[0];
  }
  nlohmann::json bodyOf(const RecordedRequest& r) {
    EXPECT_EQ(r.body.empty() ? ' ' : r.body.back(), '\n');
    return nlohmann::json::parse(r.body);
  }
  FakePlatform fake;
  FakePlatform main;
};

TEST_F(InferenceE2E, ModelsTableWithoutAProject) {
  const std::string answer =
      R"({"object":"list","data":[{"id":"embed-small","task":"embedding"},{"id":"rr-1"}]})";
  fake.route("GET", "/v1/models").json(200, answer);
  auto r = run({"inference", "models"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "MODEL        TASK\n"
            "embed-small  embedding\n"
            "rr-1         -\n");
  EXPECT_EQ(only().method, "GET");

  r = run({"inference", "models", "--json"});
  EXPECT_EQ(r.out, answer + "\n");

  for (std::string odd : {R"({"data":[]})", R"({"data":"x"})", R"([1,2])"}) {
    fake.route("GET", "/v1/models").json(200, odd);
    r = run({"inference", "models"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "no models\n") << odd;
  }

  fake.route("GET", "/v1/models").reply(200, "");
  r = run({"inference", "models"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: EOF\n");
  fake.route("GET", "/v1/models").json(503, R"({"error":"warming up"})");
  r = run({"inference", "models"});
  EXPECT_EQ(r.err, "Error: workload-api returned 503: {\"error\":\"warming up\"}\n");
}

TEST_F(InferenceE2E, EmbedBodyAndVectorPreview) {
  std::string wide = "[0.5,-0.25,0.123456,1e-5";
  for (int i = 4; i < 1024; i++) wide += ",0.1";
  wide += "]";
  const std::string answer = R"({"model":"embed-small","data":[)"
                             R"({"index":0,"embedding":)" + wide + R"(},)"
                             R"({"index":1,"embedding":[1,2]},)"
                             R"({"index":2,"embedding":[]},)"
                             R"({"index":3,"embedding":[0.1,0.2,0.3,0.4]}],)"
                             R"("usage":{"prompt_tokens":9,"total_tokens":12}})";
  fake.route("POST", "/v1/embeddings").json(200, answer);
  auto r = run({"inference", "embed", "first text", "second"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "INDEX  DIMENSIONS  FIRST VALUES\n"
            "0      1024        0.5000, -0.2500, 0.1235, 0.0000 ...\n"
            "1      2           1.0000, 2.0000 ...\n"
            "2      0           ...\n"
            "3      4           0.1000, 0.2000, 0.3000, 0.4000 ...\n"
            "\n"
            "model: embed-small   total tokens: 12   (full vectors: -o json)\n");
  EXPECT_EQ(bodyOf(only()), nlohmann::json::parse(R"({"input":["first text","second"]})"));

  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--model", ""}, R"({"input":[" a "]})"},
      {{"--model", " m1 "}, R"({"input":[" a "],"model":" m1 "})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"inference", "embed", " a "};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(bodyOf(only()), nlohmann::json::parse(c.body));
  }

  r = run({"inference", "embed", "x", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(answer));

  // The model name is shown escaped on a terminal, like the table's cells.
  fake.route("POST", "/v1/embeddings")
      .json(200, R"({"model":"m\u001b[2J","data":[{"index":0,"embedding":[1]}]})");
  r = runQuorvel({"inference", "embed", "x"}, {{"VYR_INFERENCE_API", fake.url()}}, "",
                 RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.tty,
            "INDEX  DIMENSIONS  FIRST VALUES\r\n"
            "0      1           1.0000 ...\r\n"
            "\r\n"
            "model: m\\x1b[2J   total tokens: 0   (full vectors: -o json)\r\n");
  r = run({"inference", "embed", "x"});
  EXPECT_NE(r.out.find("model: m\x1b[2J   total"), std::string::npos) << r.out;

  fake.route("POST", "/v1/embeddings").json(200, R"({"model":"m","data":[]})");
  r = run({"inference", "embed", "x"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "no vectors returned\n");

  fake.clearRequests();
  r = run({"inference", "embed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: requires at least 1 arg(s), only received 0\n");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(InferenceE2E, RerankBody) {
  fake.route("POST", "/v1/rerank").json(200, R"({"results":[]})");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"q", "d0", "d1"}, R"({"query":"q","documents":["d0","d1"]})"},
      {{"q", "d0", "--top-n", "0"}, R"({"query":"q","documents":["d0"]})"},
      {{"q", "d0", "--top-n", "-2"}, R"({"query":"q","documents":["d0"]})"},
      {{"q", "d0", "--top-n", "1", "--model", "rr"},
       R"({"query":"q","documents":["d0"],"top_n":1,"model":"rr"})"},
      {{"q", "d0", "--model="}, R"({"query":"q","documents":["d0"]})"},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    std::vector<std::string> args = {"inference", "rerank"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "no results returned\n");
    EXPECT_EQ(bodyOf(only()), nlohmann::json::parse(c.body)) << c.body;
  }
  fake.clearRequests();
  auto r = run({"inference", "rerank", "only the query"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: requires at least 2 arg(s), only received 1\n");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(InferenceE2E, RerankTableByScoreJsonInServiceOrder) {
  const std::string answer = R"({"results":[)"
                             R"({"index":1,"relevance_score":0.25},)"
                             R"({"index":0,"relevance_score":0.98765},)"
                             R"({"index":3,"relevance_score":0.5},)"
                             R"({"index":-1,"relevance_score":0.1},)"
                             R"({"index":4,"relevance_score":0.01},)"
                             R"({"index":2,"relevance_score":0.5}]})";
  fake.route("POST", "/v1/rerank").json(200, answer);
  const std::string longDoc = std::string(63, 'L') + "MN";
  auto r = run({"inference", "rerank", "query", "first\n\tdoc  ", "second", longDoc,
                "stray\x85"
                "byte"});
  ASSERT_EQ(r.status, 0) << r;
  // The two results tied at 0.5 may come in either order.
  const std::string head =
      "SCORE   INDEX  DOCUMENT\n"
      "0.9877  0      first doc\n";
  const std::string tail =
      "0.2500  1      second\n"
      "0.1000  -1     -\n"
      "0.0100  4      -\n";
  const std::string a = "0.5000  3      stray\x85" "byte\n";
  const std::string b = "0.5000  2      " + std::string(63, 'L') + "\u2026\n";
  EXPECT_TRUE(r.out == head + a + b + tail || r.out == head + b + a + tail) << r.out;

  // JSON keeps the service's order.
  r = run({"inference", "rerank", "q", "d", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(answer));
  r = run({"inference", "rerank", "q", "d", "--json"});
  EXPECT_EQ(r.out, answer + "\n");
}

}  // namespace
}  // namespace quorvel::e2e
