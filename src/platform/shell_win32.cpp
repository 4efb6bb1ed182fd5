// Windows side of the desktop shell: the program "explorer", found by the
// bare-name search (never in the current folder) and started with the one
// target as a single argument, quoted when it holds a blank or a tab. It is
// not waited for and its handles are closed at once.
#include "platform/shell.h"

namespace kavri::platform {

Result<void> open_with_shell(const std::string& target, const ProgramSearch& search) {
  return start_detached(kShellProgram, {target}, search);
}

}  // namespace kavri::platform
