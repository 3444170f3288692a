#include "base/interrupt_note.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];

// What the handlers read: lock-free atomics only, so a handler may read them
// whatever the thread it interrupted was doing.
std::atomic<bool> active{false};
std::atomic<int> noteFd{-1};
std::atomic<const std::string*> note{nullptr};
std::atomic<bool> written{false};
// Each signal's action before ours; filled before ours is installed.
struct sigaction previous[kCount];
bool installed[kCount];

// Held by threads that draw or write the note, never by a handler. Never
// destroyed: a watcher thread may write the note while the process exits.
std::mutex& drawMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

bool ignored(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_IGN;
}

// Async-signal-safe: the note, whole, unless it was written already.
void writeOnce() {
  if (written.exchange(true)) return;
  const std::string* text = note.load();
  const int fd = noteFd.load();
  if (text == nullptr || fd < 0) return;
  const char* p = text->data();
  size_t left = text->size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal gone with a hang-up takes nothing more
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void onSignal(int sig) {
  const int savedErrno = errno;
  writeOnce();
  // The signal goes on to the action it had before ours: by default the
  // process ends by it, as it would have without the note.
  for (size_t i = 0; i < kCount; i++) {
    if (kSignals[i] == sig) sigaction(sig, &previous[i], nullptr);
  }
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  sigprocmask(SIG_UNBLOCK, &self, nullptr);
  raise(sig);
  errno = savedErrno;
}

}  // namespace

InterruptNote::InterruptNote(int fd) {
  if (active.exchange(true)) throw std::logic_error("an interrupt note is already held");
  {
    std::lock_guard<std::mutex> lock(drawMu());
    note.store(nullptr);
    noteFd.store(fd);
    written.store(false);
  }
  struct sigaction ours {};
  ours.sa_handler = onSignal;
  ours.sa_flags = SA_RESTART;
  sigemptyset(&ours.sa_mask);
  for (int sig : kSignals) sigaddset(&ours.sa_mask, sig);
  for (size_t i = 0; i < kCount; i++) {
    installed[i] = false;
    if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    // Under nohup, or started in the background with interrupts ignored,
    // the signal stays ignored.
    if (ignored(previous[i])) continue;
    installed[i] = sigaction(kSignals[i], &ours, nullptr) == 0;
  }
}

InterruptNote::~InterruptNote() {
  for (size_t i = 0; i < kCount; i++) {
    if (installed[i]) sigaction(kSignals[i], &previous[i], nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(drawMu());
    note.store(nullptr);
    noteFd.store(-1);
  }
  active.store(false);
}

void InterruptNote::set(std::string bytes) {
  texts_.push_back(std::make_unique<const std::string>(std::move(bytes)));
  note.store(texts_.back().get());
}

void InterruptNote::drawing(const std::function<void()>& draw) {
  std::lock_guard<std::mutex> lock(drawMu());
  if (written.load()) return;
  draw();
}

void writeInterruptNote() {
  std::lock_guard<std::mutex> lock(drawMu());
  writeOnce();
}

}  // namespace quorvel
