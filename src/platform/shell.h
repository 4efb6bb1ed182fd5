// The desktop shell that shows a folder or opens a file in the application
// the user chose for its type. On Windows that is the program "explorer";
// on a Linux desktop it is the freedesktop opener "xdg-open".
#pragma once

#include <string>

#include "platform/process.h"
#include "result.h"

namespace kavri::platform {

// The shell program's bare name on this system.
#ifdef _WIN32
inline constexpr char kShellProgram[] = "explorer";
#else
inline constexpr char kShellProgram[] = "xdg-open";
#endif

// Starts the shell program, found by the bare-name search rules, with the one
// argument `target`, and does not wait for it or look at how it ends. The
// error is the OS error text of a start that failed.
Result<void> open_with_shell(const std::string& target, const ProgramSearch& search = {});

}  // namespace kavri::platform
