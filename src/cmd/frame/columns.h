#pragma once
// Column tables: a command's table declared as columns, each a header and
// the way it shows its cell from the item's members, read leniently (a
// missing or mistyped member gives that cell's empty form, never a failed row).
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api/loose.h"
#include "json/value.h"
#include "output/cells.h"
#include "output/output.h"

namespace quorvel::cmd {

// Commands read answers and show their cells through these, unqualified.
using api::decodeSummary;
using api::looseBool;
using api::looseInt;
using api::LooseObject;
using api::looseNumber;
using api::looseString;
using output::agentsPrintKV;
using output::AgentsKV;
using output::agentsScalar;
using output::keysTime;
using output::mcpOneLine;
using output::rfc3339Seconds;
using output::yesNo;

/// One column: its header and how one item shows in it.
struct Column {
  std::string header;
  std::function<std::string(const LooseObject&)> cell;
};
using Columns = std::vector<Column>;

namespace col {
/// The member's text, or "-" when empty.
Column text(std::string header, std::string member);
/// The member's text as it is, even empty.
Column plain(std::string header, std::string member);
/// The member as a whole number (0 when missing).
Column integer(std::string header, std::string member);
/// The member as a whole number, or "-" when missing or null.
Column intOrDash(std::string header, std::string member);
/// The member as a whole number followed by "%" (0% when missing).
Column percent(std::string header, std::string member);
/// The member as yes/no.
Column yesNo(std::string header, std::string member);
/// The member as a byte size ("%d B", "1.5 KiB"...).
Column bytes(std::string header, std::string member);
/// Any other cell.
Column fn(std::string header, std::function<std::string(const LooseObject&)> cell);
}  // namespace col

/// The header and one row per item, aligned, or the sentence when there are none.
void renderColumns(std::ostream& w, const std::vector<json::Raw>& items,
                   const std::string& emptySentence, const Columns& columns);

/// output() of a list of raw items with a column table.
void outputRows(std::ostream& w, const std::vector<json::Raw>& items,
                const std::string& emptySentence, const Columns& columns, output::Form form);

}  // namespace quorvel::cmd
