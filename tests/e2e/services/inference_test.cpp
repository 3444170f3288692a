// The inference group run as the real binary against a fake inference service: no project
// anywhere, the vector preview, and the rerank table sorted by score.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::AnyOf;

// A project is selected by slug (which would need a lookup) and --api names an address where
// nothing listens: the commands must use neither, and send no project anywhere.
class InferenceE2E : public CommandCases {
 protected:
  // The --api pair is inserted at the front of each case's arguments, ahead of the group and
  // command words, and VYR_API and VYR_PROJECT are filled in as well; the fake's URL under
  // VYR_INFERENCE_API is the only address given to the binary that has a listener.
  void cases(std::vector<CommandCase> cs, Here at = Here::current()) {
    for (auto& c : cs) {
      c.args.insert(c.args.begin(), {"--api", "http://127.0.0.1:9"});
      c.env.emplace("VYR_INFERENCE_API", fake.url());
      c.env.emplace("VYR_API", unset);
      c.env.emplace("VYR_PROJECT", "shop");
    }
    // `at` is passed on unchanged, so expectCases gets the location captured at the call to cases,
    // not one inside this helper.
    expectCases(cs, at);
  }
};

// A check that the one request's JSON body is this document, whatever its key order.
std::function<void(const CaseRun&)> sentBody(std::string want) {
  // `want` is captured by value because the returned check runs after sentBody has returned.
  return [want](const CaseRun& run) {
    // ASSERT stops this check when there is not exactly one request, so requests[0] below is never
    // read out of range.
    ASSERT_EQ(run.requests.size(), 1u);
    const std::string& body = run.requests[0].body;
    // body.back() on an empty string is undefined, so emptiness is ruled out first; the body must
    // then end with a newline.
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    // Parsed values are compared, so key order and spacing do not matter: {"a":1,"b":2} equals
    // {"b":2,"a":1}. The raw body is printed on a mismatch.
    EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json::parse(want)) << body;
  };
}

// A model with no "task" shows "-" in the TASK column, as rr-1 does here. The columns are padded
// to the widest cell: "embed-small" is 11 wide, plus two spaces.
TEST_F(InferenceE2E, Models) {
  const std::string answer =
      R"({"object":"list","data":[{"id":"embed-small","task":"embedding"},{"id":"rr-1"}]})";
  std::vector<CommandCase> cs = {
      {.args = {"inference", "models"},
       .routes = {route("GET", "/v1/models").json(200, answer)},
       .out = "MODEL        TASK\n"
              "embed-small  embedding\n"
              "rr-1         -\n",
       .requests = {req("GET", "/v1/models").query("")}},
      {.args = {"inference", "models", "--json"},
       .routes = {route("GET", "/v1/models").json(200, answer)},
       .out = answer + "\n"},
      {.name = "an empty success answer",
       .args = {"inference", "models"},
       .routes = {route("GET", "/v1/models").reply(200, "")},
       .err = "Error: EOF\n",
       .status = 1},
      {.args = {"inference", "models"},
       .routes = {route("GET", "/v1/models").json(503, R"({"error":"warming up"})")},
       .err = "Error: workload-api returned 503: {\"error\":\"warming up\"}\n",
       .status = 1},
  };
  // Each body parses as JSON but has no non-empty "data" array: an empty array, a string, and a
  // top-level array. All three are expected to print "no models" and succeed, not fail.
  for (std::string odd : {R"({"data":[]})", R"({"data":"x"})", R"([1,2])"}) {
    cs.push_back({.name = "not the expected shape: " + odd,
                  .args = {"inference", "models"},
                  .routes = {route("GET", "/v1/models").json(200, odd)},
                  .out = "no models\n"});
  }
  cases(cs);
}

TEST_F(InferenceE2E, EmbedBodyAndVectorPreview) {
  // The first vector starts with four chosen values. The loop runs i from 4 to 1023 and adds 1020
  // more, giving 1024 values, which the DIMENSIONS column must report.
  std::string wide = "[0.5,-0.25,0.123456,1e-5";
  for (int i = 4; i < 1024; i++) wide += ",0.1";
  wide += "]";
  // The preview shows at most the first four values to four decimals and always ends in "...":
  // 0.123456 prints as 0.1235 and 1e-5 as 0.0000. The empty vector shows only "...". The footer
  // takes usage.total_tokens (12), not prompt_tokens (9).
  const std::string answer = R"({"model":"embed-small","data":[)"
                             R"({"index":0,"embedding":)" +
                             wide +
                             R"(},)"
                             R"({"index":1,"embedding":[1,2]},)"
                             R"({"index":2,"embedding":[]},)"
                             R"({"index":3,"embedding":[0.1,0.2,0.3,0.4]}],)"
                             R"("usage":{"prompt_tokens":9,"total_tokens":12}})";
  const std::vector<CaseRoute> routes = {route("POST", "/v1/embeddings").json(200, answer)};
  // Inputs are sent untrimmed (" a "), an empty --model is left out of the body, and " m1 " is
  // sent as typed. With no text argument, the command fails before sending any request.
  cases({
      {.name = "long, short, empty and four-value vectors",
       .args = {"inference", "embed", "first text", "second"},
       .routes = routes,
       .out = "INDEX  DIMENSIONS  FIRST VALUES\n"
              "0      1024        0.5000, -0.2500, 0.1235, 0.0000 ...\n"
              "1      2           1.0000, 2.0000 ...\n"
              "2      0           ...\n"
              "3      4           0.1000, 0.2000, 0.3000, 0.4000 ...\n"
              "\n"
              "model: embed-small   total tokens: 12   (full vectors: -o json)\n",
       .requests = {req("POST", "/v1/embeddings").query("")},
       .also = sentBody(R"({"input":["first text","second"]})")},
      {.name = "an empty --model is not sent",
       .args = {"inference", "embed", " a ", "--model", ""},
       .routes = routes,
       .out = ::testing::_,
       .also = sentBody(R"({"input":[" a "]})")},
      {.name = "flag values as typed",
       .args = {"inference", "embed", " a ", "--model", " m1 "},
       .routes = routes,
       .out = ::testing::_,
       .also = sentBody(R"({"input":[" a "],"model":" m1 "})")},
      {.name = "JSON is the answer as it came",
       .args = {"inference", "embed", "x", "--json"},
       .routes = routes,
       .out = answer + "\n"},
      {.args = {"inference", "embed", "x"},
       .routes = {route("POST", "/v1/embeddings").json(200, R"({"model":"m","data":[]})")},
       .out = "no vectors returned\n"},
      {.args = {"inference", "embed"},
       .err = "Error: requires at least 1 arg(s), only received 0\n",
       .status = 1,
       .requests = noRequests},
  });
}

// The model name holds an ESC byte. In the kit's runs, where standard output is not a terminal, it
// is printed raw; on a terminal it must appear as the four characters \x1b.
TEST_F(InferenceE2E, EmbedModelNameEscapedOnATerminalOnly) {
  const std::string answer = R"({"model":"m\u001b[2J","data":[{"index":0,"embedding":[1]}]})";
  cases({{.args = {"inference", "embed", "x"},
          .routes = {route("POST", "/v1/embeddings").json(200, answer)},
          .out = ::testing::HasSubstr("\nmodel: m\x1b[2J   total tokens: 0")}});
  // The kit's runs have no terminal on standard output: this one does.
  fake.route("POST", "/v1/embeddings").json(200, answer);
  // This run bypasses cases, so the route is registered on the fake by hand and only
  // VYR_INFERENCE_API is set: there is no --api and no project. The answer has no "usage", so the
  // footer reads total tokens 0.
  RunResult r = runQuorvel({"inference", "embed", "x"}, {{"VYR_INFERENCE_API", fake.url()}}, "",
                           RunOptions{.stdinMode = StdinMode::Pty, .stdoutOnPty = true});
  // Streaming `r` into the assertion prints the whole run when the status is not zero.
  ASSERT_EQ(r.status, 0) << r;
  // The output is read from the terminal, where each "\n" comes back as "\r\n".
  EXPECT_EQ(r.tty,
            "INDEX  DIMENSIONS  FIRST VALUES\r\n"
            "0      1           1.0000 ...\r\n"
            "\r\n"
            "model: m\\x1b[2J   total tokens: 0   (full vectors: -o json)\r\n");
}

// --top-n 0 and --top-n -2 are both left out of the body, a positive --top-n is sent as the
// integer top_n, and an empty --model= is omitted.
TEST_F(InferenceE2E, RerankBody) {
  const std::vector<CaseRoute> routes = {
      route("POST", "/v1/rerank").json(200, R"({"results":[]})")};
  // Each row pairs the arguments after "rerank" with the exact JSON body expected for them.
  struct Row {
    std::vector<std::string> args;
    std::string body;
  } rows[] = {
      {{"q", "d0", "d1"}, R"({"query":"q","documents":["d0","d1"]})"},
      {{"q", "d0", "--top-n", "0"}, R"({"query":"q","documents":["d0"]})"},
      {{"q", "d0", "--top-n", "-2"}, R"({"query":"q","documents":["d0"]})"},
      {{"q", "d0", "--top-n", "1", "--model", "rr"},
       R"({"query":"q","documents":["d0"],"top_n":1,"model":"rr"})"},
      {{"q", "d0", "--model="}, R"({"query":"q","documents":["d0"]})"},
  };
  std::vector<CommandCase> cs;
  for (const auto& row : rows) {
    std::vector<std::string> args = {"inference", "rerank"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Every row gets the same empty "results" answer, so each one prints "no results returned" and
    // is judged on its body alone.
    cs.push_back({.args = args,
                  .routes = routes,
                  .out = "no results returned\n",
                  .requests = {req("POST", "/v1/rerank").query("")},
                  .also = sentBody(row.body)});
  }
  // rerank needs a query and at least one document; a single argument is refused without any
  // request.
  cs.push_back({.args = {"inference", "rerank", "only the query"},
                .err = "Error: requires at least 2 arg(s), only received 1\n",
                .status = 1,
                .requests = noRequests});
  cases(cs);
}

TEST_F(InferenceE2E, RerankTableByScoreJsonInServiceOrder) {
  // There are four documents (0..3), so index -1 and index 4 point at none of them and show "-" in
  // the table. Two results tie at 0.5.
  const std::string answer = R"({"results":[)"
                             R"({"index":1,"relevance_score":0.25},)"
                             R"({"index":0,"relevance_score":0.98765},)"
                             R"({"index":3,"relevance_score":0.5},)"
                             R"({"index":-1,"relevance_score":0.1},)"
                             R"({"index":4,"relevance_score":0.01},)"
                             R"({"index":2,"relevance_score":0.5}]})";
  const std::vector<CaseRoute> routes = {route("POST", "/v1/rerank").json(200, answer)};
  // Documents 0..3: line breaks, a plain one, a long one, one with a stray byte (which is no
  // blank). Index -1 and 4 name no document.
  const std::vector<std::string> args = {"inference",
                                         "rerank",
                                         "query",
                                         "first\n\tdoc  ",
                                         "second",
                                         std::string(63, 'L') + "MN",
                                         "stray\x85"
                                         "byte"};
  // 0.98765 rounds to 0.9877. "first\n\tdoc  " is shown as "first doc": the run of line break and
  // tab becomes one space, and the trailing blanks are trimmed.
  const std::string head =
      "SCORE   INDEX  DOCUMENT\n"
      "0.9877  0      first doc\n";
  const std::string tail =
      "0.2500  1      second\n"
      "0.1000  -1     -\n"
      "0.0100  4      -\n";
  const std::string three =
      "0.5000  3      stray\x85"
      "byte\n";
  // The document of 65 characters (63 L then M, N) is cut to its first 63 characters followed by
  // one ellipsis.
  const std::string two = "0.5000  2      " + std::string(63, 'L') + "\u2026\n";
  std::vector<std::string> json = {"inference", "rerank", "q", "d", "-o", "json"};
  // AnyOf accepts either order for the two results tied at 0.5, since their relative order is not
  // fixed. Index -1 (0.1) and index 4 (0.01) still sort by score.
  cases({
      {.name = "best first; the two tied at 0.5 in either order",
       .args = args,
       .routes = routes,
       .out = AnyOf(head + three + two + tail, head + two + three + tail)},
      {.name = "JSON in the service's order",
       .args = json,
       .routes = routes,
       .out = ::testing::_,
       .also =
           [answer](const CaseRun& run) {
             // -o json is compared parsed, so only the order and values of the results are
             // checked, not the layout. The --json case below must match the answer byte for byte,
             // plus a newline.
             EXPECT_EQ(nlohmann::json::parse(run.result.out), nlohmann::json::parse(answer));
           }},
      {.args = {"inference", "rerank", "q", "d", "--json"}, .routes = routes, .out = answer + "\n"},
  });
}

}  // namespace
}  // namespace quorvel::e2e
