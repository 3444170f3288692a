/*
 * Builds Column values whose cell lambdas capture the member name by move and read it through a
 * LooseObject. It then hands any Columns to the output layer: headersOf takes the headers in
 * order, and rowOf turns each raw item into one cell per column. Both renderers build headers and
 * rows from the same Columns, so headers and cells line up by position.
 */
#include "cmd/frame/columns.h"

#include "output/output.h"

namespace quorvel::cmd {

namespace col {

Column text(std::string header, std::string member) {
  return {std::move(header),
          [m = std::move(member)](const LooseObject& o) { return output::orDash(o.str(m)); }};
}

Column plain(std::string header, std::string member) {
  // No dash, so an empty member leaves a blank cell.
  return {std::move(header), [m = std::move(member)](const LooseObject& o) { return o.str(m); }};
}

Column integer(std::string header, std::string member) {
  // A mistyped member such as "two" reads as 0 through o.integer.
  return {std::move(header),
          [m = std::move(member)](const LooseObject& o) { return std::to_string(o.integer(m)); }};
}

Column intOrDash(std::string header, std::string member) {
  return {std::move(header), [m = std::move(member)](const LooseObject& o) {
            auto v = o.optInt(m);
            // Null or missing gives no value and so "-", unlike col::integer's 0.
            return v ? std::to_string(*v) : std::string("-");
          }};
}

Column percent(std::string header, std::string member) {
  return {std::move(header), [m = std::move(member)](const LooseObject& o) {
            return std::to_string(o.integer(m)) + "%";
          }};
}

Column yesNo(std::string header, std::string member) {
  return {std::move(header),
          [m = std::move(member)](const LooseObject& o) { return cmd::yesNo(o.boolean(m)); }};
}

Column bytes(std::string header, std::string member) {
  return {std::move(header),
          [m = std::move(member)](const LooseObject& o) { return output::humanBytes(o.integer(m)); }};
}

Column fn(std::string header, std::function<std::string(const LooseObject&)> cell) {
  return {std::move(header), std::move(cell)};
}

}  // namespace col

namespace {

std::vector<std::string> headersOf(const Columns& columns) {
  std::vector<std::string> h;
  h.reserve(columns.size());
  for (const auto& c : columns) h.push_back(c.header);
  return h;
}

output::RowFn rowOf(const Columns& columns) {
  // Captures columns by reference, so the returned function is valid only while those Columns
  // live. Both callers use it within the one call.
  return [&columns](const json::Raw& item) {
    // Wraps each item once so every column reads the same object; a non-object item still yields a
    // full row.
    LooseObject o(item);
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (const auto& c : columns) cells.push_back(c.cell(o));
    return cells;
  };
}

}  // namespace

void renderColumns(std::ostream& w, const std::vector<json::Raw>& items,
                   const std::string& emptySentence, const Columns& columns) {
  // renderRows takes the row function before the headers, while output::outputRows below takes the
  // headers first.
  output::renderRows(w, items, emptySentence, rowOf(columns), headersOf(columns));
}

void outputRows(std::ostream& w, const std::vector<json::Raw>& items,
                const std::string& emptySentence, const Columns& columns, output::Form form) {
  output::outputRows(w, items, emptySentence, headersOf(columns), rowOf(columns), form);
}

}  // namespace quorvel::cmd
