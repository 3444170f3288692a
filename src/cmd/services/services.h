#pragma once
// The families of src/cmd/services, attached by registerServicesFolder.
#include "cli/command.h"

namespace quorvel::cmd {

/// `orvane-cloud` (alias `oc`).
void registerOrvaneCloud(cli::Command& root);
/// The `mcp` group: MCP servers, their tools and versions.
void registerMcp(cli::Command& root);
/// The `inference` group: the hosted models.
void registerInference(cli::Command& root);
/// The `gateway` group: endpoints, publishing, keys and domains.
void registerGateway(cli::Command& root);
/// The `secrets` group: agent secrets, bindings and the project secret store.
void registerSecrets(cli::Command& root);
/// `memorystore`.
void registerMemorystore(cli::Command& root);
/// `vectordb`: the index commands, then the point commands.
void registerVectordb(cli::Command& root);
void registerVectordbPoints(cli::Command& root);

}  // namespace quorvel::cmd
