// Elastic tab stops (minimum width 0, padding 2, space padding): a cell is
// padded with blanks to the width of the widest cell of its column block plus
// two; the last cell of a line is not padded.
//
// The layout has a column block per run of consecutive lines that have a cell in
// that column, recursing column by column. Because a line that has column j
// also has every column before it, those blocks are exactly the maximal runs
// of consecutive lines having column j, so the widths are found here without
// recursion: no input, however many tabs it holds, can exhaust the stack.
// Each section (the text between form feeds) is walked twice, once for the
// block widths and once to write, so a table of any length costs memory only
// for its blocks.
#include <algorithm>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "base/strings.h"
#include "output/output.h"
#include "output/terminal_text.h"

namespace quorvel::output {

namespace {

constexpr size_t kWriteChunk = 64 << 10;

// What a byte is to the walk: part of a cell (0), a cell separator (1), a
// line feed (2), or part of a cell that makes its width a count of code
// points rather than bytes (3).
constexpr auto kByteClass = [] {
  struct Table {
    unsigned char at[256] = {};
  } t;
  t.at[static_cast<unsigned char>('\t')] = 1;
  t.at[static_cast<unsigned char>('\v')] = 1;
  t.at[static_cast<unsigned char>('\n')] = 2;
  for (int c = 0x80; c < 256; c++) t.at[c] = 3;
  return t;
}();

// Walks the cells of one section, assigning each padded cell (one followed
// by another on its line) to its column block: the block open in that column
// on the line before, or a new one. onCell(text, width, block) gets every
// cell, block -1 for a line's last cell; onLineEnd() each line feed. A
// section that ends a form feed has a last cell even when it is empty; the
// end of the whole text does not, nor does a tab just before it.
template <class OnCell, class OnLineEnd>
void walkSection(std::string_view section, bool atEnd, OnCell&& onCell, OnLineEnd&& onLineEnd) {
  std::vector<size_t> open;  // open block per column
  size_t blocks = 0;
  size_t column = 0, start = 0;
  const size_t n = section.size();
  const auto* p = reinterpret_cast<const unsigned char*>(section.data());
  for (size_t i = 0;; i++) {
    bool ascii = true;
    unsigned char cls = 0;
    for (; i < n; i++) {
#if defined(__SSE2__)
      // Straight to the next byte below 12 (tabs, line feeds) or, compared
      // signed, of 0x80 and above, sixteen bytes at a step.
      while (i + 16 <= n) {
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), _mm_set1_epi8(12))));
        if (bits != 0) {
          i += static_cast<size_t>(__builtin_ctz(bits));
          break;
        }
        i += 16;
      }
      if (i == n) break;
#endif
      cls = kByteClass.at[p[i]];
      if (cls == 3) {
        ascii = false;
      } else if (cls != 0) {
        break;
      }
    }
    bool last = i == n;
    std::string_view cell = section.substr(start, i - start);
    size_t width = ascii ? cell.size() : codePointCount(cell);
    start = i + 1;
    if (last || cls == 2) {
      // The text after the last line feed is a final line without one; when
      // empty it is no cell at all.
      if (!last || !atEnd || !cell.empty()) onCell(cell, width, -1);
      if (last) return;
      open.resize(std::min(open.size(), column));
      column = 0;
      onLineEnd();
      continue;
    }
    if (atEnd && i + 1 == n) {
      onCell(cell, width, -1);
      return;
    }
    if (column == open.size()) open.push_back(blocks++);
    onCell(cell, width, static_cast<long>(open[column]));
    column++;
  }
}

// Lays out one section and writes it, a chunk at a time.
void writeSection(std::string_view section, bool atEnd, std::string& buf, std::ostream& out) {
  std::vector<size_t> width;
  walkSection(
      section, atEnd,
      [&](std::string_view, size_t w, long block) {
        if (block < 0) return;
        if (static_cast<size_t>(block) >= width.size()) width.resize(block + 1, 0);
        width[block] = std::max(width[block], w + TabWriter::kPadding);
      },
      [] {});
  walkSection(
      section, atEnd,
      [&](std::string_view text, size_t w, long block) {
        buf.append(text);
        if (block >= 0) buf.append(width[block] - w, ' ');
      },
      [&] {
        buf += '\n';
        if (buf.size() >= kWriteChunk) {
          out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
          buf.clear();
        }
      });
}

}  // namespace

TabWriter::TabWriter(std::ostream& out) : out_(out), escape_(escapesControls(out)) {}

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
  // Tab and line feed are never escaped, so escaping the whole text is
  // escaping each cell, and the widths below are those of the escaped cells.
  if (escape_) pending_ = escapeControls(pending_);
  std::string buf;
  buf.reserve(kWriteChunk + 4096);
  std::string_view text = pending_;
  // A form feed ends every column block, as a flush does, and is written as
  // a line feed.
  for (size_t start = 0;;) {
    size_t ff = text.find('\f', start);
    if (ff == std::string_view::npos) {
      writeSection(text.substr(start), true, buf, out_);
      break;
    }
    writeSection(text.substr(start, ff - start), false, buf, out_);
    buf += '\n';
    start = ff + 1;
  }
  out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  pending_.clear();
  if (!out_) throw Error("failed to write output");
}

}  // namespace quorvel::output
