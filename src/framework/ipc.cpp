#include "framework/ipc.h"

#include <nlohmann/json.hpp>

namespace kavri::framework {

Result<IpcCall> parse_ipc_message(std::string_view message) {
  auto newline = message.find('\n');
  if (newline == std::string_view::npos) return make_error("malformed IPC message");
  auto name = nlohmann::json::parse(message.substr(0, newline), nullptr, false);
  if (!name.is_string()) return make_error("malformed IPC message: the name is not a string");
  auto args = message.substr(newline + 1);
  auto first = args.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || args[first] != '{')
    return make_error("malformed IPC message: the arguments are not an object");
  return IpcCall{name.get<std::string>(), args};
}

}  // namespace kavri::framework
