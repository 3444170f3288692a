#pragma once
// Agent memory and knowledge: the command groups.
namespace quorvel::cli {
class Command;
}

namespace quorvel::cmd {

/// Attaches `memory` and `knowledge` under `agents`.
void registerAgentsMemory(cli::Command& root);

}  // namespace quorvel::cmd
