/*
 * Hooks the guard commands into the command tree by passing the root on to registerGuard.
 */
#include "cmd/frame/families.h"
#include "cmd/guard/guard.h"

namespace quorvel::cmd {

void registerGuardFolder(cli::Command& root) { registerGuard(root); }

}  // namespace quorvel::cmd
