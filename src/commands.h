// The program's ten IPC commands. The framework hands every invocation whose
// name is one of ours to dispatch_command with the raw JSON text of its
// arguments object; the reply is the JSON text of the result, or one plain
// message that rejects the call.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace kavri {

struct AppState;

// True for the ten command names (exact, case-sensitive).
bool is_program_command(std::string_view name);

// Binds the arguments (rejecting missing or ill-typed ones with a message that
// names the command and the key) and runs the body on the calling thread.
// An unknown name is rejected with a "not found" message.
Result<std::string> dispatch_command(AppState& state, std::string_view name,
                                     std::string_view args_json);

}  // namespace kavri
