// UTF-8 and UTF-16 conversions and extended-length paths for the Win32 side
// of the platform layer.
#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform::win32 {

namespace {

// Directories are limited to MAX_PATH less room for an 8.3 name; beyond
// that, only the extended-length form reaches them.
constexpr std::size_t kClassicLimit = MAX_PATH - 12;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Without MB_ERR_INVALID_CHARS, ill-formed input becomes U+FFFD.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

bool is_valid_utf16(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::wstring file_api_path(std::string_view utf8_path) { return file_api_path(widen(utf8_path)); }

std::wstring file_api_path(std::wstring path) {
  if (path.size() < kClassicLimit) return path;
  return extended_path(std::move(path));
}

std::wstring extended_path(std::wstring path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\")) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
    if (full.size() > 3 && (full[2] == L'.' || full[2] == L'?') && is_separator(full[3])) {
      // A device path (\\.\) has been normalised like any other; when it
      // names a drive or a share it has the extended form too. Any other
      // device has none and is left alone.
      const std::wstring_view rest = std::wstring_view(full).substr(4);
      const bool drive = rest.size() >= 3 && rest[1] == L':' && is_separator(rest[2]);
      const bool share = rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') &&
                         (rest[1] == L'N' || rest[1] == L'n') &&
                         (rest[2] == L'C' || rest[2] == L'c') && is_separator(rest[3]);
      if (drive || share) return L"\\\\?\\" + std::wstring(rest);
      return full;
    }
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

Error last_error() { return make_error(last_os_error_text()); }

}  // namespace kavri::platform::win32
