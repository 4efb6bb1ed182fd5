// Symbolic links and junctions for the Windows suites. Not every system can
// make them (Windows wants developer mode for symbolic links; Wine 8 makes
// neither), so each helper says whether a link really exists afterwards and
// the tests that need one skip without it.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kavri::test::win32 {

inline bool is_reparse_point(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link to a file (the target need not exist).
inline bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  constexpr DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkW(link.c_str(), target.c_str(), kAllowUnprivileged);
  return is_reparse_point(link);
}

// A junction (a mount point), which Windows makes without any privilege.
inline bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  // REPARSE_DATA_BUFFER for a mount point: tag, data length, reserved, then
  // the substitute and print names with their offsets and lengths.
  const WORD substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const WORD print_bytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  const WORD path_bytes = substitute_bytes + sizeof(wchar_t) + print_bytes + sizeof(wchar_t);
  std::vector<unsigned char> buffer(8 + 8 + path_bytes, 0);
  auto put16 = [&](std::size_t at, WORD v) { std::memcpy(buffer.data() + at, &v, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, static_cast<WORD>(8 + path_bytes));
  put16(8, 0);
  put16(10, substitute_bytes);
  put16(12, static_cast<WORD>(substitute_bytes + sizeof(wchar_t)));
  put16(14, print_bytes);
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute_bytes);
  std::memcpy(buffer.data() + 16 + substitute_bytes + sizeof(wchar_t), print.c_str(), print_bytes);
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                      nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok && is_reparse_point(link);
}

}  // namespace kavri::test::win32
