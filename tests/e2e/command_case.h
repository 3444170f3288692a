// Command cases: one table row per run of the binary against the fake platform (arguments,
// environment, routes, standard input; expected output, error, status and requests), checked
// in full with a failure message that names the row.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "run_quorvel.h"

namespace quorvel::e2e {

/// An environment value that removes the variable: {"VYR_API", unset}.
inline constexpr std::nullopt_t unset = std::nullopt;

/// The environment a run against `fake` gets: VYR_API=<fake url> and VYR_TOKEN=tok, then
/// `extra` on top (a value of `unset` removes the variable).
Env fakeEnv(const FakePlatform& fake, Env extra = {});

/// The arguments followed by more: with({"secrets", "put"}, flags).
inline std::vector<std::string> with(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

/// A request body as the JSON encoder writes it: the document and a newline.
inline std::string jsonBody(std::string compact) { return compact + "\n"; }

/// A route a case installs: route("GET", "/v1/agents/bot").json(200, "{}").
/// As on FakePlatform, answers are given out in order and the last one repeats.
struct CaseRoute {
  std::string method = "";
  std::string rawPath = "";
  std::optional<std::string> rawQuery = std::nullopt;  ///< std::nullopt: any query
  std::vector<Answer> answers = {};

  /// Matches only this raw query; "" matches only a request without one.
  CaseRoute query(std::string q) &&;
  /// An answer with Content-Type application/json.
  CaseRoute json(int status, std::string body) &&;
  /// An answer with the fake's plain-text default type.
  CaseRoute reply(int status, std::string body) &&;
  /// Any answer (headers, delay, chunks).
  CaseRoute answer(Answer a) &&;
};
CaseRoute route(std::string method, std::string rawPath);

/// One request a case expects, in arrival order: req("PATCH", "/v1/x", jsonBody(R"({})")).
/// Query and body are checked only when given, method and path unless empty, headers only
/// those named.
struct ExpectedRequest {
  std::string method = "";
  std::string rawPath = "";
  std::optional<std::string> rawQuery = std::nullopt;
  std::optional<std::string> body = std::nullopt;
  /// A value of std::nullopt means the header must be absent.
  std::vector<std::pair<std::string, std::optional<std::string>>> headers = {};

  ExpectedRequest query(std::string q) &&;
  ExpectedRequest header(std::string name, std::string value) &&;
  ExpectedRequest noHeader(std::string name) &&;
};
ExpectedRequest req(std::string method, std::string rawPath);
ExpectedRequest req(std::string method, std::string rawPath, std::string body);

/// The requests a case expects. Left out (or {}): not checked. A list: exactly these, in
/// order. noRequests: nothing reached the network.
class Requests {
 public:
  Requests() = default;
  Requests(std::initializer_list<ExpectedRequest> list) : checked_(true), list_(list) {}
  static Requests none() {
    Requests r;
    r.checked_ = true;
    return r;
  }
  bool checked() const { return checked_; }
  const std::vector<ExpectedRequest>& list() const { return list_; }

 private:
  bool checked_ = false;
  std::vector<ExpectedRequest> list_;
};
inline const Requests noRequests = Requests::none();

/// An expectation on stdout or stderr: a string is the exact text (shown as a diff when it
/// differs); a gMock matcher (HasSubstr, StartsWith, testing::_ ...) checks what it says.
class TextCheck {
 public:
  TextCheck(const char* exact) : exact_(exact) {}             // NOLINT: rows read as plain text
  TextCheck(std::string exact) : exact_(std::move(exact)) {}  // NOLINT
  template <typename M>
  requires(!std::is_convertible_v<M, std::string>) TextCheck(M m)
      : matcher_(::testing::Matcher<const std::string&>(std::move(m))) {}  // NOLINT

  void check(const char* what, const std::string& actual) const;

 private:
  std::optional<std::string> exact_;
  std::optional<::testing::Matcher<const std::string&>> matcher_;
};

/// What a case's further checks get to see.
struct CaseRun {
  const RunResult& result;
  const std::vector<RecordedRequest>& requests;
  const Sandbox& sandbox;  ///< the home and tmpdir the run used (the case's own or a fresh one)
};

/// One run of the binary and everything expected of it. Written with designated
/// initializers; everything but args has a default.
struct CommandCase {
  std::string name = "";  ///< names the case in failures; the command line when empty
  std::vector<std::string> args = {};
  /// Added to VYR_API=<fake url> and VYR_TOKEN=tok; a value of `unset` removes the variable.
  Env env = {};
  std::vector<CaseRoute> routes = {};
  std::string stdinText = "";
  StdinMode stdinMode = StdinMode::Pipe;
  /// A sandbox whose home and tmpdir persist across runs; none: a fresh one for this case.
  const Sandbox* sandbox = nullptr;
  std::string cwd = "";  ///< empty: the home directory

  /// Exact text unless a matcher is given; both are empty unless the case says otherwise.
  TextCheck out = "";
  TextCheck err = "";
  int status = 0;
  Requests requests = {};
  /// Checks of anything else (files written, parsed output, multipart parts).
  std::function<void(const CaseRun&)> also = nullptr;
};

using Here = std::source_location;

/// Installs the case's routes on `fake` (after dropping its routes and log), runs the
/// binary, checks everything and returns the run for further checks. Failures point at the
/// caller's line.
RunResult expectCase(FakePlatform& fake, const CommandCase& c, Here at = Here::current());
/// The same against a fake platform of its own.
RunResult expectCase(const CommandCase& c, Here at = Here::current());
/// Each case in turn on one fake platform.
void expectCases(FakePlatform& fake, const std::vector<CommandCase>& cases,
                 Here at = Here::current());
void expectCases(const std::vector<CommandCase>& cases, Here at = Here::current());

/// A fixture owning the fake platform the cases run against.
class CommandCases : public ::testing::Test {
 protected:
  RunResult expectCase(const CommandCase& c, Here at = Here::current()) {
    return e2e::expectCase(fake, c, at);
  }
  void expectCases(const std::vector<CommandCase>& cases, Here at = Here::current()) {
    e2e::expectCases(fake, cases, at);
  }

  FakePlatform fake;
};

/// What a case's failure shows: its name, command line, the run and the requests received.
std::string describeCase(const CommandCase& c, const RunResult& r,
                         const std::vector<RecordedRequest>& requests);

}  // namespace quorvel::e2e
