#pragma once
// Steps more than one admin group takes.
#include <string>

namespace quorvel::cmd {

/// The one accepted role ("admin" or "member"), lower-cased and trimmed;
/// the refusal quotes it as typed.
std::string adminRole(const std::string& typed);

}  // namespace quorvel::cmd
