// The deploy upload with its archive streamed from a file: the bytes on the
// wire, seen by a plain socket, are those of the form built in memory.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "base/errors.h"

namespace quorvel::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// One request as it arrived: its head (request line and headers) and body.
struct RawRequest {
  // The head runs through the last header's line ending but stops before the blank line. The body
  // is exactly the Content-Length bytes after it, or empty when that header is missing.
  std::string head, body;
};

/// An HTTP/1.1 listener on 127.0.0.1 that records requests byte for byte and
/// answers them with `answers` in turn (the last one repeats), keeping the
/// connection open between them.
class RawServer {
 public:
  explicit RawServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    // A zeroed port lets the system choose a free one, which getsockname reads back. A failed bind
    // or listen is only recorded as a test failure, and construction continues.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down makes the blocked accept4 in serve fail, which ends the
  // thread. The descriptor is closed only after the join.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RawRequest> requests() {
    // Returns a copy made under the lock, since serve appends to seen_ from its own thread.
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      // Connections are served one at a time: the next accept waits until the client closes this
      // one or the socket is shut down.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string buf;
      char chunk[65536];
      for (;;) {
        size_t end = buf.find("\r\n\r\n");
        size_t need = 0;
        if (end != std::string::npos) {
          std::string head = buf.substr(0, end + 2);
          std::string lower = head;
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          // The match needs the preceding line ending and exactly one space after the colon, in
          // any letter case. stoull reads the digits and stops at the line ending. With
          // "Content-Length: 5", a request is complete once buf holds end + 4 + 5 bytes.
          size_t cl = lower.find("\r\ncontent-length: ");
          size_t body = cl == std::string::npos ? 0 : std::stoull(lower.substr(cl + 18));
          need = end + 4 + body;
          if (buf.size() >= need) {
            size_t n;
            {
              std::lock_guard<std::mutex> l(mu_);
              seen_.push_back({head, buf.substr(end + 4, body)});
              n = seen_.size();
            }
            // Request n gets answer n, and any request beyond the list gets the last answer. With
            // two answers, the third request uses index min(3, 2) - 1 = 1.
            const std::string& answer = answers_[std::min(n, answers_.size()) - 1];
            (void)!::write(c, answer.data(), answer.size());
            // Dropping the handled request and looping before any recv lets a second request
            // already in buf be answered.
            buf.erase(0, need);
            continue;
          }
        }
        ssize_t got = ::recv(c, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        buf.append(chunk, static_cast<size_t>(got));
      }
      ::close(c);
    }
  }

  std::vector<std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<RawRequest> seen_;
  std::thread thread_;
};

const std::string kAcceptedBody = "{\"agent\":\"web\",\"build_id\":\"b1\"}";
const std::string kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: " +
    std::to_string(kAcceptedBody.size()) + "\r\n\r\n" + kAcceptedBody;

/// An unnamed file holding `bytes`, its own offset left at the end as the packer leaves it.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    // The write leaves the descriptor's offset at the end, so an upload that read from the current
    // offset would find no bytes.
    fd_ = ::fileno(file_ = std::tmpfile());
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~TempFile() { std::fclose(file_); }
  int fd() const { return fd_; }

 private:
  FILE* file_;
  int fd_;
};

std::string randomBytes(size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

/// The request with its multipart boundary replaced by a fixed word.
RawRequest withoutBoundary(RawRequest r) {
  const std::string key = "boundary=";
  size_t at = r.head.find(key);
  EXPECT_NE(at, std::string::npos) << r.head;
  if (at == std::string::npos) return r;
  // The boundary is the rest of its header line. Every copy of it in head and body becomes "B", so
  // requests that chose different boundaries compare equal.
  std::string boundary = r.head.substr(at + key.size(), r.head.find("\r\n", at) - at - key.size());
  for (std::string* s : {&r.head, &r.body}) {
    for (size_t p; (p = s->find(boundary)) != std::string::npos;) s->replace(p, boundary.size(), "B");
  }
  return r;
}

TEST(Upload, FileFormIsTheMemoryFormOnTheWire) {
  // The archive is 3 MiB and 5 bytes, 3145733 in all, so it ends partway through any power-of-two
  // piece.
  const std::string archive = randomBytes((3 << 20) + 5);
  for (const std::string& runtime : {std::string(), std::string("nodejs")}) {
    SCOPED_TRACE(runtime);
    RawServer srv({kAccepted});
    Client c(srv.base());
    std::istringstream in(archive);
    // The stream overload sends seen[0], the form built in memory. The file overload then sends
    // seen[1] from the same bytes.
    c.DeployAgent("web", "function", runtime, in);
    TempFile f(archive);
    EXPECT_EQ(c.DeployAgent("web", "function", runtime, f.fd(), archive.size()).build_id, "b1");

    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 2u);
    RawRequest memory = withoutBoundary(seen[0]), file = withoutBoundary(seen[1]);
    EXPECT_EQ(file.head, memory.head);
    // EXPECT_TRUE is used rather than EXPECT_EQ, so a mismatch prints a short note instead of two
    // multi-megabyte bodies.
    EXPECT_TRUE(file.body == memory.body) << "the bodies differ";
    EXPECT_THAT(file.body, HasSubstr("Content-Disposition: form-data; name=\"code\"; "
                                     "filename=\"web.tar.gz\"\r\nContent-Type: "
                                     "application/octet-stream\r\n\r\n"));
    // One announced length, not a chunked stream.
    EXPECT_THAT(seen[1].head, HasSubstr("Content-Length: " + std::to_string(seen[1].body.size())));
    EXPECT_THAT(file.head, Not(HasSubstr("Transfer-Encoding")));
  }
}

TEST(Upload, RedirectOnItsOwnAddressSendsTheWholeFileAgain) {
  RawServer srv({"HTTP/1.1 307 Temporary Redirect\r\nLocation: /v1/agents/again\r\n"
                 "Content-Length: 0\r\n\r\n",
                 kAccepted});
  const std::string archive = randomBytes(700000);
  TempFile f(archive);
  Client c(srv.base());
  EXPECT_EQ(c.DeployAgent("web", "adk", "", f.fd(), archive.size()).build_id, "b1");
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[1].head, HasSubstr("POST /v1/agents/again "));
  // Equal bodies, and the archive's first 4096 bytes in the second, show the file was sent again
  // from its start.
  EXPECT_TRUE(withoutBoundary(seen[1]).body == withoutBoundary(seen[0]).body);
  EXPECT_THAT(seen[1].body, HasSubstr(archive.substr(0, 4096)));
}

TEST(Upload, FileShorterThanAnnouncedFailsTheRequest) {
  RawServer srv({kAccepted});
  // Nine bytes are written against 100 announced, so the upload runs out of file.
  TempFile f("only this");
  Client c(srv.base());
  try {
    c.DeployAgent("web", "adk", "", f.fd(), 100);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Post \"" + srv.base() + "/v1/agents\": the file to upload ended early");
  }
}

}  // namespace
}  // namespace quorvel::api
