// Elastic tab stops with the layout of Go's text/tabwriter (minimum width 0,
// padding 2, space padding, no flags).
//
// Go lays out a column block per run of consecutive lines that have a cell in
// that column, recursing column by column. Because a line that has column j
// also has every column before it, those blocks are exactly the maximal runs
// of consecutive lines having column j, so the widths are found here in one
// pass without recursion: no input, however many tabs it holds, can exhaust
// the stack.
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/strings.h"
#include "output/output.h"

namespace quorvel::output {

namespace {

constexpr size_t kPadding = 2;

struct Cell {
  std::string_view text;
  size_t width = 0;
  size_t block = 0;  // index of the column block the cell belongs to
};

// Lays out one section (text between form feeds, or all of it) and appends it.
// `lines` always ends with the line being filled (possibly empty), which has
// no line feed of its own.
void layout(std::vector<std::vector<Cell>>& lines, std::string& out) {
  std::vector<size_t> blockWidth;
  std::vector<size_t> open;  // open block per column, from the previous line
  for (auto& line : lines) {
    // Only cells followed by another cell (tab-terminated) belong to a column.
    size_t columns = line.empty() ? 0 : line.size() - 1;
    if (open.size() > columns) open.resize(columns);
    for (size_t j = 0; j < columns; j++) {
      if (j == open.size()) {
        open.push_back(blockWidth.size());
        blockWidth.push_back(0);
      }
      Cell& c = line[j];
      c.block = open[j];
      blockWidth[c.block] = std::max(blockWidth[c.block], c.width + kPadding);
    }
  }
  for (size_t i = 0; i < lines.size(); i++) {
    const auto& line = lines[i];
    for (size_t j = 0; j < line.size(); j++) {
      const Cell& c = line[j];
      out.append(c.text);
      if (j + 1 < line.size()) out.append(blockWidth[c.block] - c.width, ' ');
    }
    if (i + 1 < lines.size()) out += '\n';
  }
}

}  // namespace

TabWriter::~TabWriter() {
  try {
    if (!pending_.empty()) flush();
  } catch (...) {
    // A destructor must not throw; an explicit flush() reports failures.
  }
}

void TabWriter::write(std::string_view text) { pending_.append(text); }

void TabWriter::row(const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); i++) {
    if (i) pending_ += '\t';
    pending_ += cells[i];
  }
  pending_ += '\n';
}

void TabWriter::flush() {
  std::string out;
  out.reserve(pending_.size() + pending_.size() / 4);
  std::vector<std::vector<Cell>> lines(1);
  std::string_view text = pending_;
  size_t start = 0;
  auto endCell = [&](size_t i) {
    std::string_view t = text.substr(start, i - start);
    lines.back().push_back(Cell{t, codePointCount(t), 0});
    start = i + 1;
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\t' || c == '\v') {
      endCell(i);
    } else if (c == '\n' || c == '\f') {
      endCell(i);
      lines.emplace_back();
      if (c == '\f') {
        // A form feed ends every column block, as a flush does.
        layout(lines, out);
        lines.assign(1, {});
      }
    }
  }
  // Text after the last line feed is a final, unterminated cell.
  if (start < text.size()) endCell(text.size());
  layout(lines, out);
  out_ << out;
  pending_.clear();
  if (!out_) throw Error("failed to write output");
}

}  // namespace quorvel::output
