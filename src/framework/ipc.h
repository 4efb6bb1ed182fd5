// The page <-> host message format of the IPC channel. A call travels as one
// string: the operation or command name as a JSON string, a line feed, then
// the arguments object as JSON text. The host reads only the first line; the
// arguments are handed on as a slice of the message, so a large byte array is
// never parsed twice. The reply is the result's JSON text, which the page
// parses, or a plain message that rejects the call; a large byte buffer
// travels as its bytes in base64 instead (see byte_array_as_base64).
#pragma once

#include <cstddef>
#include <optional>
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

// A reply that is a compact JSON array of integers 0 to 255 ("[1,22,255]",
// the form byte buffers take) as those bytes in base64; nullopt for any
// other text, which then travels as it stands. In base64 a buffer crosses
// to the page in a third of the text and is decoded natively there instead
// of going through the page's JSON parser.
std::optional<std::string> byte_array_as_base64(std::string_view json_text);

// Replies shorter than this travel as JSON text whatever they hold.
inline constexpr std::size_t kByteReplyMinSize = 64 * 1024;

// Framework and plug-in operations are invoked as "plugin:<plug-in>|<op>";
// every other name is a command of the program.
inline constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace kavri::framework
