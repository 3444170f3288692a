#include "cmd/families.h"

namespace quorvel::cmd {

// The families of this folder (identity and administration), one file each.
void registerUsers(cli::Command& root);
void registerKeys(cli::Command& root);
void registerServiceAccounts(cli::Command& root);
void registerAudit(cli::Command& root);
void registerQuota(cli::Command& root);
void registerSearch(cli::Command& root);
void registerPlatform(cli::Command& root);

void registerAdminFolder(cli::Command& root) {
  registerUsers(root);
  registerKeys(root);
  registerServiceAccounts(root);
  registerAudit(root);
  registerQuota(root);
  registerSearch(root);
  registerPlatform(root);
}

}  // namespace quorvel::cmd
