// The port-forward tunnel against the fake kubectl of the test fixtures.
#include "portforward/tunnel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/errors.h"

namespace quorvel::portforward {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Runs Start, Stop, watchInterrupts, RemoveOnInterrupt, freePort and describeExit against a
// kubectl found in the fixtures bin directory, whose behaviour the FAKE_KUBECTL_* variables set
// here and in each test select. SetUp makes a per-process temp directory and records each
// variable's prior value, or its absence, before overwriting it. TearDown puts every recorded
// variable back and deletes the directory. The fake kubectl writes its pid to the pid file, and
// childPid reads it back so a test can probe with kill(pid, 0) whether that process still exists.
// failure turns an Error thrown by a callable into its message, so expected text can be compared
// as a plain string.
class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes that run at the same time from sharing one
    // directory.
    dir_ = fs::temp_directory_path() / ("quorvel-pf-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::path bin = fs::path(QUORVEL_FIXTURES) / "bin";
    // Each save comes before the matching setenv so TearDown restores the original value rather
    // than the test's. FAKE_KUBECTL_MODE is saved here too, so a mode set by one test does not
    // leak into the next.
    save("PATH");
    // Only the fixtures bin plus /usr/bin and /bin are searched, so a kubectl elsewhere on the
    // caller's PATH cannot be picked up instead of the fake.
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    save("FAKE_KUBECTL_MODE");
    save("FAKE_KUBECTL_TARGET");
    save("FAKE_KUBECTL_PIDFILE");
    setenv("FAKE_KUBECTL_PIDFILE", pidFile().c_str(), 1);
    setenv("FAKE_KUBECTL_TARGET", "127.0.0.1:1", 1);
  }
  void TearDown() override {
    // A recorded value is set back with setenv, and a variable that was absent is removed with
    // unsetenv, so each test leaves the environment as it found it.
    for (auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
    fs::remove_all(dir_);
  }
  void save(const std::string& k) {
    // A null from getenv means unset and is stored as nullopt, which keeps an unset variable apart
    // from one set to the empty string.
    const char* v = getenv(k.c_str());
    saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::string pidFile() const { return (dir_ / "pid").string(); }
  pid_t childPid() const {
    pid_t pid = 0;
    // If the file is missing or holds no number, the extraction fails and pid stays 0, which the
    // tests reject with ASSERT_GT(pid, 0).
    std::ifstream(pidFile()) >> pid;
    return pid;
  }
  // Returns "(no error)" when f returns normally, so an unexpected success shows up in the
  // equality failure; exceptions other than Error propagate.
  static std::string failure(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.message();
    }
    return "(no error)";
  }
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Tunnel, ChildThatExitsFailsAtOnceWithItsStatus) {
  setenv("FAKE_KUBECTL_MODE", "exit", 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([] { Start("vyr-system", "workload-api", 8080, processEnv()); }),
            "port-forward to svc/workload-api never became ready: kubectl exited with status 1");
  // Three seconds is well under the readiness timeout of at least 15 seconds checked below, so
  // passing shows Start reacted to the child's exit instead of waiting the timeout out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(Tunnel, ChildThatNeverListensTimesOutAndIsKilled) {
  setenv("FAKE_KUBECTL_MODE", "never", 1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THAT(failure([] { Start("vyr-system", "workload-api", 8080, processEnv()); }),
              MatchesRegex("port-forward to svc/workload-api never became ready: timed out waiting "
                           "for 127\\.0\\.0\\.1:[0-9]+ to accept connections"));
  auto took = std::chrono::steady_clock::now() - t0;
  // The 15 to 18 second window pins how long Start waits for the port before giving up.
  EXPECT_GE(took, std::chrono::seconds(15));
  EXPECT_LT(took, std::chrono::seconds(18));
  pid_t pid = childPid();
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only checks for existence, so a nonzero result means no process
  // with that pid remains.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(Tunnel, NoKubectlOnThePath) {
  // PATH now names only the empty temp directory, so looking up kubectl fails before any child is
  // started.
  setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(failure([] { Start("ns", "svc", 1, processEnv()); }),
            "starting kubectl port-forward: exec: \"kubectl\": executable file not found in $PATH");
}

TEST_F(Tunnel, ReadyTunnelStopsOnceEvenWhenStoppedTwiceAtTheSameTime) {
  setenv("FAKE_KUBECTL_MODE", "listen", 1);
  auto s = Start("vyr-system", "pubsub-api", 8080, processEnv());
  EXPECT_EQ(s->BaseURL(), "http://localhost:" + std::to_string(s->LocalPort));
  pid_t pid = childPid();
  EXPECT_EQ(pid, s->pid());
  EXPECT_EQ(kill(pid, 0), 0);
  // Two concurrent Stop calls plus a third afterwards must all return, and the child must be gone
  // at the end.
  std::thread other([&] { s->Stop(); });
  s->Stop();
  other.join();
  s->Stop();
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(s->pollExit().has_value());
}

TEST_F(Tunnel, InterruptStopsEveryRegisteredTunnelAndExits130) {
  // The fast style forks without re-running the binary, so the child keeps this fixture's PATH and
  // FAKE_KUBECTL_* settings.
  GTEST_FLAG_SET(death_test_style, "fast");
  setenv("FAKE_KUBECTL_MODE", "listen", 1);
  // The second tunnel's fake writes its pid to its own file, so both children can be checked once
  // the death test is over.
  const std::string second = (dir_ / "pid2").string();
  EXPECT_EXIT(
      {
        auto a = Start("vyr-system", "workload-api", 8080, processEnv());
        watchInterrupts(a);
        setenv("FAKE_KUBECTL_PIDFILE", second.c_str(), 1);
        auto b = Start("vyr-system", "serverless-api", 8080, processEnv());
        watchInterrupts(b);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        _exit(4);
      },
      ::testing::ExitedWithCode(130), "");
  // These checks run in the parent after the forked process has exited with 130, and the pid files
  // its fakes wrote are still on disk.
  pid_t a = childPid(), b = 0;
  std::ifstream(second) >> b;
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(kill(a, 0), 0);
  EXPECT_NE(kill(b, 0), 0);
}

// The watch belongs to its holders: once the last is gone the signals are the
// thread's own again, and a later holder (here in a forked child, as a death
// test runs) gets a watch of its own that still removes its file and exits 130.
TEST_F(Tunnel, WatchEndsWithItsLastHolderAndALaterOneStillWorks) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // Passing a null new set makes pthread_sigmask only report the calling thread's current mask.
  auto blocked = [](int sig) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
  };
  ASSERT_FALSE(blocked(SIGINT));
  {
    RemoveOnInterrupt first;
    EXPECT_TRUE(blocked(SIGINT));
    EXPECT_TRUE(blocked(SIGTERM));
  }
  // Once the block ends and its only holder is destroyed, both signals are unblocked again on this
  // thread.
  EXPECT_FALSE(blocked(SIGINT));
  EXPECT_FALSE(blocked(SIGTERM));

  const std::string file = (dir_ / "partial").string();
  EXPECT_EXIT(
      {
        RemoveOnInterrupt second;
        second.hold([&] {
          // hold runs the callable, which creates the file and returns its path for removal on
          // interrupt.
          std::ofstream(file) << "half";
          return file;
        });
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        _exit(4);
      },
      ::testing::ExitedWithCode(130), "");
  // The file was written inside the forked process, so its absence here means the interrupt
  // handling removed it before exiting 130.
  EXPECT_FALSE(fs::exists(file));
}

TEST(FreePort, GivesAUsablePort) {
  int p = freePort();
  EXPECT_GT(p, 0);
  // The result must lie within the valid TCP port range of 1 to 65535.
  EXPECT_LT(p, 65536);
}

TEST(DescribeExit, StatusAndSignal) {
  // In wait status encoding, 1 << 8 carries exit code 1 in the high byte, and a plain 9 carries
  // signal 9 in the low bits.
  EXPECT_EQ(describeExit(1 << 8), "exited with status 1");
  EXPECT_EQ(describeExit(9), "was killed by signal 9");
}

}  // namespace
}  // namespace quorvel::portforward
