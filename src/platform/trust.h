// Who may change a file or folder, where that decides whether code found
// there may be run on the user's behalf.
#pragma once

#include <filesystem>

#include "result.h"

namespace kavri::platform {

#ifdef _WIN32
// Succeeds when only an administrator, the system or the current user can
// change the entry: one of them owns it, and its access list grants no one
// else the right to write into it, add to it, delete it, or change its
// permissions or owner. The error says who else can, or why it could not
// be told (an entry that cannot be judged is not trusted).
Result<void> only_trusted_can_change(const std::filesystem::path& path);
#endif

}  // namespace kavri::platform
