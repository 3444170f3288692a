#include "output/aligned_rows.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/errors.h"
#include "base/strings.h"
#include "output/output.h"
#include "output/terminal_text.h"

namespace quorvel::output {

namespace {

constexpr size_t kPendingLimit = 64 << 10;
constexpr size_t kWriteChunk = 64 << 10;

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

size_t cellWidth(std::string_view s) { return isASCII(s) ? s.size() : codePointCount(s); }

bool hasLayoutChar(std::string_view s) {
  for (char c : s) {
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f') return true;
  }
  return false;
}

}  // namespace

AlignedRows::AlignedRows(std::initializer_list<std::string_view> header)
    : width_(header.size(), 0) {
  addCells(header);
}

void AlignedRows::add(std::initializer_list<std::string_view> cells) {
  addCells(cells);
  rows_++;
}

void AlignedRows::addCells(std::initializer_list<std::string_view> cells) {
  assert(cells.size() == width_.size());
  size_t j = 0;
  for (std::string_view cell : cells) {
    if (j > 0) pending_ += '\t';
    pending_ += cell;
    if (plain_) {
      if (hasLayoutChar(cell)) {
        plain_ = false;
      } else if (j + 1 < width_.size()) {  // the last cell is never padded
        width_[j] = std::max(width_[j], cellWidth(cell));
      }
    }
    j++;
  }
  pending_ += '\n';
  if (pending_.size() >= kPendingLimit) settle();
}

void AlignedRows::settle() {
  text_.append(pending_);
  pending_.clear();
}

void AlignedRows::write(std::ostream& out) {
  settle();
  // Escapes change the widths kept as the rows came, so on a terminal
  // TabWriter lays out the text, escaping it.
  if (!plain_ || escapesControls(out)) {
    TabWriter tw(out);
    tw.reserve(text_.size());
    text_.forEachPiece([&](std::string_view piece) { tw.write(piece); });
    tw.flush();
    return;
  }
  // Every line has exactly one cell per column, so each column is one block
  // over the whole table: pad each cell but the last to its column's width.
  std::string buf;
  buf.reserve(kWriteChunk + 4096);
  std::string carry;  // a line split between two pieces
  auto line = [&](std::string_view l) {
    size_t j = 0;
    for (;;) {
      size_t tab = j + 1 < width_.size() ? l.find('\t') : std::string_view::npos;
      if (tab == std::string_view::npos) {
        buf += l;
        break;
      }
      std::string_view cell = l.substr(0, tab);
      buf += cell;
      buf.append(width_[j] + TabWriter::kPadding - cellWidth(cell), ' ');
      l.remove_prefix(tab + 1);
      j++;
    }
    buf += '\n';
    if (buf.size() >= kWriteChunk) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  };
  text_.forEachPiece([&](std::string_view piece) {
    while (!piece.empty()) {
      const char* nl = static_cast<const char*>(std::memchr(piece.data(), '\n', piece.size()));
      if (nl == nullptr) {
        carry += piece;
        return;
      }
      size_t n = static_cast<size_t>(nl - piece.data());
      if (!carry.empty()) {
        carry += piece.substr(0, n);
        line(carry);
        carry.clear();
      } else {
        line(piece.substr(0, n));
      }
      piece.remove_prefix(n + 1);
    }
  });
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  if (!out) throw Error("failed to write output");
}

}  // namespace quorvel::output
