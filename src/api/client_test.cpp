// The client against an in-process HTTP server: addresses, credentials, the
// request frame, errors, paging, redirects, keep-alive, time limits and TLS.
#include "api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "portforward/tunnel.h"

namespace quorvel::api {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// What the server saw of one request.
struct Seen {
  std::string method, target, body;
  std::multimap<std::string, std::string> headers;
  int remotePort = 0;
  std::multimap<std::string, httplib::MultipartFormData> files;
  bool has(const std::string& h) const { return headers.count(h) != 0; }
  std::string header(const std::string& h) const {
    auto it = headers.find(h);
    return it == headers.end() ? "" : it->second;
  }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

/// A server on 127.0.0.1, an ephemeral port, answering every request with `handler`.
class TestServer {
 public:
  explicit TestServer(Handler h, httplib::Server* custom = nullptr)
      : own_(custom == nullptr ? std::make_unique<httplib::Server>() : nullptr),
        srv_(custom != nullptr ? custom : own_.get()),
        handler_(std::move(h)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mu_);
        Seen s{req.method, req.target, req.body, {}, req.remote_port, {}};
        for (const auto& [k, v] : req.headers) {
          if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
            s.headers.emplace(k, v);
          }
        }
        for (const auto& [k, v] : req.files) s.files.emplace(k, v);
        seen_.push_back(std::move(s));
      }
      handler_(req, res);
    };
    srv_->Get(".*", route);
    srv_->Post(".*", route);
    srv_->Put(".*", route);
    srv_->Patch(".*", route);
    srv_->Delete(".*", route);
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    srv_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string base(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::Server> own_;
  httplib::Server* srv_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

Handler answer(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type.c_str());
  };
}

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

fs::path fixturesBin() {
  return fs::path(QUORVEL_FIXTURES) / "bin";
}

/// A clean environment for one test: a fresh config directory, the fake
/// kubectl first on PATH, none of the program's variables set; all restored after.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quorvel-api-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    for (const char* v :
         {"VYR_API", "VYR_TOKEN", "VYR_USER", "VYR_PASSWORD", "VYR_SERVERLESS_API",
          "FAKE_KUBECTL_SECRET", "FAKE_KUBECTL_MODE", "FAKE_KUBECTL_TARGET", "FAKE_KUBECTL_LOG",
          "FAKE_KUBECTL_PIDFILE", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "HTTP_PROXY",
          "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unset(v);
    }
    set("XDG_CONFIG_HOME", (dir_ / "config").string());
    set("PATH", fixturesBin().string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    fs::remove_all(dir_);
  }
  void set(const std::string& k, const std::string& v) {
    save(k);
    setenv(k.c_str(), v.c_str(), 1);
  }
  void unset(const std::string& k) {
    save(k);
    unsetenv(k.c_str());
  }
  fs::path dir_;

 private:
  void save(const std::string& k) {
    const char* v = getenv(k.c_str());
    saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  static inline int counter_ = 0;
};

// ---- Address chain ----------------------------------------------------------------

using Address = EnvTest;

TEST_F(Address, ChainTrimsAndFallsThrough) {
  EXPECT_EQ(errorOf([] { resolveAPIBase("", processEnv()); }),
            "no API address: pass --api <url>, set VYR_API, or save one with: quorvel config "
            "set-api https://api.<your-platform-domain>");
  set("VYR_API", "  http://env.example///  ");
  EXPECT_EQ(resolveAPIBase("   ", processEnv()), "http://env.example///");
  EXPECT_EQ(New("   ", processEnv(), std::cerr)->BaseURL, "http://env.example");
  EXPECT_EQ(New(" http://flag/ ", processEnv(), std::cerr)->BaseURL, "http://flag");
  // Only the exact keyword tunnels; another case is an address.
  EXPECT_EQ(New("Port-Forward", processEnv(), std::cerr)->BaseURL, "Port-Forward");
  EXPECT_THAT(errorOf([] { New("Port-Forward", processEnv(), std::cerr)->GetJSON("/x"); }),
              StartsWith("Get \"Port-Forward/x\": unsupported protocol scheme"));
}

TEST_F(Address, ServiceClientUsesItsVariableThenTheMainChain) {
  set("VYR_API", "http://main/");
  EXPECT_EQ(NewService(ServerlessAPI, processEnv(), std::cerr)->BaseURL, "http://main");
  set("VYR_SERVERLESS_API", " http://svc// ");
  EXPECT_EQ(NewService(ServerlessAPI, processEnv(), std::cerr)->BaseURL, "http://svc");
  EXPECT_EQ(NewService(PubsubAPI, processEnv(), std::cerr)->BaseURL, "http://main");
  EXPECT_TRUE(NewService(PubsubAPI, processEnv(), std::cerr)->Project.empty());
}

TEST_F(Address, ServiceTunnelFailureNamesTheServiceAndItsVariable) {
  set("VYR_API", "port-forward");
  set("FAKE_KUBECTL_MODE", "exit");
  set("FAKE_KUBECTL_LOG", (dir_ / "log").string());
  EXPECT_EQ(errorOf([] { NewService(ServerlessAPI, processEnv(), std::cerr); }),
            "port-forward failed (set VYR_SERVERLESS_API to a URL instead, or unset it to use the "
            "public API): port-forward to svc/serverless-api never became ready: kubectl exited "
            "with status 1");
  std::ifstream log(dir_ / "log");
  std::string line;
  std::getline(log, line);
  EXPECT_THAT(line, ::testing::MatchesRegex("port-forward svc/serverless-api -n vyr-system "
                                            "[0-9]+:8080"));
}

TEST_F(Address, TunnelledClientReachesTheServiceAndAnInterruptExits130) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string pidFile = (dir_ / "pid").string();
  EXPECT_EXIT(
      {
        // As in the program, no thread may run with the signals unblocked
        // once the watcher is there, so the server's thread starts masked.
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGINT);
        sigaddset(&mask, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
        TestServer srv(answer(200, R"({"version":"9.9"})"));
        set("FAKE_KUBECTL_MODE", "listen");
        set("FAKE_KUBECTL_TARGET", "127.0.0.1:" + std::to_string(srv.port()));
        set("FAKE_KUBECTL_PIDFILE", pidFile);
        set("VYR_TOKEN", "t");
        auto c = New("port-forward", processEnv(), std::cerr);
        std::string version;
        try {
          version = c->ServerVersion();
        } catch (const Error& e) {
          std::cerr << e.message() << "\n";
        }
        if (c->BaseURL != "http://localhost:" + std::to_string(c->pf->LocalPort) ||
            version != "9.9") {
          c->Close();
          _exit(2);
        }
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        _exit(4);
      },
      ::testing::ExitedWithCode(130),
      "forwarding localhost:[0-9]+ -> workload-api in vyr-system, port 8080");
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0);  // the watcher killed and reaped the tunnel
}

// ---- Credentials --------------------------------------------------------------------

class Credentials : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    srv_ =
        std::make_unique<TestServer>([this](const httplib::Request& req, httplib::Response& res) {
          if (req.path == "/v1/auth/login") {
            if (req.body == R"({"email":"u@x","password":"right"})") {
              res.set_content(R"({"token":"tok-login","must_change_password":)" +
                                  std::string(mustChange_ ? "true" : "false") + "}",
                              "application/json");
            } else {
              res.status = 401;
              res.set_content(R"({"error":"bad credentials"})", "application/json");
            }
          }
        });
    c_ = std::make_unique<Client>(srv_->base(), processEnv());
  }
  std::unique_ptr<TestServer> srv_;
  std::unique_ptr<Client> c_;
  bool mustChange_ = false;
};

TEST_F(Credentials, ExplicitTokenWinsOverCache) {
  WriteCachedToken(processEnv(), "tok-cached");
  set("VYR_TOKEN", "  tok-env \n");
  c_->resolveCredential(std::cerr);
  EXPECT_EQ(c_->Token, "tok-env");
  EXPECT_EQ(c_->TokenSource(), "$VYR_TOKEN");
}

TEST_F(Credentials, CachedTokenNamesItsFile) {
  WriteCachedToken(processEnv(), "tok-cached");
  EXPECT_EQ(tokenCachePath(processEnv()), (dir_ / "config/orvane-ai/token").string());
  c_->resolveCredential(std::cerr);
  EXPECT_EQ(c_->Token, "tok-cached");
  EXPECT_EQ(c_->TokenSource(), "cached login (" + tokenCachePath(processEnv()) + ")");
  ClearCachedToken(processEnv());
  ClearCachedToken(processEnv());  // a missing file is no error
  EXPECT_EQ(readCachedToken(processEnv()), "");
}

TEST_F(Credentials, ExpiredCacheFallsToSignInWithExactBody) {
  WriteCachedToken(processEnv(), "h.e30.s");  // payload {}: no exp, so expired
  set("VYR_USER", "u@x");
  set("VYR_PASSWORD", "right");
  c_->Project = "p";
  c_->resolveCredential(std::cerr);
  EXPECT_EQ(c_->Token, "tok-login");
  EXPECT_EQ(c_->TokenSource(), "$VYR_USER/$VYR_PASSWORD");
  auto seen = srv_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/auth/login");  // no project parameter
  EXPECT_EQ(seen[0].body, R"({"email":"u@x","password":"right"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].has("Authorization"));
  EXPECT_EQ(readCachedToken(processEnv()), "h.e30.s");  // not cached
}

TEST_F(Credentials, MustChangePasswordTokenStillCounts) {
  mustChange_ = true;
  set("VYR_USER", "u@x");
  set("VYR_PASSWORD", "right");
  c_->resolveCredential(std::cerr);
  EXPECT_EQ(c_->Token, "tok-login");
  try {
    c_->Login("u@x", "right");
    ADD_FAILURE();
  } catch (const MustChangePasswordError& e) {
    EXPECT_EQ(e.token, "tok-login");
    EXPECT_EQ(e.message(), kErrMustChangePassword);
  }
}

TEST_F(Credentials, WrongPasswordFallsToAutomationTokenThenNone) {
  set("VYR_USER", "u@x");
  set("VYR_PASSWORD", "wrong");
  set("FAKE_KUBECTL_SECRET", " IHRvay1hdXRvIAo= \n");  // base64 of " tok-auto \n"
  c_->resolveCredential(std::cerr);
  EXPECT_EQ(c_->Token, "tok-auto");
  EXPECT_EQ(c_->TokenSource(), "automation token from secret/vyr-automation-token");

  unset("FAKE_KUBECTL_SECRET");
  Client none(srv_->base(), processEnv());
  none.resolveCredential(std::cerr);
  EXPECT_EQ(none.Token, "");
  EXPECT_EQ(none.TokenSource(), "none");

  set("FAKE_KUBECTL_SECRET", "not base64!");
  EXPECT_EQ(readAutomationToken(processEnv(), std::cerr), "");
  set("PATH", "/nonexistent");
  EXPECT_EQ(readAutomationToken(processEnv(), std::cerr), "");
}

TEST_F(Credentials, AutomationTokenReadIsLimitedTo15Seconds) {
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin/kubectl")
      << "#!/bin/sh\necho $$ > " << (dir_ / "pid").string() << "\nexec sleep 60\n";
  fs::permissions(dir_ / "bin/kubectl", fs::perms::owner_all);
  set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(readAutomationToken(processEnv(), std::cerr), "");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(20));
  pid_t pid = 0;
  std::ifstream(dir_ / "pid") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0);  // killed and reaped
}

TEST_F(Credentials, LoginAnswers) {
  TestServer s201(answer(201, R"({"token":"t"})"));
  Client c201(s201.base(), processEnv());
  EXPECT_EQ(errorOf([&] { c201.Login("a", "b"); }), R"(workload-api returned 201: {"token":"t"})");

  TestServer empty(answer(200, R"({"token":""})"));
  Client ce(empty.base(), processEnv());
  EXPECT_EQ(errorOf([&] { ce.Login("a", "b"); }), "unexpected login response from workload-api");

  TestServer big(answer(500, std::string(3 << 20, 'x')));
  Client cb(big.base(), processEnv());
  try {
    cb.Login("a", "b");
    ADD_FAILURE();
  } catch (const APIError& e) {
    EXPECT_EQ(e.StatusCode, 500);
    EXPECT_EQ(e.Body.size(), 1u << 20);  // read at most 1 MiB
  }
}

// ---- Request frame and errors ---------------------------------------------------------

TEST(Request, ErrorMessagesCarryTheCredentialHint) {
  TestServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/403") {
      res.status = 403;
      res.set_content("{\"error\":\"denied\"}\n", "application/json");
    } else if (req.path == "/401") {
      res.status = 401;
    } else {
      res.status = 500;
    }
  });
  Client c(srv.base(), processEnv());
  c.Token = "t";
  c.tokenSource = "$VYR_TOKEN";
  const std::string hint403 =
      " [quorvel credential: $VYR_TOKEN; run `quorvel login` or set $VYR_TOKEN]";
  try {
    c.GetJSON("/403");
    ADD_FAILURE();
  } catch (const APIError& e) {
    EXPECT_EQ(e.StatusCode, 403);
    EXPECT_EQ(e.Body, "{\"error\":\"denied\"}\n" + hint403);
    EXPECT_EQ(e.message(), "workload-api returned 403: {\"error\":\"denied\"}\n" + hint403);
  }
  c.tokenSource = "";
  EXPECT_THAT(errorOf([&] { c.GetJSON("/401"); }), HasSubstr("[quorvel credential: unknown;"));
  c.Token = "";
  EXPECT_EQ(errorOf([&] { c.GetJSON("/401"); }),
            "workload-api returned 401: [quorvel credential: none; run `quorvel login` or set "
            "$VYR_TOKEN]");
  EXPECT_EQ(errorOf([&] { c.GetJSON("/500"); }), "workload-api returned 500: ");

  // Wrapped, the APIError stays findable.
  try {
    try {
      c.GetJSON("/500");
    } catch (const Error& e) {
      throw wrapError("outer: ", e);
    }
  } catch (const Error& e) {
    ASSERT_NE(findError<APIError>(e), nullptr);
    EXPECT_EQ(findError<APIError>(e)->StatusCode, 500);
  }
}

TEST(Request, HeadersProjectAndBodies) {
  TestServer srv(answer(200, "{\"ok\":true} trailing"));
  Client c(srv.base() + "//", processEnv());
  c.Token = "tok";
  c.Project = "my proj";
  EXPECT_EQ(c.GetJSON("/v1/agents").bytes, "{\"ok\":true}");
  c.GetJSON("/v1/agents?project=x");
  c.GetJSON("/v1/agents?b=2&a=1&project=");
  json::Value big = json::RecordBuilder().always("data", std::string(4000, 'a')).build();
  c.PostJSON("/v1/p", big);
  c.PostJSON("/v1/empty");
  c.PutJSON("/v1/put", json::RecordBuilder().always("a", "<&>").build());
  c.Delete("/v1/del");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].target, "/v1/agents?project=my+proj");
  EXPECT_EQ(seen[1].target, "/v1/agents?project=x");
  EXPECT_EQ(seen[2].target, "/v1/agents?a=1&b=2&project=my+proj");
  EXPECT_EQ(seen[3].body, json::writeCompact(big) + "\n");
  EXPECT_EQ(seen[4].method, "POST");
  EXPECT_EQ(seen[4].body, "");
  EXPECT_EQ(seen[4].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[5].method, "PUT");
  EXPECT_EQ(seen[5].body, "{\"a\":\"\\u003c\\u0026\\u003e\"}\n");
  EXPECT_EQ(seen[6].method, "DELETE");
  EXPECT_FALSE(seen[6].has("Content-Type"));
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("Authorization"), "Bearer tok");
    for (const auto& [k, v] : s.headers) {
      EXPECT_TRUE(k == "Authorization" || k == "Content-Type" || k == "Host" || k == "Accept" ||
                  k == "Content-Length")
          << "unexpected header " << k << ": " << v;
    }
    if (s.has("Accept")) {
      EXPECT_EQ(s.header("Accept"), "*/*");
    }
  }
}

TEST(Request, EmptyAnswersAndDeletes) {
  TestServer srv(answer(204, "", ""));
  Client c(srv.base(), processEnv());
  EXPECT_EQ(errorOf([&] { c.DeleteJSON("/v1/x"); }), "EOF");
  EXPECT_NO_THROW(c.Delete("/v1/x"));
  EXPECT_NO_THROW(c.DeleteAgent("a"));
}

TEST(Request, NamesThatCannotBeASegmentAreRefusedBeforeAnyRequest) {
  TestServer srv(answer(200, "{}"));
  Client c(srv.base(), processEnv());
  EXPECT_EQ(errorOf([&] { c.GetAgent(".."); }),
            "invalid name \"..\": \".\" and \"..\" cannot address a resource");
  EXPECT_THROW(c.ServerlessGet("p", "."), Error);
  EXPECT_THROW(c.Memorize("a", ".."), Error);
  EXPECT_THROW(c.SubscriptionPull("..", "t", "s", {}), Error);
  EXPECT_EQ(errorOf([&] { c.DeleteAgent(""); }),
            "invalid name \"\": an empty name cannot address a resource");
  EXPECT_THROW(c.Memorize("a", ""), Error);
  EXPECT_THROW(c.TopicGet("p", ""), Error);
  EXPECT_THROW(c.SubscriptionPull("p", "t", "", {}), Error);
  EXPECT_TRUE(srv.seen().empty());
}

TEST(Request, AnyBodySurvives) {
  std::string binary(10 << 20, '\0');
  for (size_t i = 0; i < binary.size(); i++) binary[i] = static_cast<char>(i * 131 % 256);
  TestServer srv([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/bin") {
      res.set_content(binary, "application/octet-stream");
    } else {
      res.set_content("{\"name\":\"bad\xff\xfe name\",\"state\":\"x\xc3\"}", "application/json");
    }
  });
  Client c(srv.base(), processEnv());
  EXPECT_EQ(c.GetBytes("/bin"), binary);
  std::ostringstream streamed;
  EXPECT_EQ(c.GetBytes("/bin", streamed), binary.size());
  EXPECT_EQ(streamed.str(), binary);
  EXPECT_EQ(c.GetAgent("a").name, "bad\xef\xbf\xbd\xef\xbf\xbd name");
  EXPECT_NE(errorOf([&] { c.GetJSON("/bin"); }), "(no error)");
}

TEST(Request, StreamedBytesCutShortAreAnError) {
  // Announces more than it sends, then closes: the copy is not a whole body.
  TestServer srv([](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/zip",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write("partial", 7);
                               return true;
                             });
  });
  Client c(srv.base(), processEnv());
  std::ostringstream out;
  EXPECT_THROW(c.GetBytes("/zip", out), Error);
  std::ostringstream errOut;
  TestServer failing(answer(500, "boom"));
  Client f(failing.base(), processEnv());
  EXPECT_EQ(errorOf([&] { f.GetBytes("/zip", errOut); }), "workload-api returned 500: boom");
  EXPECT_EQ(errOut.str(), "");
}

TEST(Request, TransportErrorsNameMethodAndURL) {
  Client c("http://127.0.0.1:1", processEnv());
  EXPECT_THAT(errorOf([&] { c.GetJSON("/v1/agents"); }),
              StartsWith("Get \"http://127.0.0.1:1/v1/agents\": "));
  EXPECT_THAT(errorOf([&] { c.PostJSON("/v1/x"); }),
              StartsWith("Post \"http://127.0.0.1:1/v1/x\": "));
  Client bare("api.example.com", processEnv());
  EXPECT_EQ(errorOf([&] { bare.GetJSON("/x"); }),
            "Get \"api.example.com/x\": unsupported protocol scheme \"\"");
}

// ---- Paging -----------------------------------------------------------------------------

TEST(Paging, FollowsTokensUntilEmptyOrRepeated) {
  std::map<std::string, std::string> pages = {
      {"/v1/x", R"({"items":[1],"next_page_token":"a"})"},
      {"/v1/x?page_token=a", R"({"items":[2,3],"next_page_token":"b c"})"},
      {"/v1/x?page_token=b+c", R"({"items":[4],"next_page_token":"a"})"},
      {"/v1/null", R"({"items":null})"},
      {"/v1/nokey", R"({"next_page_token":"n"})"},
      {"/v1/nokey?page_token=n", R"({"items":["z"],"next_page_token":7})"},
      {"/v1/notlist", R"({"items":{"a":1}})"},
      {"/v1/array", R"([1,2])"},
      {"/v1/dup", "{\"items\":\"x\",\"items\": [ {\"a\" : 1} ,\n 2 ],\"next_page_token\":5}"},
      {"/v1/dupbad", R"({"items":[1],"items":"x"})"},
      {"/v1/trailing", R"({"items":[1]} and more)"},
  };
  TestServer srv([&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(pages.at(req.target), "application/json");
  });
  Client c(srv.base(), processEnv());
  auto items = c.ListJSON("/v1/x", "items");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3].bytes, "4");
  EXPECT_EQ(srv.seen().size(), 3u);
  auto none = c.ListJSON("/v1/null", "items");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(json::writeCompact(json::Value::rawArray(none)), "[]");
  auto z = c.ListJSON("/v1/nokey", "items");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].bytes, "\"z\"");
  EXPECT_THAT(errorOf([&] { c.ListJSON("/v1/notlist", "items"); }),
              StartsWith("decoding items list: "));
  EXPECT_NE(errorOf([&] { c.ListJSON("/v1/array", "items"); }), "(no error)");
  // A later duplicate member replaces an earlier one; items keep their exact bytes.
  auto dup = c.ListJSON("/v1/dup", "items");
  ASSERT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup[0].bytes, "{\"a\" : 1}");
  EXPECT_EQ(dup[1].bytes, "2");
  EXPECT_THAT(errorOf([&] { c.ListJSON("/v1/dupbad", "items"); }),
              StartsWith("decoding items list: "));
  EXPECT_EQ(c.ListJSON("/v1/trailing", "items").size(), 1u);
}

TEST(Paging, TypedListsOfAgentsAndProjects) {
  std::map<std::string, std::string> pages = {
      {"/v1/agents", R"({"agents":[{"name":"a"}],"next_page_token":"t"})"},
      {"/v1/agents?page_token=t", R"({"agents":{"agents":[{"name":"b"}]},"next_page_token":"t"})"},
      {"/v1/projects", R"([{"id":"1","slug":"s","name":"n"}])"},
  };
  TestServer srv([&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(pages.at(req.target), "application/json");
  });
  Client c(srv.base(), processEnv());
  auto agents = c.ListAgents({});
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[1].name, "b");
  auto projects = c.ListProjects();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].slug, "s");

  TestServer empty(answer(200, R"({"agents":[]})"));
  Client ce(empty.base(), processEnv());
  EXPECT_EQ(json::writeCompact(agentsToValue(ce.ListAgents({}))), "null");
}

// The agent list fetches pages ahead on guessed tokens while earlier ones
// are read; what is listed, and which failures count, must stay those of
// walking one page after another.
TEST(Paging, AgentPagesFetchedAheadKeepTheWalkOrder) {
  auto page = [](const std::string& name, const std::string& token) {
    std::string body = R"({"agents":[{"name":")" + name + R"("}])";
    if (!token.empty()) body += R"(,"next_page_token":")" + token + "\"";
    return body + "}";
  };
  auto names = [](const AgentList& agents) {
    std::string out;
    for (const auto& a : agents) out += a.name + " ";
    return out;
  };
  auto targets = [](TestServer& srv) {
    std::multiset<std::string> out;
    for (const auto& s : srv.seen()) out.insert(s.target);
    return out;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::pair<int, std::string>> pages;  // target -> status, body
    std::string want;   // the names listed, or the start of the error
    bool fails;
    std::multiset<std::string> requests;  // empty: not checked (pages asked for ahead)
  };
  std::map<std::string, std::pair<int, std::string>> chain;
  std::string wantChain;
  std::multiset<std::string> chainRequests;
  for (int i = 0; i < 10; i++) {
    std::string target = i == 0 ? "/v1/agents" : "/v1/agents?page_token=p" + std::to_string(i);
    chain[target] = {200, page("a" + std::to_string(i), i < 9 ? "p" + std::to_string(i + 1) : "")};
    wantChain += "a" + std::to_string(i) + " ";
    chainRequests.insert(target);
  }
  Case cases[] = {
      {"a chain longer than the pages in flight", chain, wantChain, false, chainRequests},
      {"a token met again ends the walk without asking for it twice",
       {{"/v1/agents", {200, page("a", "t1")}},
        {"/v1/agents?page_token=t1", {200, page("b", "t2")}},
        {"/v1/agents?page_token=t2", {200, page("c", "t1")}}},
       "a b c ",
       false,
       {"/v1/agents", "/v1/agents?page_token=t1", "/v1/agents?page_token=t2"}},
      // The first token member is the guess, the later one the read's: the
      // page fetched on the guess, failing here, is dropped.
      {"a wrong guess is dropped with its failure",
       {{"/v1/agents",
         {200, R"({"next_page_token":"a","agents":[{"name":"x"}],"next_page_token":"b","z":1})"}},
        {"/v1/agents?page_token=a", {500, "not this one"}},
        {"/v1/agents?page_token=b", {200, page("y", "")}}},
       "x y ",
       false,
       {"/v1/agents", "/v1/agents?page_token=a", "/v1/agents?page_token=b"}},
      {"a failed page fetched ahead counts once the walk reaches it",
       {{"/v1/agents", {200, page("a", "t1")}},
        {"/v1/agents?page_token=t1", {200, page("b", "t2")}},
        {"/v1/agents?page_token=t2", {502, "bad gateway"}}},
       "workload-api returned 502: bad gateway",
       true,
       {"/v1/agents", "/v1/agents?page_token=t1", "/v1/agents?page_token=t2"}},
      {"a page that is not JSON fails the walk though later pages were read",
       {{"/v1/agents", {200, R"({"agents":[{"name":"a"},],"next_page_token":"t1"})"}},
        {"/v1/agents?page_token=t1", {200, page("b", "t2")}},
        {"/v1/agents?page_token=t2", {200, page("c", "")}}},
       "invalid character",
       true,
       {}},
  };
  for (const auto& c : cases) {
    TestServer srv([&](const httplib::Request& req, httplib::Response& res) {
      auto it = c.pages.find(req.target);
      if (it == c.pages.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    Client client(srv.base(), processEnv());
    std::string got;
    try {
      got = names(client.ListAgents());
    } catch (const std::exception& e) {
      got = e.what();
      EXPECT_TRUE(c.fails) << c.name << ": " << got;
    }
    if (c.fails) {
      EXPECT_THAT(got, HasSubstr(c.want)) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    if (!c.requests.empty()) {
      EXPECT_EQ(targets(srv), c.requests) << c.name;
    }
  }
}

// ---- Typed calls ----------------------------------------------------------------------------

TEST(Typed, AgentCallsSendTheirPathsAndBodies) {
  TestServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/agents" && req.method == "POST") {
      res.set_content(R"({"agent":"my agent","build_id":"b1"})", "application/json");
    } else if (req.target == "/v1/agents/my%20agent/invoke") {
      res.set_content(R"({"session_id":"s","output":"hello"})", "application/json");
    } else if (req.target == "/v1/agents/a%2Fb/sessions/s%201/memorize") {
      res.set_content("  remembered \n", "text/plain");
    } else if (req.target == "/v1/agents/x/logs") {
      res.set_content("line1\nline2", "text/plain");
    } else if (req.target == "/v1/agents/x/logs/history") {
      res.set_content(R"({"agent":"x","lines":[{"ts":"t","message":"m"}],"count":1})",
                      "application/json");
    } else {
      res.set_content("{}", "application/json");
    }
  });
  Client c(srv.base(), processEnv());
  std::istringstream archive(std::string("\x1f\x8b\0bytes", 8));
  auto acc = c.DeployAgent("my agent", "langgraph", "", archive);
  EXPECT_EQ(acc.build_id, "b1");
  std::istringstream archive2("zz");
  c.DeployAgent("fn", "function", "python3.12", archive2);
  EXPECT_EQ(c.Invoke("my agent", "", "hi", false).output, "hello");
  EXPECT_EQ(c.Memorize("a/b", "s 1"), "remembered");
  c.SetSecrets("x", {{"B", "2"}, {"A", "1"}});
  EXPECT_EQ(c.Logs("x"), "line1\nline2");
  EXPECT_EQ(c.LogHistory("x").lines.at(0).message, "m");
  c.SubscriptionPull("p", "t", "s", PullRequest{});
  c.TopicPublish("p", "t/1", {});
  c.SubscriptionAck("p", "t", "s", {"a1"});

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 10u);
  // Deploy: the form's fields; runtime only when given.
  EXPECT_THAT(seen[0].header("Content-Type"), StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(seen[0].files.count("code"), 1u);
  auto code = seen[0].files.find("code")->second;
  EXPECT_EQ(code.filename, "my agent.tar.gz");
  EXPECT_EQ(code.content_type, "application/octet-stream");
  EXPECT_EQ(code.content, std::string("\x1f\x8b\0bytes", 8));
  EXPECT_EQ(seen[0].files.find("name")->second.content, "my agent");
  EXPECT_EQ(seen[0].files.find("framework")->second.content, "langgraph");
  EXPECT_EQ(seen[0].files.count("runtime"), 0u);
  EXPECT_EQ(seen[1].files.find("runtime")->second.content, "python3.12");

  EXPECT_EQ(seen[2].body, "{\"message\":\"hi\"}\n");
  EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "");
  EXPECT_FALSE(seen[3].has("Content-Type"));
  EXPECT_EQ(seen[4].method, "PATCH");
  EXPECT_EQ(seen[4].target, "/v1/agents/x/secrets");
  EXPECT_EQ(seen[4].body, "{\"set\":{\"A\":\"1\",\"B\":\"2\"}}\n");
  EXPECT_EQ(seen[7].target, "/v1/projects/p/topics/t/subscriptions/s:pull");
  EXPECT_EQ(seen[7].body, "{}\n");
  EXPECT_EQ(seen[8].target, "/v1/projects/p/topics/t%2F1:publish");
  EXPECT_EQ(seen[8].body, "{\"messages\":[]}\n");
  EXPECT_EQ(seen[9].target, "/v1/projects/p/topics/t/subscriptions/s:acknowledge");
  EXPECT_EQ(seen[9].body, "{\"ack_ids\":[\"a1\"]}\n");
}

TEST(Typed, DeployDecodingErrorIsWrapped) {
  TestServer srv(answer(202, "not json"));
  Client c(srv.base(), processEnv());
  std::istringstream archive("x");
  EXPECT_THAT(errorOf([&] { c.DeployAgent("a", "f", "", archive); }),
              StartsWith("decoding deploy response: "));
}

TEST(Typed, IdentityAndVersion) {
  TestServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/auth/me") {
      res.set_content(R"({"email":"e@x","role":"admin","must_change_password":true})",
                      "application/json");
    } else if (req.path == "/healthz") {
      res.set_content(R"({"version":""})", "application/json");
    }
  });
  Client c(srv.base(), processEnv());
  Identity id = c.Whoami();
  EXPECT_EQ(id.email, "e@x");
  EXPECT_EQ(id.role, "admin");
  EXPECT_TRUE(id.must_change_password);
  EXPECT_EQ(errorOf([&] { c.ServerVersion(); }),
            "the server did not report a version (build predates version stamping)");
}

// ---- Transport behaviour ----------------------------------------------------------------

TEST(Transport, AuthorizationDoesNotFollowARedirectToAnotherHost) {
  TestServer other(answer(200, "{}"));
  TestServer first([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/away") {
      res.set_redirect(other.base() + "/landed", 302);
    } else if (req.path == "/here") {
      res.set_redirect("/landed", 302);
    } else {
      res.set_content("{}", "application/json");
    }
  });
  Client c(first.base(), processEnv());
  c.Token = "secret";
  c.GetJSON("/away");
  c.GetJSON("/here");
  auto far = other.seen();
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].target, "/landed");
  EXPECT_FALSE(far[0].has("Authorization"));
  auto near = first.seen();
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[2].header("Authorization"), "Bearer secret");
}

/// A server whose /go?code=C&to=T answers C with Location T; any other path answers {}.
Handler redirector() {
  return [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/go") {
      res.status = std::stoi(req.get_param_value("code"));
      res.set_header("Location", req.get_param_value("to"));
      res.set_content("moved", "text/plain");
    } else {
      res.set_content("{}", "application/json");
    }
  };
}

std::string goPath(int code, const std::string& to) {
  return "/go?code=" + std::to_string(code) + "&to=" + queryEscape(to);
}

// The body and the credential of a request were meant for its own address: a
// redirect that would send the body elsewhere fails naming it, while bodyless
// requests and body-dropping redirects go on as curl sends them.
TEST(Transport, RedirectsSendABodyOnlyToItsOwnAddress) {
  TestServer other(answer(200, "{}"));
  TestServer first(redirector());
  const std::string away = other.base() + "/landed";
  const json::Value body = json::RecordBuilder().always("password", "pw").build();
  using Call = std::function<void(Client&, const std::string&)>;
  Call post = [&](Client& c, const std::string& p) { c.PostJSON(p, body); };
  Call put = [&](Client& c, const std::string& p) { c.PutJSON(p, body); };
  Call del = [](Client& c, const std::string& p) { c.Delete(p); };
  struct Case {
    const char* name;
    Call call;
    std::string method, path;
    std::string error;                   // the message after `<Method> "<url>": `; empty: no error
    std::string landedOn{}, landedMethod{};  // "other" or "first" and the method that arrived there
    bool landedWithBody = false;
  } cases[] = {
      {"POST 307 to another port", post, "Post", goPath(307, away),
       "redirect (307) to \"" + away +
           "\" refused: the request body would go to another scheme, "
           "host or port"},
      {"POST 308 to another port", post, "Post", goPath(308, away),
       "redirect (308) to \"" + away +
           "\" refused: the request body would go to another scheme, "
           "host or port"},
      {"PUT 307 to another port", put, "Put", goPath(307, away),
       "redirect (307) to \"" + away +
           "\" refused: the request body would go to another scheme, "
           "host or port"},
      {"POST 307 on its own address, then 307 away", post, "Post", goPath(307, goPath(307, away)),
       "redirect (307) to \"" + away +
           "\" refused: the request body would go to another scheme, "
           "host or port"},
      {"POST 307 on its own address", post, "Post", goPath(307, "/landed"), "", "first", "POST",
       true},
      {"POST 303 to another port drops the body", post, "Post", goPath(303, away), "", "other",
       "GET"},
      {"DELETE 307 to another port", del, "Delete", goPath(307, away), "", "other", "DELETE"},
  };
  for (const auto& c : cases) {
    size_t firstBefore = first.seen().size(), otherBefore = other.seen().size();
    Client client(first.base(), processEnv());
    client.Token = "secret";
    std::string err = errorOf([&] { c.call(client, c.path); });
    if (!c.error.empty()) {
      EXPECT_EQ(err, c.method + " \"" + first.base() + c.path + "\": " + c.error) << c.name;
      EXPECT_EQ(other.seen().size(), otherBefore) << c.name;
      continue;
    }
    EXPECT_EQ(err, "(no error)") << c.name;
    TestServer& landed = c.landedOn == "other" ? other : first;
    auto seen = landed.seen();
    ASSERT_GT(seen.size(), c.landedOn == "other" ? otherBefore : firstBefore + 1) << c.name;
    const Seen& last = seen.back();
    EXPECT_EQ(last.target, "/landed") << c.name;
    EXPECT_EQ(last.method, c.landedMethod) << c.name;
    EXPECT_EQ(!last.body.empty(), c.landedWithBody) << c.name;
    // Authorization goes only to the address the request was made for.
    EXPECT_EQ(last.has("Authorization"), c.landedOn == "first") << c.name;
  }

  // A multipart upload is a body too.
  TestServer uploads([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.base() + "/v1/agents");
  });
  Client c(uploads.base(), processEnv());
  std::istringstream archive("zz");
  size_t otherBefore = other.seen().size();
  EXPECT_EQ(errorOf([&] { c.DeployAgent("fn", "function", "", archive); }),
            "Post \"" + uploads.base() + "/v1/agents\": redirect (307) to \"" + other.base() +
                "/v1/agents\" refused: the request body would go to another scheme, host or port");
  EXPECT_EQ(other.seen().size(), otherBefore);
}

TEST(Transport, RedirectsAreFollowedUpToTenAndTheirBodiesDropped) {
  TestServer srv([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/hop/", 0) == 0) {
      int left = std::stoi(req.path.substr(5));
      res.status = 302;
      res.set_header("Location",
                     left == 0 ? "/v1/agents/b/logs" : "/hop/" + std::to_string(left - 1));
      res.set_content("moved\n", "text/plain");
    } else {
      res.set_content("line\n", "text/plain");
    }
  });
  Client c(srv.base(), processEnv());
  EXPECT_EQ(c.GetBytes("/hop/9"), "line\n");  // ten redirects
  EXPECT_EQ(errorOf([&] { c.GetBytes("/hop/10"); }),
            "Get \"" + srv.base() + "/hop/10\": Maximum (10) redirects followed");
  std::ostringstream out;
  c.HTTP.send(HttpRequest{.url = srv.base() + "/hop/0"}, &out);
  EXPECT_EQ(out.str(), "line\n");
}

TEST(Transport, RequestsReuseOneConnection) {
  TestServer srv(answer(200, R"({"items":[1],"next_page_token":""})"));
  Client c(srv.base(), processEnv());
  for (int i = 0; i < 5; i++) c.GetJSON("/v1/x");
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) EXPECT_EQ(s.remotePort, seen[0].remotePort);
}

Handler slowStream(std::chrono::milliseconds total) {
  return [total](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/v1/agents/a/logs") {
      res.set_content("{}", "application/json");
      return;
    }
    auto step = total / 6;
    auto n = std::make_shared<int>(0);
    res.set_chunked_content_provider("text/plain", [step, n](size_t, httplib::DataSink& sink) {
      if (*n == 6) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(step);
      std::string line = "line " + std::to_string((*n)++) + "\n";
      sink.write(line.data(), line.size());
      return true;
    });
  };
}

TEST(Transport, FollowedLogsOutliveTheLimitButPlainLogsDoNot) {
  TestServer srv(slowStream(std::chrono::milliseconds(3000)));
  Client c(srv.base(), processEnv(), std::chrono::milliseconds(1000));
  std::ostringstream out;
  c.StreamLogs("a", true, out);
  EXPECT_EQ(out.str(), "line 0\nline 1\nline 2\nline 3\nline 4\nline 5\n");
  EXPECT_EQ(c.HTTP.timeout, std::chrono::milliseconds(1000));  // put back
  EXPECT_THAT(errorOf([&] { c.Logs("a"); }), HasSubstr("timed out"));
  std::ostringstream cut;
  EXPECT_THAT(errorOf([&] { c.StreamLogs("a", false, cut); }), HasSubstr("timed out"));
}

TEST(Transport, CallerDeadlineShortensTheLimit) {
  TestServer srv(slowStream(std::chrono::milliseconds(1200)));
  Client c(srv.base(), processEnv());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THAT(errorOf([&] { c.Logs("a", Context::withTimeout(std::chrono::milliseconds(300))); }),
              StartsWith("Get \""));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(errorOf([&] {
              c.GetJSON("/x", Context{std::chrono::steady_clock::now() - std::chrono::seconds(1)});
            }),
            "Get \"" + srv.base() + "/x\": context deadline exceeded");
}

TEST(Transport, StreamErrorsAreCollectedNotStreamed) {
  TestServer srv(answer(404, "{\"error\":\"no agent\"}"));
  Client c(srv.base(), processEnv());
  std::ostringstream out;
  EXPECT_EQ(errorOf([&] { c.StreamLogs("a", true, out); }),
            "workload-api returned 404: {\"error\":\"no agent\"}");
  EXPECT_EQ(out.str(), "");
}

class TLS : public EnvTest {};

TEST_F(TLS, SelfSignedServerIsRefusedUnlessItsCertificateIsTrusted) {
  std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  httplib::SSLServer ssl(cert.c_str(), key.c_str());
  ASSERT_TRUE(ssl.is_valid());
  TestServer srv(answer(200, R"({"ok":1})"), &ssl);

  Client refused(srv.base("https"), processEnv());
  EXPECT_THAT(errorOf([&] { refused.GetJSON("/x"); }), HasSubstr("certificate"));

  set("SSL_CERT_FILE", cert);
  Client trusted(srv.base("https"), processEnv());
  EXPECT_EQ(trusted.GetJSON("/x").bytes, R"({"ok":1})");
}

TEST_F(TLS, RedirectsNeverLeaveHttpsForPlainHttp) {
  std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  set("SSL_CERT_FILE", cert);
  httplib::SSLServer ssl1(cert.c_str(), key.c_str()), ssl2(cert.c_str(), key.c_str());
  TestServer first(redirector(), &ssl1);
  TestServer secure(answer(200, "{}"), &ssl2);
  TestServer plain(answer(200, "{}"));

  Client c(first.base("https"), processEnv());
  c.Token = "secret";
  for (const std::string& to : {plain.base() + "/landed", first.base() + "/landed"}) {
    EXPECT_EQ(errorOf([&] { c.GetJSON(goPath(302, to)); }),
              "Get \"" + first.base("https") + goPath(302, to) + "\": redirect (302) to \"" + to +
                  "\" refused: it would leave https for plain http");
  }
  EXPECT_TRUE(plain.seen().empty());
  // Staying on https, a request without a body still goes on, without the credential.
  c.GetJSON(goPath(302, secure.base("https") + "/landed"));
  auto seen = secure.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/landed");
  EXPECT_FALSE(seen[0].has("Authorization"));
}

// Whatever part of a message holds a URL shows its password as ***.
class Passwords : public EnvTest {};

TEST_F(Passwords, NoMessageShowsThePasswordOfAURL) {
  auto noSecret = [](const std::string& msg) {
    EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
    return msg;
  };
  Client closed("http://alice:s3cret@127.0.0.1:1", processEnv());
  EXPECT_THAT(noSecret(errorOf([&] { closed.GetJSON("/v1/agents"); })),
              StartsWith("Get \"http://alice:***@127.0.0.1:1/v1/agents\": "));
  Client ftp("ftp://alice:s3cret@127.0.0.1:1", processEnv());
  EXPECT_EQ(noSecret(errorOf([&] { ftp.GetJSON("/x"); })),
            "Get \"ftp://alice:***@127.0.0.1:1/x\": unsupported protocol scheme \"ftp\"");

  TestServer other(answer(200, "{}"));
  std::string to = "http://bob:s3cret@127.0.0.1:" + std::to_string(other.port()) + "/x";
  TestServer first([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", to);
  });
  Client c(first.base(), processEnv());
  EXPECT_THAT(noSecret(errorOf([&] { c.PostJSON("/login"); })),
              HasSubstr("redirect (307) to \"http://bob:***@127.0.0.1:" +
                        std::to_string(other.port()) + "/x\" refused"));

  // curl names a proxy it cannot use in its own message.
  set("http_proxy", "http://carol:s3cret@[bad");
  Client proxied(first.base(), processEnv());
  EXPECT_THAT(noSecret(errorOf([&] { proxied.GetJSON("/x"); })),
              HasSubstr("'http://carol:***@[bad'"));
}

}  // namespace
}  // namespace quorvel::api
