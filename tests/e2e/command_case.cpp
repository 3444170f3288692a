/*
 * Turns table rows into runs of the binary and checks them. The `route` and `req` builders
 * assemble each row's routes and expected requests by moving one value through rvalue-qualified
 * calls. `expectCase` resets the fake, installs the row's routes and runs the binary in the row's
 * sandbox or a fresh one. It then checks status, stdout, stderr and requests under a trace that
 * carries `describeCase`'s report and the caller's source line. `expectCases` applies `expectCase`
 * to each row on one shared fake, which `expectCase` resets before every row.
 */
#include "command_case.h"

#include <sstream>

namespace quorvel::e2e {

// Starts a route with any query and no answers; the chained calls below add to it.
CaseRoute route(std::string method, std::string rawPath) {
  return CaseRoute{.method = std::move(method), .rawPath = std::move(rawPath)};
}

// The `&&` qualifier lets a temporary route be extended and moved along without copying its
// answers.
CaseRoute CaseRoute::query(std::string q) && {
  rawQuery = std::move(q);
  return std::move(*this);
}

// Same as `reply` but tagged as JSON, which the answers above rely on.
CaseRoute CaseRoute::json(int status, std::string body) && {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.headers = {{"Content-Type", "application/json"}};
  return std::move(*this).answer(std::move(a));
}

// No headers are set, so the fake's own default content type applies.
CaseRoute CaseRoute::reply(int status, std::string body) && {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return std::move(*this).answer(std::move(a));
}

// Answers are kept in call order; the fake hands them out in that order.
CaseRoute CaseRoute::answer(Answer a) && {
  answers.push_back(std::move(a));
  return std::move(*this);
}

// Entries in `extra` replace the defaults by key, so a case can override VYR_API or VYR_TOKEN.
Env fakeEnv(const FakePlatform& fake, Env extra) {
  Env env = {{"VYR_API", fake.url()}, {"VYR_TOKEN", "tok"}};
  for (auto& [k, v] : extra) env[k] = std::move(v);
  return env;
}

ExpectedRequest req(std::string method, std::string rawPath) {
  return ExpectedRequest{.method = std::move(method), .rawPath = std::move(rawPath)};
}

// A given body is compared exactly, trailing newline included (see `jsonBody`).
ExpectedRequest req(std::string method, std::string rawPath, std::string body) {
  ExpectedRequest r = req(std::move(method), std::move(rawPath));
  r.body = std::move(body);
  return r;
}

ExpectedRequest ExpectedRequest::query(std::string q) && {
  rawQuery = std::move(q);
  return std::move(*this);
}

ExpectedRequest ExpectedRequest::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

// Recorded with no value, which `checkRequests` reads as "must be absent".
ExpectedRequest ExpectedRequest::noHeader(std::string name) && {
  headers.emplace_back(std::move(name), std::nullopt);
  return std::move(*this);
}

// Each constructor sets exactly one of the two members, so whenever `exact_` is empty the matcher
// is present.
void TextCheck::check(const char* what, const std::string& actual) const {
  if (exact_) {
    const std::string& want = *exact_;
    EXPECT_EQ(actual, want) << what;
  } else {
    EXPECT_THAT(actual, *matcher_) << what;
  }
}

namespace {

// Quotes arguments that are empty or contain whitespace, quotes, a backslash or "$", e.g.
// {"env","set","a b"} gives "quorvel env set 'a b'"; used only for failure text.
std::string commandLine(const std::vector<std::string>& args) {
  std::string s = "quorvel";
  for (const auto& a : args) {
    bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$") == std::string::npos;
    s += plain ? " " + a : " '" + a + "'";
  }
  return s;
}

// Long bodies (uploads) would bury the rest of the message.
std::string clipped(const std::string& body) {
  constexpr size_t kMax = 2000;
  if (body.size() <= kMax) return body;
  // A 2500-byte body shows its first 2000 bytes, then "... (2500 bytes)".
  return body.substr(0, kMax) + "... (" + std::to_string(body.size()) + " bytes)";
}

void checkRequests(const Requests& want, const std::vector<RecordedRequest>& got) {
  if (!want.checked()) return;
  const auto& list = want.list();
  // After a count mismatch, only the overlapping prefix is compared pairwise, so a missing or
  // extra request also shows up as differences from that point on.
  EXPECT_EQ(got.size(), list.size()) << "number of requests";
  for (size_t i = 0; i < std::min(got.size(), list.size()); i++) {
    const ExpectedRequest& w = list[i];
    const RecordedRequest& g = got[i];
    std::string which = "request " + std::to_string(i + 1);
    if (!w.method.empty()) {
      EXPECT_EQ(g.method, w.method) << which;
    }
    if (!w.rawPath.empty()) {
      EXPECT_EQ(g.rawPath, w.rawPath) << which;
    }
    if (w.rawQuery) {
      EXPECT_EQ(g.rawQuery, *w.rawQuery) << which << " query";
    }
    if (w.body) {
      EXPECT_EQ(g.body, *w.body) << which << " body";
    }
    for (const auto& [name, value] : w.headers) {
      // A present expectation checks both that the header exists and its value, so an absent
      // header is not mistaken for an empty one.
      if (value) {
        EXPECT_TRUE(g.hasHeader(name)) << which << " header " << name;
        EXPECT_EQ(g.header(name), *value) << which << " header " << name;
      } else {
        EXPECT_FALSE(g.hasHeader(name))
            << which << " has header " << name << ": " << g.header(name);
      }
    }
  }
}

}  // namespace

std::string describeCase(const CommandCase& c, const RunResult& r,
                         const std::vector<RecordedRequest>& requests) {
  std::ostringstream os;
  if (!c.name.empty()) os << "case \"" << c.name << "\": ";
  os << commandLine(c.args) << "\n" << r << "--- " << requests.size() << " request(s) ---\n";
  for (const auto& q : requests) {
    os << q.method << " " << q.rawPath << (q.rawQuery.empty() ? "" : "?" + q.rawQuery) << "\n";
    if (!q.body.empty()) os << "  body: " << clipped(q.body) << "\n";
    for (const auto& p : q.parts) os << "  part " << p.name << ": " << clipped(p.content) << "\n";
  }
  return os.str();
}

// Resetting first keeps earlier rows' routes and log from leaking into this row on a shared fake.
RunResult expectCase(FakePlatform& fake, const CommandCase& c, Here at) {
  fake.reset();
  for (const auto& rt : c.routes) {
    RouteBuilder b = fake.route(rt.method, rt.rawPath);
    if (rt.rawQuery) b.query(*rt.rawQuery);
    for (const auto& a : rt.answers) {
      if (a.streamed) {
        b.chunks(a.chunks, a.status, a.headers);
        // Chunked answers get `repeat` only when it differs from 1.
        if (a.repeat != 1) b.repeat(a.repeat);
      } else {
        b.reply(a.status, a.body, a.headers);
      }
      if (a.delayMs > 0) b.delay(a.delayMs);
    }
  }
  Env env = fakeEnv(fake, c.env);
  RunOptions options{.cwd = c.cwd, .stdinMode = c.stdinMode};
  std::optional<Sandbox> own;
  // `own` is filled only when the case brings no sandbox, and it lives until return so `also` can
  // still inspect it.
  const Sandbox& box = c.sandbox != nullptr ? *c.sandbox : own.emplace();
  RunResult r = box.run(c.args, env, c.stdinText, options);
  std::vector<RecordedRequest> requests = fake.requests();

  ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()),
                               describeCase(c, r, requests));
  EXPECT_EQ(r.status, c.status) << "exit status";
  c.out.check("stdout", r.out);
  c.err.check("stderr", r.err);
  checkRequests(c.requests, requests);
  // Extra checks run last and see the same result, requests and sandbox as the standard checks.
  if (c.also) c.also(CaseRun{r, requests, box});
  return r;
}

RunResult expectCase(const CommandCase& c, Here at) {
  FakePlatform fake;
  return expectCase(fake, c, at);
}

void expectCases(FakePlatform& fake, const std::vector<CommandCase>& cases, Here at) {
  for (const auto& c : cases) expectCase(fake, c, at);
}

void expectCases(const std::vector<CommandCase>& cases, Here at) {
  FakePlatform fake;
  expectCases(fake, cases, at);
}

}  // namespace quorvel::e2e
