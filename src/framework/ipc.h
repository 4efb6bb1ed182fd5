// The page <-> host message format of the IPC channel. A call travels as one
// string: the operation or command name as a JSON string, a line feed, then
// the arguments object as JSON text. The host reads only the first line; the
// arguments are handed on as a slice of the message, so a large byte array is
// never parsed twice. The reply is the result's JSON text, which the page
// parses, or a plain message that rejects the call.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace kavri::framework {

struct IpcCall {
  std::string name;
  std::string_view args_json;  // a view into the message
};

// Splits a message; the name must be a JSON string without control
// characters and the arguments must start as a JSON object.
Result<IpcCall> parse_ipc_message(std::string_view message);

// Framework and plug-in operations are invoked as "plugin:<plug-in>|<op>";
// every other name is a command of the program.
inline constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace kavri::framework
