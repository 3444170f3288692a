#include "cmd/families.h"

namespace quorvel::cmd {

// The families of this folder (guardrail policies and the guard group) attach here as they are added.
void registerGuardFolder(cli::Command&) {}

}  // namespace quorvel::cmd
