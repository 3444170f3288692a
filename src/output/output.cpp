// The output layer: format choice, the generic table, and the row helpers.
#include "output/output.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <optional>

#include "base/errors.h"
#include "base/strings.h"
#include "output/internal.h"

namespace quorvel::output {

using json::ObjectKind;
using json::Value;

namespace {

// Map members sorted by key, a later duplicate replacing an earlier one.
std::vector<const json::Member*> sortedMembers(const Value& v) {
  std::vector<const json::Member*> members;
  for (const auto& m : v.members()) members.push_back(&m);
  // A stable sort keeps duplicates in their source order, so the replacement below makes the last
  // one win.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
  std::vector<const json::Member*> unique;
  for (const auto* m : members) {
    if (!unique.empty() && unique.back()->key == m->key) {
      // A later duplicate replaces the earlier one in place, so each key appears once: a:1 then
      // a:2 keeps a:2.
      unique.back() = m;
    } else {
      unique.push_back(m);
    }
  }
  return unique;
}

// The default text form of a value in a table cell.
std::string textOf(const Value& v) {
  // Null is empty here, not "-". Lists show as [a b], records show their values alone in member
  // order, and other objects show as map[k:v] with keys sorted.
  switch (v.kind()) {
    case Value::Kind::Null:
      return "";
    case Value::Kind::Bool:
      return v.boolean() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(v.integer());
    case Value::Kind::Double:
      return detail::formatShortest(v.number());
    case Value::Kind::String:
      return v.text();
    case Value::Kind::Raw:
      // Raw text is shown trimmed of surrounding white space, without being decoded.
      return trimSpace(v.text());
    case Value::Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.items().size(); i++) {
        if (i) out += ' ';
        out += textOf(v.items()[i]);
      }
      return out + "]";
    }
    case Value::Kind::Object: {
      std::string out;
      if (v.objectKind() == ObjectKind::Record) {
        out = "{";
        bool first = true;
        for (const auto& m : v.members()) {
          if (!first) out += ' ';
          first = false;
          // A member without a value still takes its slot, as an empty text.
          out += m.value ? textOf(*m.value) : "";
        }
        return out + "}";
      }
      out = "map[";
      bool first = true;
      for (const auto* m : sortedMembers(v)) {
        if (!first) out += ' ';
        first = false;
        out += m->key + ":" + (m->value ? textOf(*m->value) : "");
      }
      return out + "]";
    }
  }
  return "";
}

bool isRecord(const Value& v) {
  return v.kind() == Value::Kind::Object && v.objectKind() == ObjectKind::Record;
}

void printFlattened(std::ostream& w, const nlohmann::json& object) {
  TabWriter tw(w);
  for (const auto& row : flattenObject("", object)) tw.row({row.name, row.value});
  tw.flush();
}

// Writes the one-line JSON form, or the error line; returns the failure.
std::optional<Error> emitLine(std::ostream& w, const Value& v) {
  // The compact form is built completely before anything is written, so a failing value never
  // leaves half a line on the stream.
  std::string line;
  try {
    line = json::writeCompact(v);
  } catch (const Error& e) {
    // The error line is itself JSON with the message quoted, so a line reader still gets one
    // object per line.
    w << "{\"error\":" << goQuote(e.message()) << "}\n";
    return e;
  }
  w << line << '\n';
  return std::nullopt;
}

}  // namespace

// jsonLine outranks any format, and an unknown format falls back to the table, whereas printResult
// throws for one.
Form formOf(std::string_view format, bool jsonLine) {
  if (jsonLine) return Form::JSONLine;
  if (format == "json") return Form::JSON;
  if (format == "yaml") return Form::YAML;
  return Form::Table;
}

void output(std::ostream& w, const Value& v, const Renderer& render, Form form) {
  switch (form) {
    case Form::JSONLine:
      // The error line alone would let a script take a failure for success.
      if (auto err = emitLine(w, v)) throw *err;
      return;
    case Form::JSON:
      printResult(w, v, "json");
      return;
    case Form::YAML:
      printResult(w, v, "yaml");
      return;
    case Form::Table:
      // A command's own renderer takes precedence; without one, the value is laid out generically.
      if (render) {
        render(w);
      } else {
        renderTable(w, v);
      }
      return;
  }
}

// Returns false when the error line was written instead of the value; it does not throw.
bool emitJSON(std::ostream& w, const Value& v) { return !emitLine(w, v).has_value(); }

void printResult(std::ostream& w, const Value& v, const std::string& format) {
  // An empty format means the table.
  if (format.empty() || format == "table") {
    renderTable(w, v);
  } else if (format == "json") {
    w << json::writeIndented(v) << '\n';
  } else if (format == "yaml") {
    w << toYAML(v);
  } else {
    throw Error("invalid output format " + goQuote(format) + ": want table, json, or yaml");
  }
}

void renderTable(std::ostream& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return;
    case Value::Kind::Raw:
      printRawTable(w, json::Raw{v.text()});
      return;
    case Value::Kind::Array: {
      const auto& items = v.items();
      bool anyRecord = std::any_of(items.begin(), items.end(), isRecord);
      bool onlyRecords = std::all_of(items.begin(), items.end(),
                                     [](const Value& i) { return isRecord(i) || i.isNull(); });
      TabWriter tw(w);
      // Records become columns when the value names its columns, or when every item is a record or
      // null and at least one is a record; otherwise each item is a one-cell row.
      if (!v.recordColumns().empty() || (anyRecord && onlyRecords)) {
        std::vector<std::string> columns = v.recordColumns();
        if (columns.empty()) {
          // Columns follow the first record's member order; anyRecord guarantees one exists when
          // recordColumns is empty.
          auto first = std::find_if(items.begin(), items.end(), isRecord);
          for (const auto& m : first->members()) columns.push_back(m.key);
        }
        std::vector<std::string> header;
        for (const auto& c : columns) header.push_back(asciiUpper(c));
        tw.row(header);
        for (const auto& item : items) {
          std::vector<std::string> cells;
          for (const auto& c : columns) {
            auto m = std::find_if(item.members().begin(), item.members().end(),
                                  [&](const json::Member& m) { return m.key == c; });
            // A column the item lacks, or a member without a value, gives an empty cell.
            cells.push_back(m != item.members().end() && m->value ? textOf(*m->value) : "");
          }
          tw.row(cells);
        }
      } else {
        for (const auto& item : items) tw.row({textOf(item)});
      }
      tw.flush();
      return;
    }
    case Value::Kind::Object: {
      if (v.objectKind() == ObjectKind::Map) {
        // A map is written and parsed again as generic JSON, so flattenObject walks it as dotted
        // paths with keys sorted.
        printFlattened(w, json::parseGeneric(json::writeCompact(v)));
        return;
      }
      TabWriter tw(w);
      // Only string maps are sorted, with duplicates collapsed; records keep their member order
      // and duplicates.
      if (v.objectKind() == ObjectKind::StringMap) {
        for (const auto* m : sortedMembers(v)) {
          tw.row({m->key, m->value ? textOf(*m->value) : ""});
        }
      } else {
        for (const auto& m : v.members()) tw.row({m.key, m.value ? textOf(*m.value) : ""});
      }
      tw.flush();
      return;
    }
    default: {
      TabWriter tw(w);
      tw.row({textOf(v)});
      tw.flush();
    }
  }
}

std::vector<TableRow> flattenObject(const std::string& prefix, const nlohmann::json& object) {
  // Depth first with one shared path buffer: memory stays linear in the
  // depth however deeply a server nests its objects.
  struct Frame {
    const nlohmann::json* object;
    nlohmann::json::const_iterator next;
    size_t pathLength;
  };
  std::vector<TableRow> rows;
  // Anything but an object yields no rows.
  if (!object.is_object()) return rows;
  std::string path = prefix;
  std::vector<Frame> stack{{&object, object.begin(), path.size()}};
  while (!stack.empty()) {
    // top is not used after the push_back below, which may move the stack's storage.
    Frame& top = stack.back();
    if (top.next == top.object->end()) {
      stack.pop_back();
      continue;
    }
    auto it = top.next++;  // std::map order: keys sorted bytewise
    // Cutting back to the parent's length drops the previous sibling's key first, so a.b is
    // followed by a.c, not a.b.c.
    path.resize(top.pathLength);
    if (!path.empty()) path += '.';
    path += it.key();
    const auto& value = it.value();
    // Only non-empty objects are descended into; an empty object is a leaf shown as "-", so
    // {"a":{}} gives the row a, -.
    if (value.is_object() && !value.empty()) {
      stack.push_back({&value, value.begin(), path.size()});
    } else {
      rows.push_back({path, value.is_object() ? "-" : scalarCell(value)});
    }
  }
  return rows;
}

namespace {

// The generic table's number form: a whole double below 2^53 as an integer,
// any other as plain decimal digits (agentsScalar's form differs; see cells.cpp).
void appendCellNumber(std::string& out, double d) {
  // 2^53 is where doubles stop holding every integer, so 1152921504606846976.0 prints in plain
  // decimal as 1152921504606847000.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    out += std::to_string(static_cast<int64_t>(d));
  } else {
    out += detail::formatPlainDecimal(d);
  }
}
// An empty text shows as "-", unlike agentsScalar's form.
void appendCellText(std::string& out, const std::string& s) { out += s.empty() ? "-" : s; }
constexpr json::ScalarForm kCellForm{"-", appendCellNumber, appendCellText};

}  // namespace

std::string scalarCell(const nlohmann::json& v) {
  std::string out;
  if (json::appendScalarText(out, v, kCellForm)) return out;
  switch (v.type()) {
    case nlohmann::json::value_t::array: {
      // An empty list is "-". A list holding any list or object is shown whole as JSON; otherwise
      // its scalars are joined by ", ": [1,"a",null] gives 1, a, -.
      if (v.empty()) return "-";
      bool nested = std::any_of(v.begin(), v.end(),
                                [](const nlohmann::json& e) { return e.is_structured(); });
      if (nested) return json::writeGeneric(v);
      for (size_t i = 0; i < v.size(); i++) {
        if (i) out += ", ";
        out += scalarCell(v[i]);
      }
      return out;
    }
    case nlohmann::json::value_t::object:
      return json::writeGeneric(v);
    default:
      return "-";
  }
}

std::string humanBytes(int64_t n) {
  // Every value below 1024, negatives included, is shown as whole bytes.
  if (n < 1024) return strf("%lld B", static_cast<long long>(n));
  int64_t q = n / 1024;
  int exp = 0;
  while (q >= 1024) {
    q /= 1024;
    exp++;
  }
  // exp counts divisions beyond the first, so the divisor is 1024^(exp+1): 1536 gives q=1, exp=0,
  // "1.5 KiB". The largest int64 reaches exp 5, 'E'.
  double div = std::pow(1024.0, exp + 1);
  return strf("%.1f %ciB", static_cast<double>(n) / div, "KMGTPE"[exp]);
}

void renderRows(std::ostream& w, const std::vector<json::Raw>& items,
                const std::string& emptySentence, const RowFn& row,
                const std::vector<std::string>& headers) {
  // Without items only the sentence is printed, no headers.
  if (items.empty()) {
    w << emptySentence << '\n';
    return;
  }
  TabWriter tw(w);
  tw.row(headers);
  for (const auto& item : items) tw.row(row(item));
  tw.flush();
}

void printRawTable(std::ostream& w, const json::Raw& raw) {
  nlohmann::json decoded;
  bool parsed = true;
  try {
    decoded = json::parseGeneric(raw.bytes);
  } catch (const Error&) {
    parsed = false;
  }
  // JSON null prints nothing and an object flattens. Any other value, or bytes that do not parse,
  // print as one compact line, with unparsable bytes kept as they came.
  if (parsed && decoded.is_null()) return;
  if (parsed && decoded.is_object()) {
    printFlattened(w, decoded);
    return;
  }
  w << compactJSON(raw.bytes) << '\n';
}

void outputRows(std::ostream& w, const std::vector<json::Raw>& items,
                const std::string& emptySentence, const std::vector<std::string>& headers,
                const RowFn& row, Form form) {
  // The raw array is what the json, yaml and jsonline forms print; the table form uses renderRows
  // instead of the generic table.
  output(
      w, Value::rawArray(items),
      [&](std::ostream& to) { renderRows(to, items, emptySentence, row, headers); }, form);
}

void outputObject(std::ostream& w, const json::Raw& raw, Form form) {
  output(w, Value(raw), [&](std::ostream& to) { printRawTable(to, raw); }, form);
}

std::string orDash(std::string_view s) { return s.empty() ? "-" : std::string(s); }

std::string compactJSON(std::string_view raw) {
  // An empty input stays empty without being parsed.
  if (raw.empty()) return "";
  try {
    return json::writeGeneric(json::parseGeneric(raw));
  } catch (const Error&) {
    return std::string(raw);
  }
}

}  // namespace quorvel::output
