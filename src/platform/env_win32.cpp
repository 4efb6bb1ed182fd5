// Windows side of the environment: variables are read as the UTF-16 text
// the system keeps (not through the C library's copy in the ANSI code page),
// and there is no per-user folder to fall back on beyond what the caller
// reads from the environment itself.
#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

std::optional<std::string> env_unicode(const char* name) {
  const std::wstring wide_name = win32::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value reads as length 0 with no error; a missing variable as
    // length 0 with ERROR_ENVVAR_NOT_FOUND.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      value.clear();
      break;
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.assign(length, L'\0');  // the size asked for includes the terminator
  }
  if (!win32::is_valid_utf16(value)) return std::nullopt;
  return win32::narrow(value);
}

std::optional<std::filesystem::path> default_local_data_folder() { return std::nullopt; }

std::optional<std::filesystem::path> user_home_folder() {
  auto profile = env_unicode("USERPROFILE");
  if (!profile || profile->empty()) return std::nullopt;
  return std::filesystem::path(win32::widen(*profile));
}

std::vector<std::filesystem::path> system_secret_folders() {
  std::wstring system(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (length == 0 || length >= system.size()) return {};
  system.resize(length);
  return {std::filesystem::path(system) / L"config"};
}

std::optional<std::filesystem::path> daemon_data_base() {
  if (auto local = env_unicode("LOCALAPPDATA"); local && !local->empty()) {
    return std::filesystem::path(win32::widen(*local));
  }
  if (auto home = user_home_folder()) return *home / L"AppData" / L"Local";
  return std::nullopt;
}

}  // namespace kavri::platform
