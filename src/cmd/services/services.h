#pragma once
// The families of src/cmd/services, attached by registerServicesFolder.
#include "cli/command.h"

namespace quorvel::cmd {

/// `orvane-cloud` (alias `oc`).
void registerOrvaneCloud(cli::Command& root);

}  // namespace quorvel::cmd
