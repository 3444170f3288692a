#include "output/terminal_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "base/strings.h"

namespace quorvel::output {

namespace {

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

TerminalFacts factsOf(int fd) {
  if (!isTerminal(fd)) return {};
  return {.terminal = true, .columns = columnsOf(fd), .fd = fd};
}

void finishEscaping() {
  if (stdoutEscaping != nullptr) stdoutEscaping->finish();
  if (stderrEscaping != nullptr) stderrEscaping->finish();
}

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

void detectTerminals() {
  stdoutFacts = factsOf(STDOUT_FILENO);
  stderrFacts = factsOf(STDERR_FILENO);
  bool installed = false;
  if (stdoutFacts.terminal && stdoutEscaping == nullptr) {
    stdoutEscaping = new EscapingBuf(std::cout.rdbuf());
    std::cout.rdbuf(stdoutEscaping);
    installed = true;
  }
  if (stderrFacts.terminal && stderrEscaping == nullptr) {
    stderrEscaping = new EscapingBuf(std::cerr.rdbuf());
    std::cerr.rdbuf(stderrEscaping);
    installed = true;
  }
  // Runs before the streams' own flush at exit, which then writes it out.
  if (installed) std::atexit(finishEscaping);
}

TerminalFacts terminalFacts(const std::ostream& out) {
  // By buffer, so that another stream object over the same sink counts too.
  const std::streambuf* buf = out.rdbuf();
  if (buf == nullptr) return {};
  if (buf == std::cout.rdbuf()) return stdoutFacts;
  if (buf == std::cerr.rdbuf()) return stderrFacts;
  return {};
}

int terminalColumns(const TerminalFacts& t) {
  if (!t.terminal) return 0;
  if (t.fd >= 0) {
    if (int now = columnsOf(t.fd); now > 0) return now;
  }
  return t.columns;
}

bool escapesControls(const std::ostream& out) { return terminalFacts(out).terminal; }

namespace {

void appendHexByte(std::string& to, unsigned char c) {
  to += "\\x";
  to += kHex[c >> 4];
  to += kHex[c & 0xf];
}

// The bidirectional overrides and isolates: they reorder the text shown
// after them, so a name can show as another (U+202E makes "exe.txt" show
// as "txt.exe").
bool isBidiControl(char32_t r) {
  return (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069);
}

// How many bytes at the end of the text begin a character that is valid so
// far but not yet complete (at most 3), so that a piece ending there can wait
// for the rest; 0 when the text ends on a character's last byte or on bytes
// that no continuation can make valid.
size_t incompleteTail(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); back++) {
    auto b = static_cast<unsigned char>(s[s.size() - back]);
    if (b >= 0x80 && b <= 0xbf) continue;  // a continuation byte: look further back
    size_t len = b >= 0xc2 && b <= 0xdf   ? 2
                 : b >= 0xe0 && b <= 0xef ? 3
                 : b >= 0xf0 && b <= 0xf4 ? 4
                                          : 0;
    if (len <= back) return 0;  // no lead byte, or its character is complete
    if (back >= 2) {
      // The second byte's range rules out overlong forms, surrogates and
      // values past U+10FFFF; the bytes after it were checked above.
      auto c = static_cast<unsigned char>(s[s.size() - back + 1]);
      unsigned char lo = b == 0xe0 ? 0xa0 : b == 0xf0 ? 0x90 : 0x80;
      unsigned char hi = b == 0xed ? 0x9f : b == 0xf4 ? 0x8f : 0xbf;
      if (c < lo || c > hi) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace

void appendEscapedControls(std::string& to, std::string_view text) {
  size_t start = 0;  // the first byte not yet appended
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
        to.append(text, start, i - start);
        appendHexByte(to, c);
        start = i + 1;
      }
      i++;
      continue;
    }
    char32_t r = 0;
    size_t n = decodeRune(text, i, r);
    if (n == 0) {
      // A byte of no valid character: 0x80..0x9F is an 8-bit control to a
      // terminal that reads bytes, not UTF-8 (0x9B is CSI, 0x9D OSC).
      if (c <= 0x9f) {
        to.append(text, start, i - start);
        appendHexByte(to, c);
        start = i + 1;
      }
      i++;
      continue;
    }
    if (r <= 0x9f || isBidiControl(r)) {
      to.append(text, start, i - start);
      to += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) to += kHex[(r >> shift) & 0xf];
      start = i + n;
    }
    i += n;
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
  if (!held_.empty()) {
    // The character begun by the last write, with as much of this one as it
    // can still take: complete, it is escaped as one; cut short or broken,
    // its bytes are escaped as the lone bytes they are.
    std::string joined = held_;
    joined.append(text.substr(0, std::min<size_t>(4 - held_.size(), text.size())));
    char32_t r = 0;
    size_t len = decodeRune(joined, 0, r);
    if (len != 0) {
      appendEscapedControls(escaped_, std::string_view(joined).substr(0, len));
      text.remove_prefix(len - held_.size());
      held_.clear();
    } else if (incompleteTail(joined) == joined.size()) {
      held_ = joined;  // still not complete: this write was shorter than the rest
      return n;
    } else {
      appendEscapedControls(escaped_, held_);
      held_.clear();
    }
  }
  size_t tail = incompleteTail(text);
  appendEscapedControls(escaped_, text.substr(0, text.size() - tail));
  held_.assign(text.substr(text.size() - tail));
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
  if (!held_.empty()) {
    // The text ended inside a character: its bytes are lone bytes.
    escaped_.clear();
    appendEscapedControls(escaped_, held_);
    held_.clear();
    sink_->sputn(escaped_.data(), static_cast<std::streamsize>(escaped_.size()));
  }
  sink_->pubsync();
}

void EscapingBuf::writeRaw(std::string_view bytes) {
  finish();
  sink_->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  sink_->pubsync();
}

}  // namespace quorvel::output
