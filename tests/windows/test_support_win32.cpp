// The Windows side of test_support.h: temp folders under the user's temp
// folder, and environment variables set in the process environment that
// Win32 (and every child) sees, where an empty value is a value; file
// times as FILETIME.
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/wide_text_win32.h"
#include "test_support.h"

namespace kavri::test {

namespace {

std::wstring wide_env(const char* name) { return platform::win32::widen(name); }

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW returns the size it needs when the buffer is too small, so zero means failure and
  // a length over MAX_PATH means the path did not fit.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  static std::atomic<unsigned> counter{0};
  // Each name joins the process id, the tick count modulo 100000 and a counter shared by all
  // TempDirs of the process; only ERROR_ALREADY_EXISTS leads to another try, and any other error
  // throws at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name =
        std::wstring(base) + L"kavri-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(counter++);
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      path_ = name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temp folder");
}

TempDir::~TempDir() {
  // Errors go to ec and are ignored: the walk stops at its first error and remove_all deletes what
  // it can, so the destructor never throws.
  std::error_code ec;
  // Read-only files cannot be deleted on Windows; clear the flag first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const std::wstring wide_name = wide_env(name);
  std::wstring old(32767, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), old.data(), 32767);
  // The call returns zero both for an unset variable and for an empty value; the cleared error
  // code stays ERROR_SUCCESS only for the empty value, so that still counts as set.
  had_old_ = length != 0 || GetLastError() == ERROR_SUCCESS;
  if (had_old_) old_ = platform::win32::narrow(std::wstring_view(old.data(), length));
  SetEnvironmentVariableW(wide_name.c_str(),
                          value ? platform::win32::widen(value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  const std::wstring wide_name = wide_env(name_.c_str());
  // Puts back the saved value, or removes the variable when none was set before.
  SetEnvironmentVariableW(wide_name.c_str(),
                          had_old_ ? platform::win32::widen(old_).c_str() : nullptr);
}

void set_mtime(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanos) {
  // FILETIME counts 100-nanosecond ticks from 1601, 11644473600 seconds before the Unix epoch;
  // seconds 0 and nanos 250 give 116444736000000002.
  const std::int64_t since_1601 = (seconds + 11644473600LL) * 10000000LL + nanos / 100;
  FILETIME t{static_cast<DWORD>(since_1601 & 0xFFFFFFFF), static_cast<DWORD>(since_1601 >> 32)};
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  // Only the last-write time changes, because the null pointers leave the creation and access
  // times alone.
  const bool set = SetFileTime(h, nullptr, nullptr, &t) != 0;
  CloseHandle(h);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
}

}  // namespace kavri::test
