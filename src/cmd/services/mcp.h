#pragma once
// The pure helpers of the `mcp` family, apart so that unit tests reach them.
#include <string>

#include "json/value.h"

namespace quorvel::cmd {

/// "-" for an empty or blank handler, else "1 line" or "<k> lines"; trailing
/// line feeds do not count as lines.
std::string mcpHandlerCell(const std::string& handler);

/// The version argument as canonical decimal text (" 007 " gives "7"), or
/// "invalid version %q: ..." for anything that is not a whole number from 1 up.
std::string mcpParseVersion(const std::string& text);

/// The server object of a reply: the value under `mcp_server` when the reply
/// wraps one, else the reply unchanged.
json::Raw mcpUnwrapServer(const json::Raw& reply);

}  // namespace quorvel::cmd
