#include <gtest/gtest.h>

#include <sstream>

#include "output/output.h"

namespace quorvel::output {
namespace {

std::string layout(const std::string& text) {
  std::ostringstream out;
  TabWriter tw(out);
  tw.write(text);
  tw.flush();
  return out.str();
}

// Expected texts are worked out by hand from the elastic-tabstop rules:
// column width = widest cell of the block + 2, last cell of a line unpadded.
TEST(TabWriter, LaysOutColumnsLikeGoTabwriter) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"aligned table", "NAME\tSTATE\tURL\na\trunning\thttp://x\nlonger-name\tstopped\tprivate\n",
       "NAME         STATE    URL\n"
       "a            running  http://x\n"
       "longer-name  stopped  private\n"},
      {"ragged rows and a line without tabs end blocks", "a\tb\tc\naa\tbb\naaa\t\nx\nyyyy\tz\n",
       "a    b  c\n"
       "aa   bb\n"
       "aaa  \n"
       "x\n"
       "yyyy  z\n"},
      {"a line lacking column 1 splits its blocks but not column 0's",
       "a\tb\tc\na\tbbbbbb\tc\na\tx\na\tbb\tc\n",
       "a  b       c\n"
       "a  bbbbbb  c\n"
       "a  x\n"
       "a  bb  c\n"},
      {"widths count code points",
       "\xC3\xA9\tx\nab\ty\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\t1\nabc\t2\n",
       "\xC3\xA9    x\n"
       "ab   y\n"
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E  1\n"
       "abc  2\n"},
      {"empty cells are padded to the column width", "\tb\naaa\tc\na\t\tc\na\tbbb\tc\n",
       "     b\n"
       "aaa  c\n"
       "a         c\n"
       "a    bbb  c\n"},
      {"a tab before the line feed pads the last real cell", "a\tb\t\naa\tb\n",
       "a   b  \n"
       "aa  b\n"},
      {"text without a final line feed", "x\ty\nzz", "x  y\nzz"},
      {"a final tab leaves its cell unpadded", "a\tb\nc\t", "a  b\nc"},
      {"a form feed ends every block", "aaaa\tb\fa\tb\n", "aaaa  b\na  b\n"},
      {"vertical tab separates cells too", "a\vb\naa\vb\n", "a   b\naa  b\n"},
      {"nothing", "", ""},
      {"only line feeds", "\n\n", "\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.in), c.want) << c.name;
}

TEST(TabWriter, RowsFlushesAndDestructor) {
  std::ostringstream out;
  {
    TabWriter tw(out);
    tw.row({"NAME", "READY"});
    tw.row({"agent-one", "yes"});
    tw.flush();
    EXPECT_EQ(out.str(), "NAME       READY\nagent-one  yes\n");
    // Each flush lays out its own table.
    tw.row({"a", "b"});
    tw.flush();
    EXPECT_EQ(out.str(), "NAME       READY\nagent-one  yes\na  b\n");
    tw.row({"left", "over"});
  }
  EXPECT_EQ(out.str(), "NAME       READY\nagent-one  yes\na  b\nleft  over\n");
}

TEST(TabWriter, ManyColumnsDoNotExhaustTheStack) {
  std::string line;
  for (int i = 0; i < 50000; i++) line += "x\t";
  std::string out = layout(line + "\n" + line + "\n");
  EXPECT_EQ(out.size(), 2u * (50000 * 3 + 1));  // "x  " per cell, then the line feed
}

}  // namespace
}  // namespace quorvel::output
