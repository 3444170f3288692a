#include "cmd/frame/families.h"
#include "cmd/services/pubsub/pubsub.h"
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
  // The pub/sub families in any order: whichever comes first makes the groups.
  registerPubsub(root);
  registerPubsubAdmin(root);
  registerPubsubReports(root);
  registerMemorystore(root);
  registerVectordb(root);
  registerVectordbPoints(root);
}

}  // namespace quorvel::cmd
