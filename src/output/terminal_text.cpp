#include "output/terminal_text.h"

#include <unistd.h>

#include <iostream>

namespace quorvel::output {

namespace {

bool stdoutIsTerminal = false;
bool stderrIsTerminal = false;

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void detectTerminals() {
  stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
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

}  // namespace quorvel::output
