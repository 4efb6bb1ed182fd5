// Environment and per-user folders, as the host reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavri::platform {

// The variable's value when it is set and valid Unicode; an empty value
// counts as set.
std::optional<std::string> env_unicode(const char* name);

// The folder where per-user application data lives when the environment names
// none: on Linux the XDG data home ($XDG_DATA_HOME, else ~/.local/share); on
// Windows none, so the data folder falls back to the current folder.
std::optional<std::filesystem::path> default_local_data_folder();

// The user's home folder: $HOME (else the account's) on Linux, the profile
// folder (USERPROFILE) on Windows. nullopt when none is known.
std::optional<std::filesystem::path> user_home_folder();

// Folders of the system itself that hold secrets of the machine, beyond the
// user's own: on Windows the registry hives (System32\config); none on Linux,
// where the kernel's file systems are judged apart.
std::vector<std::filesystem::path> system_secret_folders();

// The folder that holds the daemon's data folder ("KavriDaemon") when
// KAVRI_DAEMON_DATA_DIR names none, by the daemon's own rule: on Windows
// LOCALAPPDATA, else the profile's AppData\Local; on Linux the XDG data home.
std::optional<std::filesystem::path> daemon_data_base();

}  // namespace kavri::platform
