#pragma once
// What the index and point commands of `vectordb` share, and the point
// helpers their unit tests reach.
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "json/value.h"

namespace quorvel::cmd {

/// The `vectordb` group, created on first use by either family.
cli::Command& vectordbGroup(cli::Command& root);

/// P/indexes followed by "/<segment>" for each segment, each escaped as one
/// segment: the routes of the index and point commands without a typed call.
std::string vectordbIndexesPath(const std::string& project,
                                const std::vector<std::string>& segments);

/// A point id typed on the command line: a JSON number for an unsigned
/// 64-bit decimal (canonical digits), else a JSON string of the trimmed text.
json::Raw vectordbPointID(std::string_view text);
/// The table cell of a point id: a string's text, else the raw digits, "-"
/// when missing.
std::string vectordbIDCell(const json::Raw* id);
/// A payload cell of at most n code points, "-" for none.
std::string vectordbCell(const json::Raw* payload, size_t n);

}  // namespace quorvel::cmd
