#pragma once
// A long table built row by row and written as TabWriter lays it out.
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "output/text_blocks.h"

namespace quorvel::output {

/// Rows with the header's number of cells, laid out exactly as TabWriter
/// lays out the same cells joined by tabs. The column widths are kept as the
/// rows arrive, so write() is one pass that only pads. A cell holding a
/// character TabWriter reads as layout (tab, line feed, vertical tab, form
/// feed) makes write() hand the whole text to TabWriter instead, whose
/// reading of it stands. On a terminal, write() shows control characters
/// escaped (terminal_text.h), laid out by TabWriter at their escaped widths.
class AlignedRows {
 public:
  explicit AlignedRows(std::initializer_list<std::string_view> header);

  /// One row; it must have as many cells as the header.
  void add(std::initializer_list<std::string_view> cells);
  /// The rows added, the header not counted.
  size_t rows() const { return rows_; }
  /// Writes the header and every row.
  void write(std::ostream& out);

 private:
  void addCells(std::initializer_list<std::string_view> cells);
  void settle();

  std::vector<size_t> width_;  // widest cell per column, in code points
  std::string pending_;        // rows not yet moved into text_
  TextBlocks text_;            // the text TabWriter would be given
  size_t rows_ = 0;
  bool plain_ = true;
};

}  // namespace quorvel::output
