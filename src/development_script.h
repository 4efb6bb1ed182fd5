// The daemon script's fixed development location on Windows, the last place
// where the launcher and the host look for it. Any user may make a folder at
// the root of C:, so a script there is run only while nobody but an
// administrator, the system or the user running it can change it: else one
// user could plant code that another user's launcher runs.
#pragma once

#include <filesystem>

#include "result.h"

namespace kavri {

#ifdef _WIN32
// Succeeds when the script, its folder and the folder above (which becomes
// the daemon's working folder and PYTHONPATH) can be changed only by trusted
// accounts. The error says which of them another account can change.
Result<void> development_script_trusted(const std::filesystem::path& script);
#endif

}  // namespace kavri
