#pragma once
// The `guard` group: guardrail checks run directly on a piece of text, the
// restoring of masked values, the project's default policy and its counts.
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

class Run;

/// Attaches `guard` (scan, unmask, policy get|set, stats) to the root.
void registerGuard(cli::Command& root);

/// "/v1/projects/<id>/guard/<segment>", both parts escaped as path segments.
std::string guardPath(const std::string& projectId, const std::string& segment);

/// The text of `scan` or `unmask`: --text or --file (not both, one of them),
/// non-empty and at most 64 KiB.
std::string guardResolveText(Run& r);

/// The largest text one check takes, in bytes.
constexpr size_t kGuardMaxText = 65536;

/// The table form of a scan verdict on `w` (the answer's flattened rows when
/// it is not a verdict).
void guardRenderVerdict(std::ostream& w, std::string_view raw);

/// The restored text on `out`, and the counts (when any) on `err`.
void guardRenderUnmask(std::ostream& out, std::ostream& err, std::string_view raw);

/// Reads the policy at `path` and prints it (the table names `scope`:
/// "agent <name>" or "project default").
void guardShowPolicy(Run& r, api::Client& client, const std::string& path,
                     const std::string& scope);

/// Sends the partial policy of the invocation's flags to `path` and prints
/// the answer, then `note` on a line of its own after a blank one. The
/// caller resolves its project and client first: --denylist-add reads the
/// current policy at `path` while the body is built.
void guardChangePolicy(Run& r, api::Client& client, const std::string& path,
                       const std::string& scope, const std::string& note);

/// The tail of every long help of these groups: where the API address comes from.
extern const char* const kGuardAPIAddressHelp;

}  // namespace quorvel::cmd
