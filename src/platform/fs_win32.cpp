// Windows implementation of the file-system layer. Paths cross it as UTF-8
// and reach Win32 as UTF-16 (extended-length when long); the canonical form
// is what GetFinalPathNameByHandleW reports for an opened handle, the copy is
// CopyFileW, and the walker lists folders with FindFirstFileExW under
// extended-length paths.
//
// Reads take only files on disk (never a pipe, console or other device), and
// writes never go through a symbolic link or junction at the last component:
// a new file is created with CREATE_NEW without following a reparse point,
// and an existing one is opened as it is and truncated, which also works for
// the hidden and system files that CREATE_ALWAYS refuses.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/file_calls_win32.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

namespace {

using win32::file_api_path;
using win32::file_calls;
using win32::last_error;
using win32::narrow;
using win32::widen;

Error os_error(DWORD code) { return make_error(os_error_text(static_cast<int>(code))); }

// Closes a handle on every path out of a function.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset(HANDLE h) {
    if (ok()) CloseHandle(h_);
    h_ = h;
  }
  // Closes now and reports whether the system accepted the close.
  bool close_checked() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the path's final target (links and junctions followed) only to look
// at it: no read or write access is asked for, and folders open too.
Handle open_for_query(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return Handle(INVALID_HANDLE_VALUE);
  }
  return Handle(file_calls().create_file(file_api_path(path).c_str(), 0, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The attributes of the path's final target; nullopt when they cannot be
// had, whatever the cause.
std::optional<BY_HANDLE_FILE_INFORMATION> query_following(const std::string& path) {
  Handle h = open_for_query(path);
  if (h.ok()) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h.get(), &info)) return info;
    return std::nullopt;
  }
  // A file held open without sharing (a page file, a locked database) cannot
  // be opened even for a query; its folder listing still tells what it is.
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(file_api_path(path).c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(find);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwFileAttributes = found.dwFileAttributes;
  return info;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A path split by Windows' rules: a prefix (a drive "C:", a share
// "\\server\share", or a verbatim "\\?\..." or device "\\.\..." form), a
// root, and the names after them. Repeated separators and "." components
// after the first are dropped; a leading "." of a relative path is kept.
struct Components {
  std::string_view prefix;
  bool has_root = false;
  std::vector<std::string_view> parts;
};

// The length of the text up to the next separator at or after `from`.
std::size_t next_separator(std::string_view path, std::size_t from, bool verbatim) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (path[i] == '\\' || (!verbatim && path[i] == '/')) return i;
  }
  return path.size();
}

Components split_components(std::string_view path) {
  Components c;
  std::size_t i = 0;
  bool verbatim = false;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
      // \\?\ and \\.\ forms: the prefix runs through the drive, the share or
      // the device name. Only backslashes separate in a verbatim path.
      verbatim = path[2] == '?';
      std::size_t end = next_separator(path, 4, verbatim);
      std::string_view first = path.substr(4, end - 4);
      if (verbatim && (first == "UNC" || first == "unc")) {
        end = next_separator(path, end + 1, verbatim);                         // server
        if (end < path.size()) end = next_separator(path, end + 1, verbatim);  // share
      }
      i = end;
      c.has_root = true;
    } else {
      // \\server\share
      std::size_t end = next_separator(path, 2, false);
      if (end < path.size()) end = next_separator(path, end + 1, false);
      i = end;
      c.has_root = true;
    }
    c.prefix = path.substr(0, i);
  } else if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    c.prefix = path.substr(0, 2);
    i = 2;
  }
  if (i < path.size() && (path[i] == '\\' || (!verbatim && path[i] == '/'))) c.has_root = true;
  const bool relative = c.prefix.empty() && !c.has_root;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '\\' || (!verbatim && path[i] == '/'))) ++i;
    if (i >= path.size()) break;
    const std::size_t end = next_separator(path, i, verbatim);
    std::string_view part = path.substr(i, end - i);
    if (!(part == "." && !(relative && c.parts.empty()))) c.parts.push_back(part);
    i = end;
  }
  return c;
}

Result<void> write_all(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) return last_error();
    data += written;
    size -= written;
  }
  return {};
}

// The identity of an opened file: its volume and its index on that volume.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A FILETIME (100 ns steps since 1601) as seconds and nanoseconds since 1970.
void set_modified(FileAttributes& a, FILETIME t) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                t.dwLowDateTime) -
      kTicksFrom1601To1970;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  a.modified_seconds = seconds;
  a.modified_nanos = static_cast<std::int32_t>(rest * 100);
}

}  // namespace

win32::FileCalls& win32::file_calls() {
  static FileCalls calls;
  return calls;
}

std::optional<FileFacts> file_facts(const std::string& path) {
  auto info = query_following(path);
  if (!info) return std::nullopt;
  FileFacts facts;
  facts.identity = {info->dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
  facts.link_count = info->nNumberOfLinks;
  facts.is_directory = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return facts;
}

bool path_exists(const std::string& path) { return query_following(path).has_value(); }

bool is_directory(const std::string& path) {
  auto info = query_following(path);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(const std::string& path) {
  auto info = query_following(path);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<std::string> canonical_path(const std::string& path) {
  Handle h = open_for_query(path);
  if (!h.ok()) return last_error();
  std::wstring buffer(1024, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      // Windows answers a short buffer with the size it needs; some
      // implementations (Wine's) with ERROR_MORE_DATA instead.
      if (GetLastError() != ERROR_MORE_DATA || buffer.size() >= 1u << 16) return last_error();
      buffer.assign(buffer.size() * 2, L'\0');
      continue;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(buffer);
    }
    buffer.assign(length, L'\0');  // the size asked for includes the terminator
  }
}

std::optional<std::string> path_parent(std::string_view path) {
  Components c = split_components(path);
  if (c.parts.empty()) return std::nullopt;
  c.parts.pop_back();
  std::string parent(c.prefix);
  if (c.has_root) parent += '\\';
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    if (i > 0) parent += '\\';
    parent += c.parts[i];
  }
  return parent;
}

std::optional<std::string> path_file_name(std::string_view path) {
  Components c = split_components(path);
  if (c.parts.empty()) return std::nullopt;
  std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Windows gives these names to devices in every folder: "C:\x\NUL.txt" is
// the null device, "COM1.csv" the first serial port, and so are "NUL:" and
// "LPT1:report.pdf". The name is judged by its part before the first dot or
// colon, trailing blanks and dots trimmed, in any letter case; COM and LPT
// take a digit, also a superscript one.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_ascii_upper(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!equals_ascii_upper(stem, "COM") && !equals_ascii_upper(stem, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

// The part of a device path after its prefix, in the form Windows opens.
// "\\?\" (backslashes only) and "\??\" reach the system verbatim. Any other
// spelling ("\\.\", "//./", "//?/") is normalised first, as every DOS path
// is: slashes become backslashes, and "." and ".." are resolved against the
// bare device root, so "\\.\C:\..\pipe\x" opens the pipe "x" and
// "\\.\C:\k\..\..\COM1:x.csv" the first serial port. nullopt for a path
// of no device form.
struct DeviceForm {
  std::string rest;
  bool verbatim = false;
};

std::optional<DeviceForm> device_form(std::string_view path) {
  if (path.starts_with("\\??\\") || path.starts_with("\\\\?\\")) {
    return DeviceForm{std::string(path.substr(4)), true};
  }
  if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1])) return std::nullopt;
  if (path[2] != '?' && path[2] != '.') return std::nullopt;
  if (path.size() > 3 && !is_separator(path[3])) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = std::min<std::size_t>(4, path.size());
  while (i < path.size()) {
    const std::size_t end = next_separator(path, i, false);
    const std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  DeviceForm form;
  for (std::string_view part : parts) {
    if (!form.rest.empty()) form.rest += '\\';
    form.rest += part;
  }
  // A separator after the last name still tells a drive's root from the raw
  // volume ("\\.\C:\" against "\\.\C:").
  if (!parts.empty() && is_separator(path.back())) form.rest += '\\';
  return form;
}

// Whether the text after a device prefix names a place in a file system: a
// drive ("C:\..."), a share ("UNC\server\share\...") or a volume
// ("Volume{...}\..."), each followed by a separator. Without the separator
// "\\.\C:" is the raw volume itself.
bool names_file_system_place(std::string_view rest) {
  const std::size_t end = next_separator(rest, 0, false);
  if (end >= rest.size()) return false;
  const std::string_view first = rest.substr(0, end);
  if (first.size() == 2 && is_drive_letter(first[0]) && first[1] == ':') return true;
  if (equals_ascii_upper(first, "UNC")) return true;
  return first.size() > 8 && equals_ascii_upper(first.substr(0, 7), "VOLUME{") &&
         first.back() == '}';
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return name.find(':') == std::string_view::npos && !is_device_name(name);
}

bool is_kernel_path(std::string_view) { return false; }

bool names_device(std::string_view path) {
  if (auto form = device_form(path)) {
    if (!names_file_system_place(form->rest)) return true;
    // The system passes a verbatim path on as it is: a "." or ".." in it is
    // no folder anyone can show, and what it reaches is the file system's
    // guess. Such a path names nothing the user chose.
    if (form->verbatim) {
      const std::string_view rest = form->rest;
      for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find('\\', start), rest.size());
        const std::string_view part = rest.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
      }
    }
    const auto name = path_file_name(form->rest);
    return name && is_device_name(*name);
  }
  const auto name = path_file_name(path);
  return name && is_device_name(*name);
}

std::string path_join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // "C:" alone means the current folder of drive C; "C:name" stays inside it.
  const bool bare_drive = joined.size() == 2 && is_drive_letter(joined[0]) && joined[1] == ':';
  if (!joined.empty() && !is_separator(joined.back()) && !bare_drive) joined += '\\';
  joined += name;
  return joined;
}

namespace {

Error not_regular(const std::string& path) { return make_error(path + " is not a regular file"); }

Error too_large(const std::string& path) {
  return make_error(path + " is larger than " + kMaxWholeFileText +
                    ", the most one reply may carry");
}

Error link_not_followed(const std::string& path) {
  return make_error(path + " is a symbolic link, which is not followed for writing");
}

// Symbolic links and junctions are name surrogates: entries that stand for
// another place. Other reparse points (cloud placeholders, deduplicated
// files) are the files and folders they look like.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

// Sets the attributes that SetFileAttributesW takes from `attributes`;
// FILE_ATTRIBUTE_NORMAL stands for none of them.
bool set_attributes(const std::string& path, DWORD attributes) {
  attributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(file_api_path(path).c_str(), attributes) != 0;
}

// Only a file on disk is read or copied: a handle to a pipe, the console or
// another device says so by its type.
bool is_disk_file(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

// How a write reached its destination.
struct WriteTarget {
  Handle handle{INVALID_HANDLE_VALUE};
  bool created = false;
};

// Opens the destination of a write. A missing file is created with
// CREATE_NEW, without following a reparse point, so a dangling link there is
// an existing name and is never followed to create its target. An existing
// entry is opened as it is (not through a link) with OPEN_EXISTING: that
// keeps its own attributes, where CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL is
// refused for a hidden or system file. It is not truncated here.
Result<void> open_for_writing(const std::string& path, WriteTarget& target) {
  const std::wstring name = file_api_path(path);
  target.handle.reset(
      file_calls().create_file(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  target.created = target.handle.ok();
  if (target.created) {
    // A device takes any disposition: "creating" NUL opens the device.
    if (!is_disk_file(target.handle.get())) return not_regular(path);
    return {};
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return os_error(error);
  target.handle.reset(file_calls().create_file(name.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                               nullptr));
  if (!target.handle.ok()) return last_error();
  if (!is_disk_file(target.handle.get())) return not_regular(path);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(target.handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return last_error();
  }
  if (is_link(tag.FileAttributes, tag.ReparseTag)) return link_not_followed(path);
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return os_error(ERROR_INVALID_NAME);
  // A folder does not open without backup semantics: the system's "access
  // denied" is its answer, as for any other program.
  Handle h(file_calls().create_file(file_api_path(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return last_error();
  if (!is_disk_file(h.get())) return not_regular(path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return last_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxWholeFileBytes) return too_large(path);
  std::string bytes;
  // The size is a hint: the file may grow meanwhile; the limit holds for what
  // is really read.
  bytes.resize(size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 64 * 1024);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > kMaxWholeFileBytes) return too_large(path);
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxWholeFileBytes + 1));
    }
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h.get(), bytes.data() + filled, chunk, &got, nullptr)) return last_error();
    if (got == 0) break;
    filled += got;
  }
  if (filled > kMaxWholeFileBytes) return too_large(path);
  bytes.resize(filled);
  return bytes;
}

Result<void> write_whole_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return os_error(ERROR_INVALID_NAME);
  // The target as it is now, a link not followed: only a file on disk is
  // replaced. A read-only one is refused, as Windows refuses writing it; a
  // hidden or system one keeps those attributes.
  DWORD kept_attributes = 0;
  {
    Handle target(file_calls().create_file(
        file_api_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (target.ok()) {
      if (!is_disk_file(target.get())) return not_regular(path);
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (!GetFileInformationByHandleEx(target.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return last_error();
      }
      if (is_link(tag.FileAttributes, tag.ReparseTag)) return link_not_followed(path);
      if ((tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return os_error(ERROR_ACCESS_DENIED);
      }
      kept_attributes = tag.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
      return os_error(error);
    }
  }
  const auto parent = path_parent(path);
  const std::string folder = parent && !parent->empty() ? *parent : ".";

  // A new file with a name of its own beside the target, never over an
  // existing entry.
  std::string temporary;
  Handle out{INVALID_HANDLE_VALUE};
  std::random_device random;
  for (int attempt = 0; attempt < 64 && !out.ok(); ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    temporary = path_join(folder, std::string(".kavri-export-") + suffix + ".part");
    out.reset(file_calls().create_file(file_api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | kept_attributes,
                                       nullptr));
    if (!out.ok() && GetLastError() != ERROR_FILE_EXISTS) return last_error();
  }
  if (!out.ok()) return os_error(ERROR_FILE_EXISTS);
  // From here until the move the target is untouched; on any failure the
  // temporary file goes and the target stays as it was (or absent).
  const auto abandon = [&temporary, &out](DWORD error) {
    out.reset(INVALID_HANDLE_VALUE);
    DeleteFileW(file_api_path(temporary).c_str());
    return os_error(error);
  };
  if (auto w = write_all(out.get(), bytes.data(), bytes.size()); !w) {
    out.reset(INVALID_HANDLE_VALUE);
    DeleteFileW(file_api_path(temporary).c_str());
    return w;
  }
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one, never a file cut short.
  if (!FlushFileBuffers(out.get())) return abandon(GetLastError());
  if (!out.close_checked()) return abandon(GetLastError());
  if (!MoveFileExW(file_api_path(temporary).c_str(), file_api_path(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return abandon(GetLastError());
  }
  return {};
}

Result<void> copy_file_replacing(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    return os_error(ERROR_INVALID_NAME);
  }
  Handle source = open_for_query(from);
  if (!source.ok()) return last_error();
  // Only a file on disk is copied, and a folder is no file to copy either;
  // Windows answers that with "access denied". Both are said before the
  // destination is touched.
  if (!is_disk_file(source.get())) return not_regular(from);
  BY_HANDLE_FILE_INFORMATION source_info;
  if (!GetFileInformationByHandle(source.get(), &source_info)) return last_error();
  if ((source_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return os_error(ERROR_ACCESS_DENIED);
  }
  // A file on disk tells its true size, so the limit of one copy is judged
  // before the destination is touched.
  const std::uint64_t source_size =
      (static_cast<std::uint64_t>(source_info.nFileSizeHigh) << 32) | source_info.nFileSizeLow;
  if (source_size > kMaxWholeFileBytes) {
    return make_error(from + " is larger than " + kMaxWholeFileText + ", the most one copy takes");
  }

  // The destination as it is, a link not followed.
  Handle target(
      file_calls().create_file(file_api_path(to).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD look_error = target.ok() ? ERROR_SUCCESS : GetLastError();
  DWORD kept_attributes = 0;
  bool created = false;
  if (target.ok()) {
    if (!is_disk_file(target.get())) return not_regular(to);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION target_info;
    if (!GetFileInformationByHandleEx(target.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandle(target.get(), &target_info)) {
      return last_error();
    }
    if (is_link(tag.FileAttributes, tag.ReparseTag)) return link_not_followed(to);
    // A destination that is the source under another name (a hard link,
    // another spelling) must not be emptied by the copy.
    if (same_file(source_info, target_info)) {
      return make_error("the source and the destination are the same file");
    }
    // The system's copy refuses to replace a hidden file; such a file is
    // replaced all the same, and keeps its hidden and system attributes.
    kept_attributes = tag.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    target.reset(INVALID_HANDLE_VALUE);
    if (kept_attributes != 0 && !set_attributes(to, tag.FileAttributes & ~kept_attributes)) {
      return last_error();
    }
  } else if (look_error == ERROR_FILE_NOT_FOUND) {
    // The name is taken with CREATE_NEW first, which never follows a link
    // slipped in meanwhile; the copy then replaces this empty file.
    WriteTarget claim;
    if (auto opened = open_for_writing(to, claim); !opened) return opened;
    created = claim.created;
  }
  // Any other failure to look (a file locked by another program) is left to
  // the copy, which reports it in its own words.
  const bool copied =
      file_calls().copy_file(file_api_path(from).c_str(), file_api_path(to).c_str(), FALSE);
  const DWORD error = copied ? ERROR_SUCCESS : GetLastError();
  if (!copied && created) DeleteFileW(file_api_path(to).c_str());
  if (kept_attributes != 0) {
    const DWORD now = GetFileAttributesW(file_api_path(to).c_str());
    if (now != INVALID_FILE_ATTRIBUTES && !set_attributes(to, now | kept_attributes) && copied) {
      return last_error();
    }
  }
  if (!copied) return os_error(error);
  return {};
}

// --- Tree walker ---

namespace {

// One listing entry, kept until its turn in the walk.
struct RawEntry {
  std::wstring name;
  DWORD attributes;
  DWORD reparse_tag;
  FileAttributes listed;
};

// A link is listed as a link, never as what it points to.
EntryKind kind_of(const RawEntry& e) {
  if (is_link(e.attributes, e.reparse_tag)) return EntryKind::kSymlink;
  if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kDirectory;
  return EntryKind::kRegularFile;
}

}  // namespace

class TreeWalk {
 public:
  explicit TreeWalk(const WalkVisitor& visit) : visit_(visit) {}

  void run(const std::string& folder) {
    relative_.clear();
    if (folder.find('\0') != std::string::npos) {
      report_error();
      return;
    }
    // The starting folder is read by Windows' usual rules, as it was checked;
    // below it every name is taken as listed, so "d." is never read as "d"
    // and no depth runs into the classic length limit.
    full_ = win32::extended_path(widen(folder));
    walk();
  }

 private:
  void report_error() {
    WalkEntry e;
    e.relative_path_ = relative_;
    auto separator = relative_.rfind(kPathSeparator);
    e.name_ =
        std::string_view(relative_).substr(separator == std::string::npos ? 0 : separator + 1);
    e.kind_ = EntryKind::kReadError;
    visit_(e);
  }

  // Lists the folder at full_ completely before visiting anything, so no
  // listing handle stays open while the walk descends.
  bool list(std::vector<RawEntry>& entries) {
    std::wstring pattern = full_;
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      // Nothing matched: an empty listing (a drive root may have no "." entry).
      return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    bool complete = true;
    do {
      const wchar_t* n = found.cFileName;
      if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
      RawEntry e{n, found.dwFileAttributes, found.dwReserved0, {}};
      e.listed.size_bytes = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
      set_modified(e.listed, found.ftLastWriteTime);
      entries.push_back(std::move(e));
    } while (FindNextFileW(find, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) complete = false;
    FindClose(find);
    if (!complete) read_failed_ = true;
    return true;
  }

  void walk() {
    std::vector<RawEntry> entries;
    read_failed_ = false;
    if (!list(entries)) {
      report_error();
      return;
    }
    const bool read_failed = read_failed_;

    const std::size_t full_len = full_.size();
    const std::size_t rel_len = relative_.size();
    for (const RawEntry& raw : entries) {
      const std::string name = narrow(raw.name);
      if (!relative_.empty()) relative_ += kPathSeparator;
      relative_ += name;
      if (!full_.empty() && full_.back() != L'\\') full_ += L'\\';
      full_ += raw.name;

      WalkEntry e;
      e.name_ = std::string_view(relative_).substr(relative_.size() - name.size());
      e.relative_path_ = relative_;
      e.kind_ = kind_of(raw);
      e.listed_ = raw.listed;
      e.name_is_text_ = win32::is_valid_utf16(raw.name);
      const bool descend = visit_(e);
      if (e.kind_ == EntryKind::kDirectory && descend) walk();
      full_.resize(full_len);
      relative_.resize(rel_len);
    }
    if (read_failed) report_error();
  }

  const WalkVisitor& visit_;
  std::wstring full_;
  std::string relative_;
  bool read_failed_ = false;
};

std::optional<FileAttributes> WalkEntry::attributes() const { return listed_; }

void walk_tree(const std::string& folder, const WalkVisitor& visit) {
  TreeWalk walk(visit);
  walk.run(folder);
}

}  // namespace kavri::platform
