#pragma once
// Steps more than one admin group takes.
#include <string>

#include "cmd/frame/columns.h"

namespace quorvel::cmd {

/// The one accepted role ("admin" or "member"), lower-cased and trimmed;
/// the refusal quotes it as typed.
std::string adminRole(const std::string& typed);

/// An API key's STATUS cell: "revoked", else "live" or "expired". Revoked wins
/// over live: a revoked key may still be reported live until the service's own
/// view catches up.
std::string keysStatus(const LooseObject& key);

}  // namespace quorvel::cmd
