// POSIX side of the desktop shell: xdg-open, started detached. An argument
// list needs no quoting here, each argument reaches the program as it is.
#include "platform/shell.h"

namespace kavri::platform {

Result<void> open_with_shell(const std::string& target, const ProgramSearch& search) {
  return start_detached(kShellProgram, {target}, search);
}

}  // namespace kavri::platform
