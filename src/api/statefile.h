#pragma once
// The program's state files (configuration, session-token cache): where they
// live and how they are read and written safely.
//
// Location: "<user config dir>/orvane-ai/<name>", where the user configuration
// directory is $XDG_CONFIG_HOME when set and absolute, else $HOME/.config;
// when neither gives one, "<$TMPDIR or /tmp>/<fallbackName>".
//
// Writes are atomic: a new temporary file (exclusive create, mode 0600) in the
// same directory, then rename over the target, so an interrupted write never
// leaves a half file and the result is always 0600. Under the shared TMPDIR
// fallback a symbolic link is never followed, and a file that is not owned by
// the current user or is writable by group or others is ignored on read.
#include <optional>
#include <string>

#include "base/env.h"

namespace quorvel::api {

/// The user configuration directory in this environment, or nothing when unavailable.
std::optional<std::string> userConfigDir(const EnvLookup& env);

/// Where a state file lives: `name` inside "<config dir>/orvane-ai", or
/// `fallbackName` in $TMPDIR (or /tmp).
struct StatePath {
  std::string path;
  bool shared = false;  // in the TMPDIR fallback
};
StatePath statePath(const EnvLookup& env, const std::string& name,
                    const std::string& fallbackName);

/// Reads a whole state file. Returns nothing when it does not exist (or, in the
/// shared fallback, when it is a link or is not safely ours); throws
/// quorvel::Error for any other read failure.
std::optional<std::string> readStateFile(const StatePath& p);

/// Creates the parent directory (0700, with parents) when missing, then
/// atomically replaces the file with `content` (mode 0600). Throws on failure.
void writeStateFile(const StatePath& p, const std::string& content);

/// Removes the file; a missing file is no error. Throws on other failures.
void removeStateFile(const StatePath& p);

}  // namespace quorvel::api
