#pragma once
// The output layer: every command hands its result to output(), which picks
// the one-line JSON mode, indented JSON, YAML or the command's own table.
// Everything here prints on the stream it is given (a command's standard
// output); nothing reaches for std::cout itself.
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvel::output {

/// The form output() prints in: the command's table, indented JSON, one
/// compact JSON line, or YAML. Each run picks it from its own command line.
enum class Form { Table, JSON, JSONLine, YAML };
/// The form of an --output value ("", "table", "json" or "yaml"; any other
/// gives Table) and the hidden --json, which wins over it.
Form formOf(std::string_view format, bool jsonLine);

/// A command's own table: prints it on the stream, throws on failure.
using Renderer = std::function<void(std::ostream&)>;

/// Prints a result in `form`. In JSONLine form, prints emitJSON's line; when
/// the value cannot be turned into JSON that line is {"error":"..."} and
/// output() then throws the failure, so the command exits 1. In Table form
/// without a renderer, prints the generic table.
void output(std::ostream& w, const json::Value& v, const Renderer& render, Form form);

/// The value as compact JSON on one line plus a line feed, or the
/// {"error":%q} line; returns false in the second case.
bool emitJSON(std::ostream& w, const json::Value& v);

/// Prints a value in a named format: "" or "table" (renderTable), "json"
/// (indented, plus a line feed) or "yaml"; any other name throws
/// "invalid output format %q: want table, json, or yaml".
void printResult(std::ostream& w, const json::Value& v, const std::string& format);

/// The YAML text of a value: made from its compact JSON decoded generically
/// (numbers as doubles); four-space indentation, natural key order.
std::string toYAML(const json::Value& v);
/// YAML of a decoded generic value.
std::string yamlOf(const nlohmann::json& generic);

/// The generic table of a value.
void renderTable(std::ostream& w, const json::Value& v);

/// One row of a flattened object: dotted name and rendered cell.
struct TableRow {
  std::string name;
  std::string value;
};
std::vector<TableRow> flattenObject(const std::string& prefix, const nlohmann::json& object);

/// One decoded JSON value as a table cell.
std::string scalarCell(const nlohmann::json& v);

/// "%d B" below 1024, else one decimal and KiB..EiB.
std::string humanBytes(int64_t n);

using RowFn = std::function<std::vector<std::string>(const json::Raw&)>;

/// A table of raw items (header, then one row per item), or the empty-list
/// sentence and a line feed when there are none.
void renderRows(std::ostream& w, const std::vector<json::Raw>& items,
                const std::string& emptySentence, const RowFn& row,
                const std::vector<std::string>& headers);

/// One raw JSON answer as flattened name/value rows, or its compactJSON line
/// when it is not an object.
void printRawTable(std::ostream& w, const json::Raw& raw);

/// output() of a list of raw items with a renderRows table.
void outputRows(std::ostream& w, const std::vector<json::Raw>& items,
                const std::string& emptySentence, const std::vector<std::string>& headers,
                const RowFn& row, Form form);
/// output() of one raw answer with a printRawTable table.
void outputObject(std::ostream& w, const json::Raw& raw, Form form);

/// The text, or "-" when it is empty.
std::string orDash(std::string_view s);

/// A raw value on one line with sorted keys (numbers through doubles); text
/// that is not JSON comes back unchanged; empty input gives "".
std::string compactJSON(std::string_view raw);

/// Elastic tab stops: cells separated by '\t', lines by '\n'; a column is as
/// wide as its widest cell (in code points) in the run of consecutive lines
/// that have it, plus a padding of 2 spaces; the last cell of a line is not
/// padded. Output appears on flush(). On a terminal, the control characters
/// of the text (row() cells and write() text alike) are shown escaped
/// (terminal_text.h), so the widths are those of the escaped cells.
class TabWriter {
 public:
  /// Spaces after the widest cell of a column.
  static constexpr size_t kPadding = 2;

  explicit TabWriter(std::ostream& out);
  ~TabWriter();
  void write(std::string_view text);
  /// Makes room for this many bytes of text, for a caller that knows the
  /// size of a long table before writing it.
  void reserve(size_t bytes) { pending_.reserve(bytes); }
  /// Writes the cells joined by tabs, then a line feed.
  void row(const std::vector<std::string>& cells);
  void flush();

 private:
  std::ostream& out_;
  std::string pending_;
  bool escape_;
};

}  // namespace quorvel::output
