#pragma once
// The `serverless` group: scale-to-zero container services on serverless-api,
// their settings, logs, source deploy and triggers.
#include <string>
#include <vector>

#include "cli/command.h"
#include "json/value.h"

namespace quorvel::api {
class Client;
}

namespace quorvel::cmd {

/// Attaches the `serverless` group and everything under it.
void registerServerless(cli::Command& root);

// ---- Pieces shared by the files of this family

/// The 21 settings flags of `create` and `update`.
void serverlessAddServiceFlags(cli::FlagSet& f);
/// The settings body from the flags that were given (possibly empty); throws
/// the first refusal. Reads no client.
json::Value serverlessServiceBody(const cli::Invocation& inv);

/// The `traffic` entries of set-traffic, in argument order; throws for the
/// first entry that does not parse.
std::vector<json::Value> serverlessParseTraffic(const std::vector<std::string>& args);

/// P/services followed by "/<segment>" for each segment, each part escaped
/// as one segment: the routes of the service commands that have no typed call.
std::string serverlessServicePath(const std::string& project,
                                  const std::vector<std::string>& segments = {});

/// Copies a log stream to `out` as it arrives; with `follow` without a time limit.
void serverlessStreamLogs(api::Client& client, const std::string& path, bool follow,
                          std::ostream& out);

void registerServerlessServices(cli::Command& group);
void registerServerlessLogsDeploy(cli::Command& group);
void registerServerlessTriggers(cli::Command& group);

}  // namespace quorvel::cmd
