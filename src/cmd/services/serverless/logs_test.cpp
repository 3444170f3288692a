// The log stream's time limit: the client's own without --follow, none with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "api/client.h"
#include "base/errors.h"
#include "cmd/services/serverless/serverless.h"

namespace quorvel::cmd {
namespace {

using ::testing::HasSubstr;

// Answers every request with a log stream whose second line comes after `gap`.
class SlowLogs {
 public:
  // Registers one handler for every GET path, binds a free loopback port, and serves on its own
  // thread. The constructor spins until is_running, so the test's first request cannot arrive
  // before the listener.
  explicit SlowLogs(std::chrono::milliseconds gap) {
    srv_.Get(".*", [gap](const httplib::Request&, httplib::Response& res) {
      // The chunked provider writes the first line at once, then waits `gap` before the second. A
      // client whose limit is shorter than the gap therefore receives only "first\n".
      res.set_chunked_content_provider("text/plain", [gap](size_t, httplib::DataSink& sink) {
        sink.write("first\n", 6);
        std::this_thread::sleep_for(gap);
        sink.write("second\n", 7);
        sink.done();
        return true;
      });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() comes first because listen_after_bind blocks the thread until the server stops;
  // otherwise join would never return.
  ~SlowLogs() {
    srv_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

// The 1200 ms gap exceeds the 300 ms client limit. Without follow, the stream is cut after the
// first line; with follow, it arrives whole. The client's timeout is still 300 ms afterwards.
TEST(ServerlessStreamLogs, ClientLimitAppliesUnlessFollowing) {
  SlowLogs server(std::chrono::milliseconds(1200));
  api::Client client(server.base() + "/", std::chrono::milliseconds(300));

  std::ostringstream printed;
  try {
    serverlessStreamLogs(client, "/logs", false, printed);
    ADD_FAILURE() << "the client's time limit did not cut the stream off";
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), HasSubstr("timed out"));
  }
  EXPECT_EQ(printed.str(), "first\n");

  std::ostringstream followed;
  serverlessStreamLogs(client, "/logs", true, followed);
  EXPECT_EQ(followed.str(), "first\nsecond\n");
  EXPECT_EQ(client.HTTP.timeout, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace quorvel::cmd
