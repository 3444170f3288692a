#pragma once
// Readers of command arguments and flag values every family shares: texts
// given as "-", "@file" or a literal, on/off values, UUIDs, REVISION=PERCENT.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::cmd {

/// All of standard input. A failure is wrapped as "<failPrefix><reason>".
/// `headroom`: room for that many more bytes in the text, so that a large
/// input can be wrapped (a request body around it) without a copy.
std::string readStdinArg(const std::string& failPrefix, size_t headroom = 0);
/// The whole file at `path`, its failure wrapped as readStdinArg's.
std::string readFileArg(const std::string& path, const std::string& failPrefix,
                        size_t headroom = 0);

/// A flag value naming a text: exactly "-" reads all of standard input,
/// "@path" the whole file, anything else is the text itself. Read failures
/// name the text as `what`: "reading <what> from stdin: %w", "reading <what>
/// from %s: %w". `headroom` as for readStdinArg.
std::string readTextArg(const std::string& value, const std::string& what, size_t headroom = 0);
/// readTextArg of a message.
std::string readMessageArg(const std::string& value, size_t headroom = 0);
/// readMessageArg for a text too large to hold twice: the text is handed to
/// `piece` as it is read (a literal in one piece), after `expect` was told
/// its size when that is known up front (else 0). The same failures.
void readMessageArgPieces(const std::string& value, const std::function<void(size_t)>& expect,
                          const std::function<void(std::string_view)>& piece);

/// An on/off flag value: 1/on/yes/true or 0/off/no/false, trimmed and in any
/// case. Throws "--<flag> must be on or off, not \"<value>\"" otherwise.
/// Shared by every family.
bool agentsOnOff(const std::string& flag, const std::string& value);

/// 8-4-4-4-12 hexadecimal digits in either case, the whole text.
bool looksLikeUUID(std::string_view s);

/// Refuses an organisation or user id that is not a UUID: "%s must be a UUID,
/// got %q (org ids come from 'quorvel orgs list', user ids from 'quorvel orgs
/// members list <orgID> -o json')" with the label ("orgID", "userID", "--org").
void orgsRequireUUID(const std::string& label, const std::string& value);

/// An argument split at its first "=", or nothing when it has no "=" or
/// nothing before it.
std::optional<std::pair<std::string, std::string>> splitKeyValue(std::string_view arg);

/// KEY=VALUE arguments split at the first "=" (a later key wins); throws
/// "invalid KEY=VALUE pair: %q" for an argument without "=" or with an empty key.
std::map<std::string, std::string> kvPairs(const std::vector<std::string>& args);

/// One REVISION=PERCENT argument of a traffic split.
struct RevisionPercent {
  std::string revision;  // the text before the first "=", as typed
  int64_t percent = 0;
};
/// Splits a traffic argument at its first "=". No "=" or nothing before it is
/// refused with badTarget(arg); the percent may have blanks around it and one
/// trailing "%", and one that is no whole number is refused with "invalid
/// percent in %q: %q is not a whole number" (the argument, the text after "=").
RevisionPercent parseRevisionPercent(const std::string& arg,
                                     std::string (*badTarget)(const std::string& arg));

}  // namespace quorvel::cmd
