#pragma once
// Agent memory and knowledge: the command groups and the renderers of their
// answers.
#include <ostream>
#include <string>

#include "cmd/run.h"
#include "json/value.h"

namespace quorvel::cli {
class Command;
}

namespace quorvel::cmd {

/// The stored policy as label/value rows: the effective mode first, then
/// each stored setting that is present. Throws when the answer cannot be read.
void agentsRenderMemoryPolicy(std::ostream& w, const json::Raw& raw);

/// The facts of a listing as a table (ID, CREATED in UTC, AUTHOR, SOURCE,
/// STATE, FACT cut to 160 characters), or the empty sentence. Throws when
/// the answer cannot be read.
void agentsRenderFacts(std::ostream& w, const json::Raw& raw, const std::string& emptySentence);

/// The one-line outcome of a write (remember, knowledge add). Throws when
/// the answer cannot be read.
void agentsRenderWriteResult(std::ostream& w, const json::Raw& raw);

/// The run function that posts to a fact's action path (the fact id joined
/// with `suffix`, e.g. ":confirm", as one segment) and prints
/// "<word> fact <id>".
RunFn agentsMemoryFactMethod(const std::string& suffix, const std::string& word);

/// Attaches `memory` and `knowledge` under `agents`.
void registerAgentsMemory(cli::Command& root);

}  // namespace quorvel::cmd
