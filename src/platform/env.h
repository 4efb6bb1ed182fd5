// Environment and per-user folders, as the host reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kavri::platform {

// The variable's value when it is set and valid Unicode; an empty value
// counts as set.
std::optional<std::string> env_unicode(const char* name);

// The folder where per-user application data lives when the environment names
// none: on Linux the XDG data home ($XDG_DATA_HOME, else ~/.local/share); on
// Windows none, so the data folder falls back to the current folder.
std::optional<std::filesystem::path> default_local_data_folder();

}  // namespace kavri::platform
