/*
 * Attaches every identity and administration command family of this folder to the root command. It
 * does this by calling each family's own registration function, which is defined in that family's
 * file.
 */
#include "cmd/frame/families.h"

namespace quorvel::cmd {

// The families of this folder (identity and administration), one file each.
void registerProjects(cli::Command& root);
void registerOrgs(cli::Command& root);
void registerIam(cli::Command& root);
void registerInvitations(cli::Command& root);
void registerUsers(cli::Command& root);
void registerKeys(cli::Command& root);
void registerServiceAccounts(cli::Command& root);
void registerAudit(cli::Command& root);
void registerQuota(cli::Command& root);
void registerSearch(cli::Command& root);
void registerPlatform(cli::Command& root);

// Each family's register function is called once, with the same root, in the order of the
// declarations above.
void registerAdminFolder(cli::Command& root) {
  registerProjects(root);
  registerOrgs(root);
  registerIam(root);
  registerInvitations(root);
  registerUsers(root);
  registerKeys(root);
  registerServiceAccounts(root);
  registerAudit(root);
  registerQuota(root);
  registerSearch(root);
  registerPlatform(root);
}

}  // namespace quorvel::cmd
