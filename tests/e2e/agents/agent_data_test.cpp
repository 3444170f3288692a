// Agent data: end users, sessions, source files (with the download) and the chat widget, run
// as the real binary against the fake platform.
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_case.h"

namespace quorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The shared tail of every path refusal. Each case puts "Error: invalid file path" and the quoted
// path in front of it.
const std::string kFileRefusal =
    ": it must be relative and in clean form, e.g. agent.py or tools/search.py\n";

// Returns the names in a directory, sorted so that comparisons do not depend on listing order.
// Dot-names are included, so a leftover hidden temporary file would make a comparison fail.
std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The umask can only be read by setting it, so this sets 0 and at once restores the old value.
// Mode checks compare against 0644 with these bits cleared.
mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Runs the real binary through the CommandCases helpers: route() registers fake answers, req()
// describes an expected request, and expectCase(s) check output, status and requests.
class AgentData : public CommandCases {};

// ---- End users and sessions ------------------------------------------------------

TEST_F(AgentData, UsersListPagesAndShowsItsColumns) {
  const std::string path = "/v1/agents/bot/users";
  // In the two-page case, a user with no fields prints "-" for text columns and 0 for the count,
  // and first_seen is never shown. The JSON case prints the flattened array of items, and
  // --project travels as a query parameter.
  expectCases({
      {.name = "two pages",
       .args = {"agents", "users", "list", "bot"},
       .routes = {route("GET", path)
                      .query("")
                      .json(200, R"({"users":[{"user_id":"alice","first_seen":"x",)"
                                 R"("last_seen":"2024-05-01T10:00:00Z","session_count":3}],)"
                                 R"("next_page_token":"t2"})"),
                  route("GET", path).query("page_token=t2").json(200, R"({"users":[{}]})")},
       .out = "USER_ID  LAST_SEEN             SESSIONS\n"
              "alice    2024-05-01T10:00:00Z  3\n"
              "-        -                     0\n",
       .requests = {req("GET", path).query(""), req("GET", path).query("page_token=t2")}},
      {.name = "empty",
       .args = {"agents", "users", "list", "bot"},
       .routes = {route("GET", path).json(200, R"({"users":[]})")},
       .out = "no users have talked to this agent yet\n"},
      {.name = "json is every item, project in the query",
       .args = {"agents", "users", "list", "bot", "-o", "json", "--project", "p1"},
       .routes = {route("GET", path).json(200, R"({"users":[{"user_id":"a"}]})")},
       .out = "[\n  {\n    \"user_id\": \"a\"\n  }\n]\n",
       .requests = {req("GET", path).query("project=p1")}},
  });
}

TEST_F(AgentData, SessionsPagerFollowsTokensAndStopsOnEmptyOrRepeated) {
  const std::string path = "/v1/agents/bot/sessions";
  // Sixty characters is the longest preview printed whole.
  std::string sixty(60, 'x');
  // The spaced user name is form-encoded as alice+smith. The preview's runs of whitespace collapse
  // to one space and are trimmed, so "  hello\n\tthere  " shows as "hello there"; a blank preview
  // shows "-". Query keys come out sorted, project before user_id, and & is sent as %26. A
  // 61-character preview becomes 59 characters plus an ellipsis, 60 in all.
  expectCases({
      {.name = "repeated token ends the walk",
       .args = {"agents", "sessions", "list", "bot", "--user", "alice smith"},
       .routes = {route("GET", path)
                      .query("user_id=alice+smith")
                      .json(200, R"({"sessions":[{"session_id":"s1","last_update":"u1",)"
                                 R"("event_count":4,"preview":"  hello\n\tthere  "}],)"
                                 R"("next_page_token":"a b"})"),
                  // Keeps sending the same token, as a faulty service might.
                  route("GET", path)
                      .query("user_id=alice+smith&page_token=a+b")
                      .json(200, R"({"sessions":[{"session_id":"s2","preview":"   "}],)"
                                 R"("next_page_token":"a b"})")},
       .out = "SESSION_ID  LAST_UPDATE  EVENTS  PREVIEW\n"
              "s1          u1           4       hello there\n"
              "s2          -            0       -\n",
       .requests = {req("GET", path).query("user_id=alice+smith"),
                    req("GET", path).query("user_id=alice+smith&page_token=a+b")}},
      {.name = "empty token ends the walk; project sorted in",
       .args = {"agents", "sessions", "list", "bot", "--user", "u&1", "--project", "p"},
       .routes = {route("GET", path).json(200, R"({"sessions":[],"next_page_token":""})")},
       .out = "no sessions for this user\n",
       .requests = {req("GET", path).query("project=p&user_id=u%261")}},
      {.name = "preview of 60 whole, 61 cut to 59 and an ellipsis",
       .args = {"agents", "sessions", "list", "bot", "--user", "u"},
       .routes = {route("GET", path)
                      .json(200, R"({"sessions":[{"session_id":"a","preview":")" + sixty +
                                     R"("},)" + R"({"session_id":"b","preview":")" + sixty +
                                     R"(y"}]})")},
       .out = "SESSION_ID  LAST_UPDATE  EVENTS  PREVIEW\n"
              "a           -            0       " +
              sixty +
              "\n"
              "b           -            0       " +
              std::string(59, 'x') + "\u2026\n"},
      {.name = "a page that cannot be read",
       .args = {"agents", "sessions", "list", "bot", "--user", "u"},
       .routes = {route("GET", path).json(200, R"({"sessions":"nope"})")},
       .err = StartsWith("Error: decoding the sessions list: "),
       .status = 1},
      {.name = "--user is required by the parser",
       .args = {"agents", "sessions", "list", "bot"},
       .err = "Error: required flag(s) \"user\" not set\n",
       .status = 1,
       .requests = noRequests},
  });
}

TEST_F(AgentData, SessionCommandsSendTheirPathsAndBodies) {
  // The space and the slash in the names are escaped, so each name stays a single path segment.
  const std::string s = "/v1/agents/my%20bot/sessions/s%2F1";
  // get prints the answer's keys sorted: events before session_id, though the server sent
  // session_id first. clone sends an empty JSON object, and rewind sends keep_turns even when it
  // is 0. A negative count is refused without any request.
  expectCases({
      {.args = {"agents", "sessions", "get", "my bot", "s/1"},
       .routes = {route("GET", s).json(200, R"({"session_id":"s/1","events":2})")},
       .out = "events      2\nsession_id  s/1\n",
       .requests = {req("GET", s)}},
      {.name = "delete prints its sentence in every mode, sends no body",
       .args = {"agents", "sessions", "delete", "my bot", "s/1", "-o", "json"},
       .routes = {route("DELETE", s).reply(204, "")},
       .out = "deleted session s/1 from agent my bot\n",
       .requests = {req("DELETE", s, "").noHeader("Content-Type")}},
      {.args = {"agents", "sessions", "clone", "my bot", "s/1"},
       .routes = {route("POST", s + ":clone").json(200, R"({"session_id":"c9"})")},
       .out = "session_id  c9\n",
       .requests = {req("POST", s + ":clone", jsonBody("{}"))}},
      {.name = "rewind sends keep_turns even at 0",
       .args = {"agents", "sessions", "rewind", "my bot", "s/1", "--keep-turns", "0"},
       .routes = {route("POST", s + ":rewind").json(200, R"({"next_prompt":"hi"})")},
       .out = "next_prompt  hi\n",
       .requests = {req("POST", s + ":rewind", jsonBody(R"({"keep_turns":0})"))}},
      {.args = {"agents", "sessions", "rewind", "bot", "s", "--keep-turns", "-1"},
       .err = "Error: --keep-turns cannot be negative\n",
       .status = 1,
       .requests = noRequests},
  });
}

// ---- Source files -----------------------------------------------------------------

TEST_F(AgentData, FilePathRefusalsComeBeforeAnyRequest) {
  // (A NUL cannot travel in an argument: the unit test of the route covers it.)
  const std::string paths[] = {"",   std::string(513, 'a'), "a\\b", "/a.py", "a//b.py", "./a",
                               "a/", "a/../b.py",           ".",    "..",    "../a"};
  std::vector<CommandCase> cases;
  for (const auto& p : paths) {
    // How the path appears in the error, in JSON-style quotes. The backslash in a\b is doubled;
    // the other paths hold no character needing escape. 513 bytes is one past the 512 that another
    // test accepts.
    std::string quoted = p == "a\\b" ? "\"a\\\\b\"" : "\"" + p + "\"";
    for (const char* verb : {"get", "delete"}) {
      cases.push_back({.name = std::string(verb) + " " + quoted,
                       .args = {"agents", "files", verb, "bot", p},
                       // An address that would fail: the refusal must come first.
                       .env = {{"VYR_API", "http://127.0.0.1:1"}},
                       .err = "Error: invalid file path " + quoted + kFileRefusal,
                       .status = 1,
                       .requests = noRequests});
    }
  }
  // The path is checked before --from is read, so the missing file behind --from is never
  // reported.
  cases.push_back({.name = "put refuses before reading --from",
                   .args = {"agents", "files", "put", "bot", "a//b", "--from", "/nonexistent"},
                   .err = "Error: invalid file path \"a//b\"" + kFileRefusal,
                   .status = 1,
                   .requests = noRequests});
  expectCases(cases);
}

// The agent name's slash becomes %2F, while the file path's slash stays a level separator. Space
// becomes %20, % becomes %25, and the colon passes unchanged.
TEST_F(AgentData, FileRouteEscapesEachPartAndKeepsLevels) {
  const std::string longest(512, 'a');
  expectCases({
      {.args = {"agents", "files", "get", "b/t", "a b/c:d%.py"},
       .routes = {route("GET", "/v1/agents/b%2Ft/files/a%20b/c:d%25.py")
                      .json(200, R"({"path":"x","content":"print(1)\n"})")},
       .out = "print(1)\n",
       .requests = {req("GET", "/v1/agents/b%2Ft/files/a%20b/c:d%25.py")}},
      {.name = "512 bytes is accepted",
       .args = {"agents", "files", "delete", "bot", longest},
       .routes = {route("DELETE", "/v1/agents/bot/files/" + longest).reply(204, "")},
       .out = "deleted " + longest + " from agent bot\n",
       .requests = {req("DELETE", "/v1/agents/bot/files/" + longest)}},
  });
}

// Sizes use binary units: 1536 / 1024 = 1.5 gives "1.5 KiB", and 12 stays "12 B". Missing fields
// show "-". get adds a final line feed only when the content lacks one, so empty content prints a
// single empty line. Content that is not a string fails to decode.
TEST_F(AgentData, FilesListGetAndTheirOutputs) {
  const std::string f = "/v1/agents/bot/files/agent.py";
  expectCases({
      {.args = {"agents", "files", "list", "bot"},
       .routes = {route("GET", "/v1/agents/bot/files")
                      .json(200, R"({"files":[{"path":"agent.py","size":1536,)"
                                 R"("updated_at":"2024-05-01"},{"size":12}]})")},
       .out = "PATH      SIZE     UPDATED\n"
              "agent.py  1.5 KiB  2024-05-01\n"
              "-         12 B     -\n"},
      {.args = {"agents", "files", "list", "bot"},
       .routes = {route("GET", "/v1/agents/bot/files").json(200, R"({"files":[]})")},
       .out = "no files stored for this agent\n"},
      {.name = "an empty file prints one empty line",
       .args = {"agents", "files", "get", "bot", "agent.py"},
       .routes = {route("GET", f).json(200, R"({"content":""})")},
       .out = "\n"},
      {.name = "content without a final line feed gets one",
       .args = {"agents", "files", "get", "bot", "agent.py"},
       .routes = {route("GET", f).json(200, R"({"content":"a\n\nb"})")},
       .out = "a\n\nb\n"},
      {.name = "json prints the answer",
       .args = {"agents", "files", "get", "bot", "agent.py", "-o", "json"},
       .routes = {route("GET", f).json(200, R"({"path":"agent.py","content":"x"})")},
       .out = "{\n  \"path\": \"agent.py\",\n  \"content\": \"x\"\n}\n"},
      {.name = "content that is no text",
       .args = {"agents", "files", "get", "bot", "agent.py"},
       .routes = {route("GET", f).json(200, R"({"content":7})")},
       .err = StartsWith("Error: decoding the file: "),
       .status = 1},
  });
}

TEST_F(AgentData, FilesPutSendsTheTextUnchangedAndRefusesBinary) {
  // Relative --from names resolve in this sandbox's home, which is the run's working directory.
  Sandbox box;
  // CR LF, a tab and a trailing space must reach the request body unchanged.
  writeFile(box.home() + "/agent.py", "line 1\r\n\tline 2 ");
  // Bytes 0xff and 0xfe never occur in UTF-8, so this file must be refused.
  writeFile(box.home() + "/blob.bin", std::string("ok\xff\xfe", 4));
  const std::string f = "/v1/agents/bot/files/tools/x.py";
  const std::string utf8Refusal =
      " is not valid UTF-8 text: the agent file API carries source as JSON text, so binary "
      "files cannot be stored\n";
  // "-" reads standard input, where a multi-byte character passes. A refusal names its source,
  // either the file or "stdin", and every refusal comes before any request.
  expectCases({
      {.args = {"agents", "files", "put", "bot", "tools/x.py", "--from", "agent.py"},
       .routes = {route("PUT", f).json(200, R"({"path":"tools/x.py","size":17})")},
       .sandbox = &box,
       .out = "path  tools/x.py\nsize  17\n",
       .requests = {req("PUT", f, jsonBody(R"({"content":"line 1\r\n\tline 2 "})"))
                        .header("Content-Type", "application/json")}},
      {.args = {"agents", "files", "put", "bot", "tools/x.py", "--from", "-"},
       .routes = {route("PUT", f).json(200, "{}")},
       .stdinText = "caf\xc3\xa9\n",
       .requests = {req("PUT", f, jsonBody("{\"content\":\"caf\xc3\xa9\\n\"}"))}},
      {.args = {"agents", "files", "put", "bot", "tools/x.py", "--from", "blob.bin"},
       .sandbox = &box,
       .err = "Error: blob.bin" + utf8Refusal,
       .status = 1,
       .requests = noRequests},
      {.args = {"agents", "files", "put", "bot", "tools/x.py", "--from", "-"},
       .stdinText = std::string("\xed\xa0\x80", 3),  // a surrogate
       .err = "Error: stdin" + utf8Refusal,
       .status = 1,
       .requests = noRequests},
      {.args = {"agents", "files", "put", "bot", "tools/x.py", "--from", "missing.py"},
       .err = "Error: reading --from missing.py: open missing.py: No such file or directory\n",
       .status = 1,
       .requests = noRequests},
      {.args = {"agents", "files", "put", "bot", "tools/x.py"},
       .err = "Error: required flag(s) \"from\" not set\n",
       .status = 1,
       .requests = noRequests},
  });
}

// ---- The download -------------------------------------------------------------------

const std::string kZipPath = "/v1/agents/bot/code.zip";

// A 5004-byte body: four fixed leading bytes, then 5000 bytes of i * 7 % 256. Because 7 is odd,
// every byte value from 0 to 255 occurs, so any text-mode change to the data would show.
std::string zipBytes() {
  std::string z = "PK\x03\x04";
  for (int i = 0; i < 5000; i++) z += static_cast<char>(i * 7 % 256);
  return z;
}

TEST_F(AgentData, DownloadWritesTheTargetWholeAndPrintsItsSize) {
  Sandbox box;
  const std::string zip = zipBytes();
  const std::string wrote = "wrote bot-code.zip (" + std::to_string(zip.size()) + " bytes)\n";
  // Without -o, the target is "<agent>-code.zip" in the working directory.
  expectCase({.name = "default target in the working directory",
              .args = {"agents", "files", "download", "bot"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = wrote,
              .requests = {req("GET", kZipPath)},
              .also = [&](const CaseRun& run) {
                EXPECT_EQ(readFile(run.sandbox.home() + "/bot-code.zip"), zip);
                struct stat st {};
                ASSERT_EQ(::stat((run.sandbox.home() + "/bot-code.zip").c_str(), &st), 0);
                // A new file gets 0644 less the umask; with a umask of 022 that stays 0644.
                EXPECT_EQ(st.st_mode & 0777, 0644 & ~currentUmask());
              }});
  // -o names a file here, even "json": the output format stays table.
  expectCase({.name = "-o json is a file named json",
              .args = {"agents", "files", "download", "bot", "-o", "json"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote json (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun& run) {
                // With -o json the archive lands in a file literally named json, and the
                // table-style "wrote" line is printed.
                EXPECT_EQ(readFile(run.sandbox.home() + "/json"), zip);
                struct stat st {};
                ASSERT_EQ(::stat((run.sandbox.home() + "/json").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0644 & ~currentUmask());
              }});
  // 250 bytes, close to the usual 255-byte limit on one file name.
  const std::string longName(250, 'n');
  expectCase({.name = "a target name near the limit",
              .args = {"agents", "files", "download", "bot", "-o", longName},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote " + longName + " (" + std::to_string(zip.size()) + " bytes)\n"});
  // Replacing a file keeps its permission bits, as overwriting it would.
  writeFile(box.home() + "/private.zip", "old", 0600);
  expectCase({.name = "an existing target keeps its mode",
              .args = {"agents", "files", "download", "bot", "-o", "private.zip"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote private.zip (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun& run) {
                EXPECT_EQ(readFile(run.sandbox.home() + "/private.zip"), zip);
                struct stat st {};
                ASSERT_EQ(::stat((run.sandbox.home() + "/private.zip").c_str(), &st), 0);
                // The existing 0600 mode survives although the file's content was replaced.
                EXPECT_EQ(st.st_mode & 0777, 0600u);
              }});
  // The temporary file goes beside the target, so the rename stays in one directory.
  fs::create_directories(box.home() + "/sub");
  expectCase({.name = "--output in another directory",
              .args = {"agents", "files", "download", "bot", "--output", "sub/code.zip"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote sub/code.zip (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun& run) {
                EXPECT_EQ(readFile(run.sandbox.home() + "/sub/code.zip"), zip);
                // Only the target is left in sub, so no temporary file remains beside it.
                EXPECT_EQ(dirEntries(run.sandbox.home() + "/sub"),
                          std::vector<std::string>{"code.zip"});
              }});
}

// With "-", the raw archive is the whole output and no "wrote" line follows. Standard output here
// is not a terminal, so nothing is escaped.
TEST_F(AgentData, DownloadToStandardOutputPrintsOnlyTheBytes) {
  const std::string zip = zipBytes();
  expectCase({.args = {"agents", "files", "download", "bot", "-o", "-"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .out = zip,
              .requests = {req("GET", kZipPath)}});
}

// Answers every request with a body announced longer than what it sends, then hangs up.
class CutOffServer {
 public:
  // Binds the loopback address with port 0, left so by value-initialisation, so the kernel picks a
  // free port. getsockname then reads that port back.
  CutOffServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // Serves one connection after another until accept fails or stop_ is set. Checking stop_ after
    // accept returns lets the destructor end the loop.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        std::string got;
        char buf[4096];
        // Reads until the request headers end, so the client has finished sending before the
        // reply. Closing a socket with unread data could reset the connection instead of ending
        // it.
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, n);
        }
        // Announces 100000 bytes but sends only a few before closing, so the client sees a body
        // cut short.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nPK\x03\x04partial";
        (void)!::write(c, head.data(), head.size());
        ::close(c);
      }
    });
  }
  // stop_ is set before shutdown, so the accept that shutdown wakes on Linux sees it and the
  // thread returns before join.
  ~CutOffServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(AgentData, AFailedOrCutOffDownloadLeavesTheTargetAndNoTemporaryFile) {
  Sandbox box;
  writeFile(box.home() + "/code.zip", "the old archive");
  // A failed run must leave the old archive byte for byte and nothing else in the directory.
  auto untouched = [](const CaseRun& run) {
    EXPECT_EQ(readFile(run.sandbox.home() + "/code.zip"), "the old archive");
    EXPECT_EQ(dirEntries(run.sandbox.home()), std::vector<std::string>{"code.zip"});
  };
  expectCase({.name = "error status",
              .args = {"agents", "files", "download", "bot", "-o", "code.zip"},
              .routes = {route("GET", kZipPath).json(404, R"({"error":"no source stored"})")},
              .sandbox = &box,
              .err = "Error: workload-api returned 404: {\"error\":\"no source stored\"}\n",
              .status = 1,
              .also = untouched});
  CutOffServer cut;
  // The server closes mid-body, and the client's error mentions the transfer being closed.
  expectCase({.name = "cut off",
              .args = {"agents", "files", "download", "bot", "-o", "code.zip"},
              .env = {{"VYR_API", cut.url()}},
              .sandbox = &box,
              .err = HasSubstr("transfer closed"),
              .status = 1,
              .also = untouched});
  // Even the partial bytes received are not printed to standard output.
  expectCase({.name = "cut off, to standard output",
              .args = {"agents", "files", "download", "bot", "-o", "-"},
              .env = {{"VYR_API", cut.url()}},
              .sandbox = &box,
              .out = "",
              .err = HasSubstr("transfer closed"),
              .status = 1,
              .also = [&](const CaseRun& run) {
                untouched(run);
                // Nothing is left behind in the sandbox's temporary directory either.
                EXPECT_TRUE(dirEntries(run.sandbox.tmpdir()).empty());
              }});
}

// A device or a FIFO is written into, never replaced: a rename would turn /dev/null into a
// file holding the archive, and leave a FIFO's reader waiting on a node nobody opens.
TEST_F(AgentData, DownloadWritesIntoACharacterDeviceOrAFifo) {
  Sandbox box;
  const std::string zip = zipBytes();
  // As root a buggy rename would replace the machine's /dev/null: use a private node then.
  std::string null = "/dev/null";
  // As root the test creates its own node, so the real /dev/null can never be touched.
  if (::getuid() == 0) {
    null = box.home() + "/null";
    // Uses the same device numbers the check below expects of /dev/null.
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
  }
  expectCase({.name = "character device",
              .args = {"agents", "files", "download", "bot", "-o", null},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote " + null + " (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun&) {
                struct stat st {};
                // lstat looks at the node itself: it must still be a character device, not a
                // regular file left by a rename.
                ASSERT_EQ(::lstat(null.c_str(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode));
                EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
              }});

  const std::string fifo = box.home() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is waiting before the run; the archive fits in the pipe's buffer, so it is
  // read after the run without a thread.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // With a FIFO as target, the archive must go through the pipe, and the pipe must remain a FIFO
  // afterwards.
  expectCase({.name = "fifo with a reader",
              .args = {"agents", "files", "download", "bot", "-o", "pipe"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote pipe (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun&) {
                std::string got;
                char buf[4096];
                // The read end is non-blocking, so the loop stops once the pipe is drained, at end
                // of data or when it would block.
                for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, n);
                // Compared with EXPECT_TRUE so a failure prints the size rather than binary bytes.
                EXPECT_TRUE(got == zip) << got.size() << " bytes read";
                struct stat st {};
                ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
              }});
  ::close(reader);

  // A link is followed into a device or FIFO; otherwise it is replaced, its target untouched.
  ASSERT_EQ(::symlink("/dev/stdout", (box.home() + "/to-stdout").c_str()), 0);
  // The link is followed to the run's own standard output, so the archive arrives there ahead of
  // the "wrote" line, and the link itself stays.
  expectCase({.name = "link to standard output",
              .args = {"agents", "files", "download", "bot", "-o", "to-stdout"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = zip + "wrote to-stdout (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun& run) {
                EXPECT_TRUE(fs::is_symlink(run.sandbox.home() + "/to-stdout"));
              }});
  writeFile(box.home() + "/kept.zip", "kept");
  ASSERT_EQ(::symlink("kept.zip", (box.home() + "/to-file").c_str()), 0);
  // A link to a regular file is replaced by a regular file holding the archive; the file it
  // pointed to keeps its old content.
  expectCase({.name = "link to a file",
              .args = {"agents", "files", "download", "bot", "-o", "to-file"},
              .routes = {route("GET", kZipPath).reply(200, zip)},
              .sandbox = &box,
              .out = "wrote to-file (" + std::to_string(zip.size()) + " bytes)\n",
              .also = [&](const CaseRun& run) {
                EXPECT_FALSE(fs::is_symlink(run.sandbox.home() + "/to-file"));
                EXPECT_TRUE(readFile(run.sandbox.home() + "/to-file") == zip);
                EXPECT_EQ(readFile(run.sandbox.home() + "/kept.zip"), "kept");
              }});
}

// A directory or socket target is refused before any request, and the directory's contents stay as
// they were.
TEST_F(AgentData, DownloadRefusesATargetThatIsNoFileBeforeAnyRequest) {
  Sandbox box;
  fs::create_directories(box.home() + "/out");
  // A socket node, as a local server leaves one.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string sock = box.home() + "/sock";
  // sun_path has a fixed size, so the path must fit with its terminating NUL before strcpy.
  ASSERT_LT(sock.size(), sizeof a.sun_path);
  std::strcpy(a.sun_path, sock.c_str());
  // bind creates the socket node on disk; it stays after the socket is closed.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(s);
  auto unchanged = [](const CaseRun& run) {
    EXPECT_EQ(dirEntries(run.sandbox.home()), (std::vector<std::string>{"out", "sock"}));
    EXPECT_TRUE(dirEntries(run.sandbox.home() + "/out").empty());
  };
  // The trailing-slash case reports the target exactly as given, "out/".
  expectCases({
      {.name = "directory",
       .args = {"agents", "files", "download", "bot", "-o", "out"},
       .routes = {route("GET", kZipPath).reply(200, zipBytes())},
       .sandbox = &box,
       .err = "Error: cannot write the archive to out: it is a directory; pass -o with a file "
              "name, or - for standard output\n",
       .status = 1,
       .requests = noRequests,
       .also = unchanged},
      {.name = "directory with a trailing slash",
       .args = {"agents", "files", "download", "bot", "-o", "out/"},
       .routes = {route("GET", kZipPath).reply(200, zipBytes())},
       .sandbox = &box,
       .err = HasSubstr("Error: cannot write the archive to out/: it is a directory"),
       .status = 1,
       .requests = noRequests,
       .also = unchanged},
      {.name = "socket",
       .args = {"agents", "files", "download", "bot", "-o", "sock"},
       .routes = {route("GET", kZipPath).reply(200, zipBytes())},
       .sandbox = &box,
       .err = "Error: cannot write the archive to sock: it is a socket; pass -o with a file "
              "name, or - for standard output\n",
       .status = 1,
       .requests = noRequests,
       .also = unchanged},
  });
}

// Another local user (nobody) has put a node under the target's name in a directory everyone
// may write, sticky as /tmp is. A FIFO or device of theirs would hand them the archive; a
// file of theirs, or a link to one, must not choose the mode of the caller's new file.
TEST_F(AgentData, DownloadGivesAnotherUsersTargetNothing) {
  // Giving nodes to another user needs root, and so does making a device node.
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const std::string shared = makeTempDir("shared-");
  // Mode 01777 makes the directory world-writable and sticky, as /tmp is.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string target = shared + "/bot-code.zip";
  const std::string theirs = shared + "/theirs";
  // lchown changes the owner of the node itself, so a link's own owner is set, not that of what it
  // points to.
  auto theirNode = [&](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << std::strerror(errno);
  };
  auto clear = [&] {
    ::unlink(target.c_str());
    ::unlink(theirs.c_str());
  };
  const std::string zip = zipBytes();

  // kind is the phrase the error must use for the planted node.
  struct Refused {
    std::string name;
    std::function<void()> plant;
    std::string kind;
  };
  const std::vector<Refused> refused = {
      {"their FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
         theirNode(target);
       },
       "a FIFO"},
      {"a link of theirs to their FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(theirs.c_str(), 0666), 0);
         theirNode(theirs);
         ASSERT_EQ(::symlink("theirs", target.c_str()), 0);
         theirNode(target);
       },
       "a FIFO"},
      {"their character device",
       [&] {
         ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         theirNode(target);
       },
       "a character device"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty target name.
    clear();
    row.plant();
    // Their reader waits on the FIFO, so a faulty run writes into it rather than hanging.
    const std::string node = fs::is_symlink(target) ? theirs : target;
    int reader = -1;
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      reader = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    // The refusal names the node's kind and its owner, and no request is made.
    expectCase({.name = row.name,
                .args = {"agents", "files", "download", "bot"},
                .routes = {route("GET", kZipPath).reply(200, zip)},
                .cwd = shared,
                .err = "Error: cannot write the archive to bot-code.zip: it is " + row.kind +
                       " owned by nobody, not by you; pass -o with another file name, or - for "
                       "standard output\n",
                .status = 1,
                .requests = noRequests});
    if (reader >= 0) {
      char buf[4096];
      // A read of 0 (no writer left) or -1 (would block) means nothing arrived; a positive count
      // means the archive reached their FIFO.
      EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the archive reached their FIFO";
      ::close(reader);
    }
  }

  struct Replaced {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Replaced> replaced = {
      {"their 0666 file",
       [&] {
         writeFile(target, "planted", 0666);
         theirNode(target);
       }},
      {"a link of theirs to their 0666 file",
       [&] {
         writeFile(theirs, "planted", 0666);
         theirNode(theirs);
         ASSERT_EQ(::symlink("theirs", target.c_str()), 0);
         theirNode(target);
       }},
  };
  for (const auto& row : replaced) {
    SCOPED_TRACE(row.name);
    clear();
    row.plant();
    // Their file, or their link, is replaced by a new regular file owned by the caller, with 0644
    // less the umask rather than their 0666.
    expectCase({.name = row.name,
                .args = {"agents", "files", "download", "bot"},
                .routes = {route("GET", kZipPath).reply(200, zip)},
                .cwd = shared,
                .out = "wrote bot-code.zip (" + std::to_string(zip.size()) + " bytes)\n",
                .also = [&](const CaseRun&) {
                  struct stat st {};
                  // lstat checks the target name itself, so a link still in place would fail
                  // S_ISREG.
                  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
                  EXPECT_TRUE(S_ISREG(st.st_mode));
                  EXPECT_EQ(st.st_uid, ::geteuid());
                  EXPECT_EQ(st.st_mode & 07777, 0644 & ~currentUmask());
                  EXPECT_TRUE(readFile(target) == zip);
                  // Their own file, when one exists, keeps its planted content.
                  if (fs::exists(theirs)) {
                    EXPECT_EQ(readFile(theirs), "planted");
                  }
                }});
  }
  // Removes the planted nodes so that rmdir can delete the shared directory.
  clear();
  ::rmdir(shared.c_str());
}

// A terminal named as the target shows the server's bytes escaped, as -o - does; a pipe or
// file gets them unchanged (above).
TEST_F(AgentData, DownloadToATerminalIsEscapedAsStandardOutputIs) {
  const std::string zip =
      "PK\x03\x04\x1b]0;t\x07\x9b"
      "2J\xe2\x80\xae"
      "end\xe2\x80";
  // The text the terminal must receive for this body: bytes the CLI escapes appear as backslash
  // sequences, and the other bytes pass as they are.
  const std::string shown = "PK\\x03\\x04\\x1b]0;t\\x07\\x9b2J\\u202eend\xe2\\x80";
  const std::string wrote = " (" + std::to_string(zip.size()) + " bytes)";
  // stdoutOnPty chooses whether standard output is the pty or a pipe; tty and out are the text
  // expected on each.
  struct Row {
    std::string target;
    bool stdoutOnPty;
    std::string tty, out;
  };
  // With /dev/tty, the escaped archive goes to the pty and the "wrote" line to the stdout pipe.
  // With /dev/stdout on the pty, both reach the pty, where the line ends in \r\n. With "-", only
  // the escaped archive appears.
  for (const Row& row : {
           // The pty is the run's controlling terminal, standard output a pipe.
           Row{"/dev/tty", false, shown, "wrote /dev/tty" + wrote + "\n"},
           Row{"/dev/stdout", true, shown + "wrote /dev/stdout" + wrote + "\r\n", ""},
           Row{"-", true, shown, ""},
       }) {
    SCOPED_TRACE(row.target);
    // Clears the previous row's routes and requests.
    fake.reset();
    fake.route("GET", kZipPath).reply(200, zip);
    RunResult r =
        runQuorvel({"agents", "files", "download", "bot", "-o", row.target}, fakeEnv(fake), "",
                   RunOptions{.stdinMode = StdinMode::Pty,
                              .timeout = std::chrono::seconds(20),
                              .stdoutOnPty = row.stdoutOnPty});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.tty, row.tty) << r;
    EXPECT_EQ(r.out, row.out) << r;
  }
}

// The temporary file beside the target, if there is one.
std::optional<std::string> downloadTempFile(const std::string& dir) {
  // The temporary file is a hidden name built from the target's name, in the target's own
  // directory.
  for (const auto& name : dirEntries(dir)) {
    if (name.rfind(".bot-code.zip.tmp-", 0) == 0) return dir + "/" + name;
  }
  return std::nullopt;
}

// The archive's first bytes arrive at once, the rest never within the test.
TEST_F(AgentData, AnInterruptedDownloadRemovesItsTemporaryFile) {
  struct Row {
    int sig;
    int status;  // 128 + N: the process ended by that signal
    bool tunnel;
  };
  // SIGTERM is expected to end with 130, the same status as SIGINT, while SIGHUP gives 128 plus
  // its own number. The last row repeats SIGINT with the API reached through a local tunnel.
  for (const Row& row : {Row{SIGINT, 130, false}, Row{SIGTERM, 130, false},
                         Row{SIGHUP, 128 + SIGHUP, false}, Row{SIGINT, 130, true}}) {
    SCOPED_TRACE(std::string(strsignal(row.sig)) + (row.tunnel ? " through a tunnel" : ""));
    fake.reset();
    // A first chunk of 4100 bytes arrives at once; the rest is held back for 60000 ms, far beyond
    // the test.
    fake.route("GET", kZipPath)
        .chunks({{"PK\x03\x04" + std::string(4096, 'z'), 0}, {"never", 60000}}, 200,
                {{"Content-Type", "application/zip"}});
    Sandbox box;
    writeFile(box.home() + "/bot-code.zip", "the old archive");
    Env env = fakeEnv(fake);
    // The tunnel helper is put in listen mode and forwards to the fake's port, so the download
    // reaches the same routes.
    if (row.tunnel) {
      env["VYR_API"] = "port-forward";
      env["FAKE_KUBECTL_MODE"] = "listen";
      env["FAKE_KUBECTL_TARGET"] = "127.0.0.1:" + std::to_string(fake.port());
    }
    auto p = box.start({"agents", "files", "download", "bot"}, env);
    // Interrupted mid-body: the first chunk is on disk.
    std::optional<std::string> tmp;
    struct stat st {};
    // Polls for up to 1000 × 10 ms = 10 s until the temporary file exists and holds data.
    for (int i = 0; i < 1000; i++) {
      tmp = downloadTempFile(box.home());
      if (tmp && ::stat(tmp->c_str(), &st) == 0 && st.st_size > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(tmp && st.st_size > 0) << p->err();
    // Part of the agent's source: only the owner may read it while it is written.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Sent while the body is still arriving, so the command must remove its partial file on the
    // way out.
    p->signal(row.sig);
    auto r = p->wait();
    EXPECT_EQ(r.status, row.status) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.leftovers.empty());
    // After the signal, only the old archive is left, unchanged.
    EXPECT_EQ(dirEntries(box.home()), std::vector<std::string>{"bot-code.zip"});
    EXPECT_EQ(readFile(box.home() + "/bot-code.zip"), "the old archive");
  }
}

// ---- Chat widget ----------------------------------------------------------------------

TEST_F(AgentData, EmbedEnableMergesTheCurrentConfiguration) {
  const std::string e = "/v1/agents/bot/embed";
  // The current settings hold the embed key and an unknown field; neither may be sent back on the
  // write.
  const std::string current =
      R"({"enabled":false,"embed_key":"ek_1","allowed_origins":["https://a.example"],)"
      R"("title":"Help","subtitle":"s","greeting":"g","accent_color":"#fff",)"
      R"("launcher_text":"Chat","position":"left","extra":1})";
  const std::string putAnswer = R"({"enabled":true})";
  // enable reads the settings, then writes them back merged, with enabled:true first. A named flag
  // replaces its key, and an empty one drops the key. --allow-origin is not split on commas;
  // repeated flags collect into one list. "--allow-origin=" sends one empty origin, and a null
  // answer means starting from nothing.
  expectCases({
      {.name = "no flags: the current settings, enabled, never the key",
       .args = {"agents", "embed", "enable", "bot"},
       .routes = {route("GET", e).json(200, current), route("PUT", e).json(200, putAnswer)},
       .out = "enabled  true\n",
       .requests = {req("GET", e),
                    req("PUT", e,
                        jsonBody(R"({"enabled":true,"allowed_origins":["https://a.example"],)"
                                 R"("title":"Help","subtitle":"s","greeting":"g",)"
                                 R"("accent_color":"#fff","launcher_text":"Chat",)"
                                 R"("position":"left"})"))}},
      {.name = "named flags replace; an empty one removes the key",
       .args = {"agents", "embed", "enable", "bot", "--title", "", "--allow-origin",
                "https://b.example,https://c.example", "--allow-origin", "https://d.example",
                "--position", "right"},
       .routes = {route("GET", e).json(200, current), route("PUT", e).json(200, putAnswer)},
       .out = "enabled  true\n",
       .requests = {req("GET", e),
                    req("PUT", e,
                        jsonBody(R"({"enabled":true,"allowed_origins":)"
                                 R"(["https://b.example,https://c.example","https://d.example"],)"
                                 R"("subtitle":"s","greeting":"g","accent_color":"#fff",)"
                                 R"("launcher_text":"Chat","position":"right"})"))}},
      {.name = "--allow-origin= sends one empty origin",
       .args = {"agents", "embed", "enable", "bot", "--allow-origin="},
       .routes = {route("GET", e).json(200, R"({"enabled":false})"),
                  route("PUT", e).json(200, putAnswer)},
       .out = "enabled  true\n",
       .requests = {req("GET", e),
                    req("PUT", e, jsonBody(R"({"enabled":true,"allowed_origins":[""]})"))}},
      {.name = "the switched-off default",
       .args = {"agents", "embed", "enable", "bot", "--greeting", "hi"},
       .routes = {route("GET", e).json(200, "null"), route("PUT", e).json(200, putAnswer)},
       .out = "enabled  true\n",
       .requests = {req("GET", e), req("PUT", e, jsonBody(R"({"enabled":true,"greeting":"hi"})"))}},
  });
}

// When the current settings cannot be read, no PUT is ever sent: each case expects the GET alone.
TEST_F(AgentData, EmbedEnableWritesNothingWhenTheCurrentConfigurationIsUnreadable) {
  const std::string e = "/v1/agents/bot/embed";
  std::vector<CommandCase> cases;
  for (const char* bad :
       {R"({"allowed_origins":"https://a.example","title":"x"})",
        R"({"allowed_origins":["https://a.example",7]})", R"({"enabled":"yes"})", R"(["x"])"}) {
    cases.push_back({.name = bad,
                     .args = {"agents", "embed", "enable", "bot", "--title", "t"},
                     .routes = {route("GET", e).json(200, bad), route("PUT", e).json(200, "{}")},
                     .err = StartsWith("Error: decoding the current widget configuration: "),
                     .status = 1,
                     .requests = {req("GET", e)}});
  }
  // JSON that ends early gives "unexpected EOF" and no write.
  cases.push_back({.name = "an answer cut short",
                   .args = {"agents", "embed", "enable", "bot", "--title", "t"},
                   .routes = {route("GET", e).json(200, R"({"allowed_origins":["a")"),
                              route("PUT", e).json(200, "{}")},
                   .err = "Error: unexpected EOF\n",
                   .status = 1,
                   .requests = {req("GET", e)}});
  // A failed read stops the command before it writes anything, even without flags.
  cases.push_back({.name = "a failed read",
                   .args = {"agents", "embed", "enable", "bot"},
                   .routes = {route("GET", e).json(500, "down"), route("PUT", e).json(200, "{}")},
                   .err = "Error: workload-api returned 500: down\n",
                   .status = 1,
                   .requests = {req("GET", e)}});
  expectCases(cases);
}

TEST_F(AgentData, EmbedGetDisableAndRotateKey) {
  const std::string e = "/v1/agents/bot/embed";
  // disable prints its fixed sentence even with -o yaml, and sends no body and no Content-Type.
  // rotate-key posts an empty body but does send a JSON Content-Type. In table mode it prints the
  // new key and a reminder; in JSON mode it prints only the answer.
  expectCases({
      {.args = {"agents", "embed", "get", "bot"},
       .routes = {route("GET", e).json(200, R"({"enabled":false})")},
       .out = "enabled  false\n"},
      {.args = {"agents", "embed", "disable", "bot", "-o", "yaml"},
       .routes = {route("DELETE", e).reply(200, "")},
       .out = "removed the chat widget from agent bot\n",
       .requests = {req("DELETE", e, "").noHeader("Content-Type")}},
      {.args = {"agents", "embed", "rotate-key", "bot"},
       .routes = {route("POST", e + "/rotate-key").json(200, R"({"embed_key":"ek_2"})")},
       .out = "new embed key: ek_2\n"
              "update the widget snippet on every page that embeds bot - the previous key no "
              "longer works\n",
       .requests = {req("POST", e + "/rotate-key", "").header("Content-Type", "application/json")}},
      {.args = {"agents", "embed", "rotate-key", "bot", "-o", "json"},
       .routes = {route("POST", e + "/rotate-key").json(200, R"({"embed_key":"ek_2"})")},
       .out = "{\n  \"embed_key\": \"ek_2\"\n}\n"},
  });
}

}  // namespace
}  // namespace quorvel::e2e
