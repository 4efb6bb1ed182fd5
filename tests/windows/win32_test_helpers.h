// Helpers of the Windows suites: programs run with their standard error
// kept, process liveness by id, file identity, and the system's error texts.
#pragma once

#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/wide_text_win32.h"
#include "stand_in_daemon.h"
#include "test_support.h"

namespace kavri::test::win32 {

namespace fs = std::filesystem;

// Wine stands in for Windows in CI; a few of its answers differ, and the
// tests that meet them say so when they skip.
inline bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The folder's long name, asked of the system directly (the temp folder may
// be reported in 8.3 form), without the extended-length prefix.
inline std::string long_name(const fs::path& p) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetLongPathNameW(p.c_str(), buffer.data(), 32768);
  buffer.resize(length);
  return platform::win32::narrow(buffer);
}

// The system's text for a Win32 error code, in the host's form.
inline std::string os_text(DWORD code) { return platform::os_error_text(static_cast<int>(code)); }

// Whether two paths name the same file (same volume, same file index).
inline bool same_file(const fs::path& a, const fs::path& b) {
  auto identity = [](const fs::path& p, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// Grants everyone every right on the file or folder, as a folder that
// another user made at the root of C: may. False when the system refuses.
inline bool let_everyone_change(const fs::path& p) {
  unsigned char world[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof world;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &size)) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  BuildTrusteeWithSidW(&access.Trustee, world);
  PACL old_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &old_acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  PACL new_acl = nullptr;
  DWORD status = SetEntriesInAclW(1, &access, old_acl, &new_acl);
  if (status == ERROR_SUCCESS) {
    status = SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl, nullptr);
  }
  LocalFree(new_acl);
  LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

// True while the process with this id exists and has not ended.
inline bool process_alive(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

inline void kill_process(DWORD pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
  }
}

// A program run to its end (or to a deadline) with its standard error in a
// file. A program still running when its ProgramRun goes away (a failed
// assertion) is terminated, so a failing test leaves nothing behind. Only
// the standard handles are inherited, unless `inherit_all` asks for every
// inheritable handle of this process, as plain CreateProcessW gives.
class ProgramRun {
 public:
  ProgramRun(const fs::path& program, const std::vector<std::string>& args,
             const fs::path& stderr_file, bool inherit_all = false) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& a : args) {
      // The tests' arguments hold no quotes; an empty one still counts.
      const std::wstring w = platform::win32::widen(a);
      line += w.empty() || w.find(L' ') != std::wstring::npos ? L" \"" + w + L"\"" : L" " + w;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE err = CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null;
    startup.StartupInfo.hStdOutput = null;
    startup.StartupInfo.hStdError = err;
    HANDLE handles[] = {null, err};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    DWORD flags = CREATE_NO_WINDOW;
    if (!inherit_all && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                nullptr, nullptr);
      startup.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION info{};
    const BOOL created =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       nullptr, reinterpret_cast<STARTUPINFOW*>(&startup), &info);
    if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(list);
    if (created) {
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
      CloseHandle(info.hThread);
    }
    CloseHandle(err);
    CloseHandle(null);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }

  bool started() const { return process_ != nullptr; }
  DWORD pid() const { return pid_; }
  bool running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

  // The exit code once the program has ended; nullopt when `limit` passed
  // first (the program is then terminated, so no test hangs on it).
  std::optional<DWORD> finish(std::chrono::milliseconds limit) {
    if (process_ == nullptr) return std::nullopt;
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 5000);
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  // Ends the program at once, as the task manager would.
  void terminate() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace kavri::test::win32
