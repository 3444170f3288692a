#pragma once
// The `pubsub` group: the data plane (topics and subscriptions read,
// publish, pull), their administration, and the project reports.
#include <map>
#include <string>
#include <vector>

#include "cli/command.h"
#include "json/value.h"

namespace quorvel::cmd {

class Run;

/// The data-plane commands: topics and subscriptions read, publish, pull.
void registerPubsub(cli::Command& root);
/// create, update, delete and ack under `pubsub topics` / `pubsub subscriptions`.
void registerPubsubAdmin(cli::Command& root);
/// credentials, usage and quota.
void registerPubsubReports(cli::Command& root);

/// The groups, made by whichever family asks first, so the three register in any order.
cli::Command& pubsubGroup(cli::Command& root);
cli::Command& pubsubTopicsGroup(cli::Command& root);
cli::Command& pubsubSubscriptionsGroup(cli::Command& root);

/// Refuses an empty --topic (blanks pass): subscriptions are nested under a topic.
void pubsubRequireTopic(const Run& r);

/// --attribute values as a map: each split at its first "=", the key not
/// empty, a later value for a key replacing the earlier one.
std::map<std::string, std::string> parseAttributes(const std::vector<std::string>& values);

/// A message's data for a table cell: "-" when empty, its standard base64
/// decoding (line breaks in the encoding skipped) with line feeds shown as
/// blanks and carriage returns dropped, or the text as it came when it is no
/// base64.
std::string decodePayload(const std::string& data);

/// The acknowledgement ids of a pull answer: the non-empty ack_id values in
/// message order.
std::vector<std::string> pullAckIDs(const json::Raw& pull);

}  // namespace quorvel::cmd
