// Windows implementation of the file-system layer. Paths cross it as UTF-8
// and reach Win32 as UTF-16 (extended-length when long); the canonical form
// is what GetFinalPathNameByHandleW reports for an opened handle, the copy is
// CopyFileW, and the walker lists folders with FindFirstFileExW.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

namespace {

using win32::file_api_path;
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
  return Handle(CreateFileW(file_api_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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

bool is_plain_file_name(std::string_view name) { return name.find(':') == std::string_view::npos; }

std::string path_join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // "C:" alone means the current folder of drive C; "C:name" stays inside it.
  const bool bare_drive = joined.size() == 2 && is_drive_letter(joined[0]) && joined[1] == ':';
  if (!joined.empty() && !is_separator(joined.back()) && !bare_drive) joined += '\\';
  joined += name;
  return joined;
}

Result<std::string> read_whole_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return os_error(ERROR_INVALID_NAME);
  Handle h(CreateFileW(file_api_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return last_error();
  LARGE_INTEGER size{};
  std::string bytes;
  // The size is a hint: the file may grow meanwhile.
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  } else {
    bytes.resize(64 * 1024);
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h.get(), bytes.data() + filled, chunk, &got, nullptr)) return last_error();
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

Result<void> write_whole_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return os_error(ERROR_INVALID_NAME);
  Handle h(CreateFileW(file_api_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return last_error();
  if (auto w = write_all(h.get(), bytes.data(), bytes.size()); !w) return w;
  if (!h.close_checked()) return last_error();
  return {};
}

Result<void> copy_file_replacing(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    return os_error(ERROR_INVALID_NAME);
  }
  Handle source = open_for_query(from);
  if (!source.ok()) return last_error();
  BY_HANDLE_FILE_INFORMATION source_info;
  if (!GetFileInformationByHandle(source.get(), &source_info)) return last_error();
  // A folder is no file to copy; Windows answers that with "access denied",
  // and says so before the destination is touched.
  if ((source_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return os_error(ERROR_ACCESS_DENIED);
  }
  // A destination that is the source under another name (a link, a hard
  // link, another spelling) must not be emptied by the copy.
  if (Handle target = open_for_query(to); target.ok()) {
    BY_HANDLE_FILE_INFORMATION target_info;
    if (GetFileInformationByHandle(target.get(), &target_info) &&
        same_file(source_info, target_info)) {
      return make_error("the source and the destination are the same file");
    }
  }
  if (!CopyFileW(file_api_path(from).c_str(), file_api_path(to).c_str(), FALSE)) {
    return last_error();
  }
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

// Symbolic links and junctions are name surrogates: entries that stand for
// another place. Other reparse points (cloud placeholders, deduplicated
// files) are the files and folders they look like.
EntryKind kind_of(const RawEntry& e) {
  if ((e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(e.reparse_tag))
    return EntryKind::kSymlink;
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
    full_ = widen(folder);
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
    const bool bare_drive = pattern.size() == 2 && pattern[1] == L':';
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && !bare_drive) {
      pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(file_api_path(pattern).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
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
      if (!full_.empty() && full_.back() != L'\\' && full_.back() != L'/') full_ += L'\\';
      full_ += raw.name;

      WalkEntry e;
      e.name_ = std::string_view(relative_).substr(relative_.size() - name.size());
      e.relative_path_ = relative_;
      e.kind_ = kind_of(raw);
      e.listed_ = raw.listed;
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
