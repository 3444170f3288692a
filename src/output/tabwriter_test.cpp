/*
 * Tests TabWriter's elastic tab stops: hand-worked layouts, the row/flush/destructor cycle, one
 * very wide line, and a randomized comparison with referenceLayout. referenceLayout is a direct
 * method that keeps every cell of a section before writing it. layout() sends raw text through
 * write() and a single flush() on a string stream.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/strings.h"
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
  // In the third case column 0 is one block over all four lines, with width 1+2=3. Column 1 is cut
  // by the "a\tx" line, which has no cell there, so the first block is 6+2=8 wide and "bb" opens a
  // new block 4 wide. In the code-point case é counts as 1 and the three CJK characters as 3, so
  // column 0 is 3+2=5 wide.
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

// Each flush lays out only the text pending since the last one. The rows left unflushed are
// written by the destructor when tw goes out of scope.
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

// A single line with 50000 columns must lay out fully.
TEST(TabWriter, ManyColumnsDoNotExhaustTheStack) {
  std::string line;
  for (int i = 0; i < 50000; i++) line += "x\t";
  std::string out = layout(line + "\n" + line + "\n");
  EXPECT_EQ(out.size(), 2u * (50000 * 3 + 1));  // "x  " per cell, then the line feed
}

// The layout computed the plain way: every cell of a section kept, widths
// per column block, then written.
std::string referenceLayout(const std::string& text) {
  struct Cell {
    std::string text;
    size_t width = 0, block = 0;
  };
  std::string out;
  std::vector<std::vector<Cell>> lines(1);
  auto section = [&] {
    std::vector<size_t> width, open;
    for (auto& line : lines) {
      // A line's last cell is never padded, so only the cells before it join column blocks.
      size_t columns = line.empty() ? 0 : line.size() - 1;
      // Cutting open to this line's column count closes the blocks of the columns it lacks, so a
      // later line that has them again opens new blocks.
      if (open.size() > columns) open.resize(columns);
      for (size_t j = 0; j < columns; j++) {
        if (j == open.size()) {
          open.push_back(width.size());
          width.push_back(0);
        }
        line[j].block = open[j];
        width[open[j]] = std::max(width[open[j]], line[j].width + 2);
      }
    }
    for (size_t i = 0; i < lines.size(); i++) {
      for (size_t j = 0; j < lines[i].size(); j++) {
        const Cell& c = lines[i][j];
        out += c.text;
        if (j + 1 < lines[i].size()) out.append(width[c.block] - c.width, ' ');
      }
      // Lines are joined with line feeds but none is added after the last one. Text ending in "\n"
      // therefore leaves an empty last line, and the output still ends with the line feed.
      if (i + 1 < lines.size()) out += '\n';
    }
    // Starts the next section with a single empty line.
    lines.assign(1, {});
  };
  size_t start = 0;
  auto endCell = [&](size_t i) {
    std::string t = text.substr(start, i - start);
    lines.back().push_back({t, codePointCount(t), 0});
    start = i + 1;
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\t' || c == '\v') endCell(i);
    // A form feed ends the line and then the section. The empty line it leaves makes section()
    // write a line feed in its place.
    if (c == '\n' || c == '\f') {
      endCell(i);
      lines.emplace_back();
      if (c == '\f') section();
    }
  }
  // Text after the last separator becomes a cell only when it is non-empty, so an empty end or a
  // final tab adds nothing.
  if (start < text.size()) endCell(text.size());
  section();
  return out;
}

TEST(TabWriter, ArbitraryTextLaysOutAsThePlainLayout) {
  // A fixed seed keeps any failing text reproducible. The pieces mix separators, a multi-byte
  // character, the invalid byte 0xFF and an empty piece, up to 29 per text.
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"a",  "bb", "\xC3\xA9", "\xFF", "\t", "\t",
                                           "\v", "\n", "\n",       "\f",   ""};
  for (int round = 0; round < 3000; round++) {
    std::string text;
    size_t n = rng() % 30;
    for (size_t i = 0; i < n; i++) text += pieces[rng() % pieces.size()];
    EXPECT_EQ(layout(text), referenceLayout(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace quorvel::output
