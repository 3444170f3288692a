#include "cmd/families.h"

namespace quorvel::cmd {

// The families of this folder (the platform services) attach here as they are added.
void registerServicesFolder(cli::Command&) {}

}  // namespace quorvel::cmd
