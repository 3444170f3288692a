// What servers, token sources and kubectl may hand the client that it must
// survive: broken-off error answers, bytes a header cannot carry, NUL bytes,
// endless output.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "api/client.h"

namespace quorvel::api {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// A one-connection-at-a-time TCP server on 127.0.0.1 that reads a request
/// head, writes `reply` as it is and closes: answers no HTTP library would send.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        requests_++;
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        (void)!write(c, reply_.data(), reply_.size());
        close(c);
      }
    });
  }
  ~RawServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(Hostile, ErrorAnswerThatBreaksOffIsStillAnAPIError) {
  struct Case {
    std::string status;
    std::string token;
    std::string message;
  } cases[] = {
      {"502 Bad Gateway", "", "workload-api returned 502: {\"error\":\"upstr"},
      {"403 Forbidden", "t",
       "workload-api returned 403: {\"error\":\"upstr [quorvel credential: $VYR_TOKEN; run "
       "`quorvel login` or set $VYR_TOKEN]"},
  };
  for (const auto& c : cases) {
    RawServer srv("HTTP/1.1 " + c.status + "\r\nContent-Length: 500\r\n\r\n{\"error\":\"upstr");
    Client client(srv.base());
    client.Token = c.token;
    client.tokenSource = "$VYR_TOKEN";
    try {
      client.GetJSON("/v1/agents");
      ADD_FAILURE() << c.status;
    } catch (const APIError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A success answer that breaks off stays a transport failure.
  RawServer ok("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"agents\":[");
  Client client(ok.base());
  std::string err = errorOf([&] { client.GetJSON("/v1/agents"); });
  EXPECT_THAT(err, StartsWith("Get \"" + ok.base() + "/v1/agents\": "));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("returned")));
}

TEST(Hostile, ErrorBodyKeepsEveryByte) {
  std::string body("a\0b\xff", 4);
  RawServer srv("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\n" + body);
  Client client(srv.base());
  EXPECT_EQ(errorOf([&] { client.GetJSON("/x"); }), "workload-api returned 500: " + body);
}

TEST(Hostile, TokenThatCannotBeAHeaderIsNeverSent) {
  RawServer srv("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  for (const std::string& token : {std::string("tok\r\nX-Injected: 1"), std::string("tok\nX: 1"),
                                   std::string("to\0k", 4), std::string("tok\x7f")}) {
    Client client(srv.base());
    client.Token = token;
    EXPECT_EQ(errorOf([&] { client.GetJSON("/v1/agents"); }),
              "Get \"" + srv.base() +
                  "/v1/agents\": invalid header field value for "
                  "\"Authorization\"");
  }
  EXPECT_EQ(srv.requests(), 0);
  Client tab(srv.base());
  tab.Token = "a\tb";  // a tab is a legal header byte
  EXPECT_EQ(tab.GetJSON("/v1/agents").bytes, "{}");
}

TEST(Hostile, EndlessKubectlOutputIsNoTokenAndEndsQuickly) {
  fs::path dir = fs::temp_directory_path() / ("quorvel-hostile-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "kubectl") << "#!/bin/sh\nexec yes SGVsbG8K\n";
  fs::permissions(dir / "kubectl", fs::perms::owner_all);
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  auto t0 = std::chrono::steady_clock::now();
  std::string token = readAutomationToken(processEnv(), std::cerr);
  auto took = std::chrono::steady_clock::now() - t0;
  setenv("PATH", saved.c_str(), 1);
  fs::remove_all(dir);
  EXPECT_EQ(token, "");
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quorvel::api
