#include "output/terminal_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace quorvel::output {

namespace {

bool stdoutIsTerminal = false;
bool stderrIsTerminal = false;
TerminalFacts stdoutFacts;
TerminalFacts stderrFacts;

constexpr char kHex[] = "0123456789abcdef";

// Never destroyed: the streams are flushed through them at exit, after every
// other static is gone.
EscapingBuf* stdoutEscaping = nullptr;
EscapingBuf* stderrEscaping = nullptr;

// The descriptor's width, 0 when it has none to tell.
int columnsOf(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

TerminalFacts factsOf(int fd, bool terminal) {
  if (!terminal) return {};
  return {.terminal = true, .columns = columnsOf(fd), .fd = fd};
}

void finishEscaping() {
  if (stdoutEscaping != nullptr) stdoutEscaping->finish();
  if (stderrEscaping != nullptr) stderrEscaping->finish();
}

}  // namespace

void detectTerminals() {
  stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  stdoutFacts = factsOf(STDOUT_FILENO, stdoutIsTerminal);
  stderrFacts = factsOf(STDERR_FILENO, stderrIsTerminal);
  bool installed = false;
  if (stdoutIsTerminal && stdoutEscaping == nullptr) {
    stdoutEscaping = new EscapingBuf(std::cout.rdbuf());
    std::cout.rdbuf(stdoutEscaping);
    installed = true;
  }
  if (stderrIsTerminal && stderrEscaping == nullptr) {
    stderrEscaping = new EscapingBuf(std::cerr.rdbuf());
    std::cerr.rdbuf(stderrEscaping);
    installed = true;
  }
  // Runs before the streams' own flush at exit, which then writes it out.
  if (installed) std::atexit(finishEscaping);
}

TerminalFacts terminalFacts(const std::ostream& out) {
  const std::streambuf* buf = out.rdbuf();
  if (buf == nullptr) return {};
  if (stdoutIsTerminal && buf == std::cout.rdbuf()) return stdoutFacts;
  if (stderrIsTerminal && buf == std::cerr.rdbuf()) return stderrFacts;
  return {};
}

int terminalColumns(const TerminalFacts& t) {
  if (!t.terminal) return 0;
  if (t.fd >= 0) {
    if (int now = columnsOf(t.fd); now > 0) return now;
  }
  return t.columns;
}

bool escapesControls(const std::ostream& out) {
  // By buffer, so that another stream object over the same sink counts too.
  const std::streambuf* buf = out.rdbuf();
  if (buf == nullptr) return false;
  if (stdoutIsTerminal && buf == std::cout.rdbuf()) return true;
  if (stderrIsTerminal && buf == std::cerr.rdbuf()) return true;
  return false;
}

void appendEscapedControls(std::string& to, std::string_view text) {
  size_t start = 0;  // the first byte not yet appended
  for (size_t i = 0; i < text.size(); i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
      to.append(text, start, i - start);
      to += "\\x";
      to += kHex[c >> 4];
      to += kHex[c & 0xf];
      start = i + 1;
    } else if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        to.append(text, start, i - start);
        to += "\\u00";
        to += kHex[next >> 4];
        to += kHex[next & 0xf];
        start = i + 2;
        i++;
      }
    }
  }
  to.append(text, start, text.size() - start);
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscapedControls(out, text);
  return out;
}

std::string shownOn(const std::ostream& out, std::string_view text) {
  return escapesControls(out) ? escapeControls(text) : std::string(text);
}

void writeControl(std::ostream& out, std::string_view bytes) {
  out.flush();
  if (auto* escaping = dynamic_cast<EscapingBuf*>(out.rdbuf()); escaping != nullptr) {
    escaping->writeRaw(bytes);
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
}

std::streamsize EscapingBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  std::string_view text(s, static_cast<size_t>(n));
  escaped_.clear();
  if (heldLead_) {
    // The byte held back from the last write, now with the one after it.
    heldLead_ = false;
    auto next = static_cast<unsigned char>(text.front());
    if (next >= 0x80 && next <= 0x9f) {
      escaped_ += "\\u00";
      escaped_ += kHex[next >> 4];
      escaped_ += kHex[next & 0xf];
      text.remove_prefix(1);
    } else {
      escaped_ += '\xc2';
    }
  }
  if (!text.empty() && text.back() == '\xc2') {
    heldLead_ = true;
    text.remove_suffix(1);
  }
  appendEscapedControls(escaped_, text);
  auto size = static_cast<std::streamsize>(escaped_.size());
  if (size > 0 && sink_->sputn(escaped_.data(), size) != size) return 0;
  return n;
}

EscapingBuf::int_type EscapingBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

int EscapingBuf::sync() { return sink_->pubsync(); }

void EscapingBuf::finish() {
  if (heldLead_) {
    heldLead_ = false;
    sink_->sputc('\xc2');
  }
  sink_->pubsync();
}

void EscapingBuf::writeRaw(std::string_view bytes) {
  finish();
  sink_->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  sink_->pubsync();
}

}  // namespace quorvel::output
