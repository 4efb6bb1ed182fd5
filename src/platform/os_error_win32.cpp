// Windows side of the OS error text: the system's message for a Win32 error
// code, as FormatMessageW gives it, without the line end Windows puts after
// it.
#include <windows.h>

#include <string>

#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

namespace {

// The message of the code, or the empty text when the system has
// none. NTSTATUS values (the facility bit of FACILITY_NT_BIT) have their
// texts in ntdll rather than in the system's own table.
std::wstring system_message(DWORD code) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if ((code & FACILITY_NT_BIT) != 0) {
    module = GetModuleHandleW(L"ntdll.dll");
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
    code &= ~static_cast<DWORD>(FACILITY_NT_BIT);
  } else {
    flags |= FORMAT_MESSAGE_FROM_SYSTEM;
  }
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

}  // namespace

std::string os_error_text(int code) {
  const DWORD unsigned_code = static_cast<DWORD>(code);
  const DWORD lookup_error_before = GetLastError();
  std::wstring message = system_message(unsigned_code);
  std::string text;
  if (message.empty()) {
    const DWORD lookup_error = GetLastError();
    text = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(lookup_error) + ")";
  } else {
    text = win32::narrow(message);
  }
  // Looking the message up must not disturb the caller's last error.
  SetLastError(lookup_error_before);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

}  // namespace kavri::platform
