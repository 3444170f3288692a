#include "cmd/families.h"

namespace quorvel::cmd {

// The families of this folder (identity and administration) attach here as they are added.
void registerAdminFolder(cli::Command&) {}

}  // namespace quorvel::cmd
