// The demo's pure helpers, and its waits run in-process with short timings
// against a small server (the command itself waits minutes).
#include "cmd/demo.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "api/client.h"

namespace quorvel::cmd {
namespace {

// The expected outputs show a reason being cut at its first line break and then trimmed, falling
// back to "no reason given" when nothing is left. Anything over 160 bytes is cut and marked with
// "...", and a cut never splits a UTF-8 character.
TEST(DemoOneLine, Cases) {
  // Forty bytes over the limit, so the expected result is the first 160 bytes plus "...".
  std::string longAscii(200, 'a');
  // 159 ASCII bytes and then a two-byte character straddling byte 160.
  std::string straddle = std::string(159, 'b') + "\xc3\xa9" + "tail";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  plain  ", "plain"},
      {"first line \r\nsecond", "first line"},
      {"\n\n  ", "no reason given"},
      {"", "no reason given"},
      {longAscii, std::string(160, 'a') + "..."},
      {std::string(160, 'c'), std::string(160, 'c')},
      {straddle, std::string(159, 'b') + "..."},
  };
  // Each case streams its input on failure, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(demoOneLine(c.in), c.want) << c.in;
}

TEST(DemoNewestVerdict, Cases) {
  // The first verdict listed counts as the newest. An empty verdicts array falls back to the first
  // entry of "entries", and unparsable text gives "" without throwing.
  EXPECT_EQ(demoNewestVerdict(R"({"verdicts":[{"id":"a"},{"id":"b"}]})"), "a");
  EXPECT_EQ(demoNewestVerdict(R"({"verdicts":[],"entries":[{"id":"e"}]})"), "e");
  EXPECT_EQ(demoNewestVerdict(R"({"verdicts":[]})"), "");
  EXPECT_EQ(demoNewestVerdict("not json"), "");
}

// Each level is judged as it is opened; the opened example is the one that was judged.
TEST(DemoUntrustedPath, Cases) {
  namespace fs = std::filesystem;
  // mkdtemp fills in the XXXXXX in place, so tmpl holds the created path afterwards.
  char tmpl[] = "/tmp/demo_trust.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;  // owned by the caller, inside the sticky /tmp
  // Only the owner can write at 0755, so every level from base down starts out acceptable.
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  fs::create_directories(base / "shared" / "mine" / "ex");
  fs::create_directories(base / "real" / "ex");
  fs::create_directories(base / "open");
  // The sticky, world-writable "shared" is accepted only because the level below it, "mine",
  // belongs to the caller.
  ASSERT_EQ(chmod((base / "shared").c_str(), 01777), 0);
  for (const char* d : {"shared/mine", "shared/mine/ex", "real", "real/ex"}) {
    ASSERT_EQ(chmod((base / d).c_str(), 0755), 0);
  }
  // "open" is sticky and world-writable but is the last level, with nothing of the caller's below
  // it, so it is refused.
  ASSERT_EQ(chmod((base / "open").c_str(), 01777), 0);
  // "real" passes on its own terms. The path through "link" is refused because levels are opened
  // without following links.
  fs::create_directory_symlink(base / "real", base / "link");

  struct Case {
    std::string path, why;
  } cases[] = {
      {(base / "shared/mine/ex").string(), ""},
      {(base / "link/ex").string(), (base / "link").string() + " is a symbolic link"},
      {(base / "open").string(), (base / "open").string() + " is writable by group or others"},
      {"relative/ex", "relative/ex is not an absolute path"},
  };
  for (const auto& c : cases) {
    int fd = -1;
    EXPECT_EQ(demoUntrustedPath(c.path, &fd), c.why) << c.path;
    // On acceptance, the descriptor's inode must match the path's inode, which proves the opened
    // directory is the one that was vetted.
    if (c.why.empty()) {
      struct stat a {}, b{};
      ASSERT_EQ(fstat(fd, &a), 0);
      ASSERT_EQ(stat(c.path.c_str(), &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino) << c.path;
      close(fd);
    } else {
      // A refusal leaves the descriptor at -1, so the caller has nothing to close.
      EXPECT_EQ(fd, -1) << c.path;
    }
  }
  fs::remove_all(base);
}

// A checkout made under umask 002 (directories 0775, files 0664), as a fresh
// clone is on systems that give each user a group of their own: the demo
// takes it when its group is the caller's private group, and deploys every
// file of it; when the group is shared the checkout is refused.
TEST(DemoUmask002Checkout, DeployedOnAPrivateGroupRefusedOnASharedOne) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/demo_umask.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;
  // Base is at 0755, so the first group-writable level on the way down is the checkout root co.
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  const fs::path co = base / "q";
  const fs::path ex = co / "examples/agents/research-buddy";
  fs::create_directories(ex / "tools");
  std::ofstream(ex / "agent.py") << "root_agent = None\n";
  std::ofstream(ex / "tools/t.py") << "x\n";
  for (const fs::path& d : {co, co / "examples", co / "examples/agents", ex, ex / "tools"}) {
    ASSERT_EQ(chmod(d.c_str(), 0775), 0);
  }
  for (const fs::path& f : {ex / "agent.py", ex / "tools/t.py"}) {
    ASSERT_EQ(chmod(f.c_str(), 0664), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(co.c_str(), &st), 0);
  const gid_t g = st.st_gid;  // the checkout's group, made the caller's private one below

  // The first trust has no private group, and the second has one that is not the checkout's group.
  // Both must refuse and name co, the topmost offending level.
  for (const WriteTrust& shared : {WriteTrust(getuid()), WriteTrust(getuid(), g + 1)}) {
    int fd = -1;
    EXPECT_EQ(demoUntrustedPath(ex.string(), &fd, shared),
              co.string() + " is writable by group or others");
    EXPECT_EQ(fd, -1);
  }

  const WriteTrust mine(getuid(), g);
  int fd = -1;
  ASSERT_EQ(demoUntrustedPath(ex.string(), &fd, mine), "");
  // The example takes ownership of the descriptor that was vetted.
  DemoExample example(ex.string(), fd, mine);

  // A platform on which the agent does not exist until it is deployed.
  httplib::Server server;
  // Atomic because the server thread sets it while the handlers read it.
  std::atomic<bool> deployed{false};
  std::string code;
  auto json = [](std::string body) {
    return [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    };
  };
  server.Get("/v1/agents/research-buddy/security/policy",
             [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // The agent answers 404 until the upload arrives, which drives the demo into its deploy branch.
  server.Get("/v1/agents/research-buddy", [&](const httplib::Request&, httplib::Response& res) {
    if (!deployed) {
      res.status = 404;
      return;
    }
    res.set_content(R"({"name":"research-buddy","state":"ready","ready":true})",
                    "application/json");
  });
  server.Post("/v1/agents", [&](const httplib::Request& req, httplib::Response& res) {
    // Keeps the uploaded archive for inspection after the server thread is joined.
    code = req.get_file_value("code").content;
    deployed = true;
    res.set_content(R"({"build_id":"b1"})", "application/json");
  });
  server.Post("/v1/agents/research-buddy/invoke", json(R"({"output":"hi","session_id":"s1"})"));
  server.Post(
      "/v1/agents/research-buddy/sessions/s1/memorize",
      [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  api::Client client("http://127.0.0.1:" + std::to_string(port));
  client.Token = "t";
  std::ostringstream out, err;
  // Default timings are used; the agent becomes ready on the first poll after the upload.
  EXPECT_NO_THROW(runDemoWith(client, {out, err}, example));
  server.stop();
  thread.join();
  EXPECT_NE(out.str().find("not ready yet - deploying research-buddy from " + ex.string()),
            std::string::npos)
      << out.str();

  // Unpacks the uploaded gzip tar. Entry names are relative to the example directory, directories
  // carry a trailing slash, and the group-writable files are still included.
  std::vector<std::string> names;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_memory(a, code.data(), code.size()), ARCHIVE_OK);
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.push_back(archive_entry_pathname(e));
  archive_read_free(a);
  EXPECT_EQ(names, (std::vector<std::string>{"agent.py", "tools/", "tools/t.py"}));
  fs::remove_all(base);
}

// A platform whose policy change never goes live and whose verdict feed never moves.
class DemoWaits : public ::testing::Test {
 protected:
  // The agent always reports latest_revision r1 and the verdict feed always returns v0. Neither
  // wait can ever succeed, so both must give up.
  void SetUp() override {
    auto json = [](std::string body) {
      return [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
      };
    };
    // The effective preset "off" read here is what the restore step must write back.
    server_.Get("/v1/agents/research-buddy/security/policy",
                json(R"({"stored":null,"effective":{"preset":"off"}})"));
    server_.Get("/v1/agents/research-buddy",
                json(R"({"name":"research-buddy","state":"ready","ready":true,"latest_revision":"r1"})"));
    server_.Post("/v1/agents/research-buddy/invoke", json(R"({"output":"hi","session_id":"s1"})"));
    server_.Post("/v1/agents/research-buddy/sessions/s1/memorize",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    server_.Get("/v1/agents/research-buddy/security/verdicts",
                [this](const httplib::Request&, httplib::Response& res) {
                  // Atomic because it is incremented on the server thread.
                  feedReads_++;
                  res.set_content(R"({"verdicts":[{"id":"v0"}]})", "application/json");
                });
    server_.Patch("/v1/agents/research-buddy/security/policy",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    // Records each PATCH body in order: first the policy change, then the restore.
                    patches_.push_back(req.body);
                    res.set_content(R"({"version":1})", "application/json");
                  });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> feedReads_{0};
  std::vector<std::string> patches_;
};

TEST_F(DemoWaits, GivingUpIsNarratedAndThePolicyStillGoesBack) {
  api::Client client("http://127.0.0.1:" + std::to_string(port_));
  client.Token = "t";
  std::ostringstream out;
  // With these timings the waits give up within milliseconds, while the narration still reads
  // 4m0s.
  DemoTimings t{.poll = std::chrono::milliseconds(5),
                .servingWait = std::chrono::milliseconds(30),
                .verdictWait = std::chrono::milliseconds(30)};
  // The agent is already ready, so no deploy happens and the example's path is never used.
  runDemoWith(client, {out, std::cerr}, DemoExample("unused"), t);
  std::string s = out.str();
  EXPECT_NE(s.find("waiting up to 4m0s for the agent to answer on the new one.\n"
                   "gave up after 4m0s: research-buddy is still serving r1. The policy is stored "
                   "and takes effect when the roll finishes.\n"
                   "stopping the guardrails steps here; the policy is put back below.\n"
                   "\n=== Putting research-buddy back exactly as it was found ===\n"
                   "restored: preset off - what an agent with no policy of its own runs.\n"),
            std::string::npos)
      << s;
  // Giving up skips the remaining guardrail steps, yet the demo still reaches its end.
  EXPECT_EQ(s.find("Step 8/8"), std::string::npos);
  EXPECT_NE(s.find("=== Demo complete ==="), std::string::npos);
  // The second PATCH puts back the effective preset that was read before the change.
  ASSERT_EQ(patches_.size(), 2u);
  EXPECT_EQ(patches_[1], "{\"preset\":\"off\"}\n");
}

}  // namespace
}  // namespace quorvel::cmd
