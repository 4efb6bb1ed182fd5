// The Windows side of test_support.h: temp folders under the user's temp
// folder, files written and read through their UTF-16 names, and
// environment variables set in the process environment that Win32 (and every
// child) sees, where an empty value is a value.
#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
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
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  static std::atomic<unsigned> counter{0};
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
  std::error_code ec;
  // Read-only files cannot be deleted on Windows; clear the flag first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const std::wstring wide_name = wide_env(name);
  std::wstring old(32767, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), old.data(), 32767);
  had_old_ = length != 0 || GetLastError() == ERROR_SUCCESS;
  if (had_old_) old_ = platform::win32::narrow(std::wstring_view(old.data(), length));
  SetEnvironmentVariableW(wide_name.c_str(),
                          value ? platform::win32::widen(value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  const std::wstring wide_name = wide_env(name_.c_str());
  SetEnvironmentVariableW(wide_name.c_str(),
                          had_old_ ? platform::win32::widen(old_).c_str() : nullptr);
}

}  // namespace kavri::test
