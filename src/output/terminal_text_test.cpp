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
      {"stray\x9b-1m", "stray\\x9b-1m"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
      // A byte 0x80..0x9F of no valid sequence is an 8-bit control (CSI, OSC, ST) to a
      // terminal outside UTF-8: after a bad lead, cut short, overlong, a surrogate.
      {"\x9b"
       "2J \x9d"
       "0;title\x9c",
       "\\x9b2J \\x9d0;title\\x9c"},
      {"\xe2\x9b"
       "2J \xc1\x9b \xe0\x80\x9b \xed\xa0\x80 cut\xe2\x80",
       "\xe2\\x9b2J \xc1\\x9b \xe0\\x80\\x9b \xed\xa0\\x80 cut\xe2\\x80"},
      // Continuation bytes of valid characters, and other invalid bytes, stay as they are.
      {"\u2018q\u2019 \U0001d11e \xa0\xff\xfe\xc0", "\u2018q\u2019 \U0001d11e \xa0\xff\xfe\xc0"},
      // Bidirectional overrides and isolates would show the text in another order.
      {"\u202eexe.txt", "\\u202eexe.txt"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069",
       "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069"},
      {"\u2029\u202f\u2065\u206a\u200f", "\u2029\u202f\u2065\u206a\u200f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
    EXPECT_EQ(escapeControls(c.want), c.want) << "escaped twice: " << c.in;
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
      // Sequences cut at any byte, complete or not, across writes.
      "bidi\u202e fwd \u2066x\u2069 clef\U0001d11e q\u2019",
      "lone\x9b"
      "2J osc\x9d"
      "0;t\x9c bad\xe2\x9b over\xe0\x80\x9b sur\xed\xa0\x80",
      "cut\xe2\x80",
      "cut\xf0\x9d\x84",
      "\xe2\x80\xae",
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

// A followed log cut inside a character: the bytes held back with the next write complete a
// bidirectional override, and a character still cut off when the text ends is lone bytes.
TEST(EscapingBuf, HoldsACharacterCutBetweenWrites) {
  std::stringbuf sink;
  EscapingBuf buf(&sink);
  std::ostream out(&buf);
  out << "name\xe2" << std::flush << "\x80" << std::flush;
  EXPECT_EQ(sink.str(), "name");
  out << std::string("\xae") + "exe.txt cut\xe2\x80" << std::flush;
  EXPECT_EQ(sink.str(), "name\\u202eexe.txt cut");
  buf.finish();
  EXPECT_EQ(sink.str(), "name\\u202eexe.txt cut\xe2\\x80");
}

}  // namespace
}  // namespace quorvel::output
