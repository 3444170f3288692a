#include "cmd/families.h"
#include "cmd/services/serverless/serverless.h"
#include "cmd/services/services.h"

namespace quorvel::cmd {

void registerServicesFolder(cli::Command& root) {
  registerOrvaneCloud(root);
  registerInference(root);
  registerMcp(root);
  registerServerless(root);
  registerGateway(root);
  registerSecrets(root);
  registerMemorystore(root);
  registerVectordb(root);
  registerVectordbPoints(root);
}

}  // namespace quorvel::cmd
