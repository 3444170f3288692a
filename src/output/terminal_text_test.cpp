#include "output/terminal_text.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace quorvel::output {
namespace {

TEST(EscapeControls, EscapesC0DelAndC1KeepsTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"cr\r bs\b vt\v ff\f del\x7f us\x1f", "cr\\x0d bs\\x08 vt\\x0b ff\\x0c del\\x7f us\\x1f"},
      {"tab\tand\nline feed", "tab\tand\nline feed"},
      {"csi\u009b1m nel\u0085 pad\u0080", "csi\\u009b1m nel\\u0085 pad\\u0080"},
      // Not C1: no-break space, other letters, a lone lead byte, a stray continuation byte.
      {"nbsp\xc2\xa0 γδ €", "nbsp\xc2\xa0 γδ €"},
      {"end\xc2", "end\xc2"},
      {"stray\x9b-1m", "stray\x9b-1m"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
  }
}

TEST(EscapeControls, OnlyTheStandardStreamsCanEscape) {
  std::ostringstream s;
  EXPECT_FALSE(escapesControls(s));
  EXPECT_EQ(shownOn(s, "a\x1b[2J"), "a\x1b[2J");  // so the bytes pass unchanged
  // Before start-up has looked, neither standard stream counts as a terminal.
  EXPECT_FALSE(escapesControls(std::cout));
  EXPECT_FALSE(escapesControls(std::cerr));
}

// What a stream over EscapingBuf passes on is the whole text escaped, however the
// text is cut into writes: a C1 control split between two writes (a log arriving in
// chunks, with flushes between them) must not reach the sink raw.
TEST(EscapingBuf, PiecesAreEscapedAsTheWhole) {
  const std::string texts[] = {
      "title\x1b]0;t\x07 clear\x1b[2J\ttab\nline",
      "csi\xc2\x9b" "2J nbsp\xc2\xa0 lead\xc2\xc2\x85 end\xc2",
      "\xc2",
      "",
  };
  for (const auto& text : texts) {
    const std::string want = escapeControls(text);
    for (size_t cut = 0; cut <= text.size(); cut++) {
      std::stringbuf sink;
      EscapingBuf buf(&sink);
      std::ostream out(&buf);
      out << text.substr(0, cut) << std::flush;
      out << text.substr(cut);
      out.flush();
      buf.finish();
      EXPECT_EQ(sink.str(), want) << text << " cut at " << cut;
    }
    std::stringbuf sink;
    EscapingBuf buf(&sink);
    std::ostream out(&buf);
    for (char c : text) out.put(c);
    buf.finish();
    EXPECT_EQ(sink.str(), want) << text << " byte by byte";
  }
}

}  // namespace
}  // namespace quorvel::output
