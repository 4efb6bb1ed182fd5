// The file system as the host's commands, path guard and folder scanner see
// it: attribute queries, canonical resolution, whole-file reads and writes,
// the replacing file copy, path-component rules and a tree walker. One
// interface; fs_posix.cpp implements it for Linux, fs_win32.cpp for Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace kavri::platform {

// The separator that joins path components on this system.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A path from UTF-8 text (which must be valid). std::filesystem reads narrow
// text in the C library's code page on Windows, which mangles every
// non-ASCII name; this reads it as UTF-8 there and as the bytes it is here.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Attribute queries that follow links. Any failure (missing, no access on the
// way, a broken link) reads as "no".
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// Which file an entry is, whatever name it is reached by: its device (on
// Windows the volume) and its number there. A bind mount of a folder, a hard
// link of a file and a link to either share the identity of the original.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the guard asks of an existing entry, links followed.
struct FileFacts {
  FileIdentity identity;
  std::uint64_t link_count = 1;  // names the file has (hard links)
  bool is_directory = false;
  // The entry lies in a file system of the kernel's own (process, device
  // and kernel state on Linux: /proc, /sys and the like, mounted wherever);
  // its "files" are views of other processes and devices, not documents.
  bool in_kernel_file_system = false;
};

// The facts of an existing path; nullopt when its attributes cannot be had.
std::optional<FileFacts> file_facts(const std::string& path);

// Whether a canonical path lies in one of the folders where the kernel shows
// processes and devices as files: /proc, /sys and /dev on Linux. None on
// Windows, where devices answer to names (names_device) instead.
bool is_kernel_path(std::string_view canonical);

// The absolute canonical form of an existing path, every link resolved. On
// Linux that is the realpath form; Windows gives the extended-length form.
// The error is the OS error text.
Result<std::string> canonical_path(const std::string& path);

// Plain path-component rules, no file-system access. The parent of a bare
// name is the empty path; a root has none. Repeated separators and "."
// components after the first are ignored, as is a trailing separator.
std::optional<std::string> path_parent(std::string_view path);
// The last component when it is a name (not ".", ".." or a root).
std::optional<std::string> path_file_name(std::string_view path);
// Whether writing to this name writes a file of that name. On Windows a colon
// names an alternate stream of another file ("run.exe:.pdf" writes into
// run.exe), and a device name ("NUL.txt", "COM1.csv") names a device in
// every folder, so neither is a plain file name there.
bool is_plain_file_name(std::string_view name);
// Whether opening the path, even only to look at it, would open a device.
// On Windows: a \\.\ or \\?\ form that, read the way Windows reads it
// ("\\.\C:\..\pipe\x" is "\\.\pipe\x"), names no drive, share or volume
// ("\\.\pipe\x", "\\.\COM1", "\\.\PhysicalDrive0"), or a last component
// that is a device name ("NUL:", "COM1.csv"). On Linux a look (stat) never
// opens anything, and devices are judged as files: never.
bool names_device(std::string_view path);
// The folder and the name with one separator between them.
std::string path_join(std::string_view folder, std::string_view name);

// The text after the last dot of a file name. A name whose only dot is a
// leading one has none (".gitignore"), "archive.tar.gz" has "gz", and a
// trailing dot gives the empty extension.
inline std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The most one whole-file read returns. Its bytes travel to the page in one
// reply, several times their size as text on the way, so a file beyond this
// is refused rather than risk the host's memory.
inline constexpr std::uint64_t kMaxWholeFileBytes = 256ull * 1024 * 1024;
inline constexpr const char* kMaxWholeFileText = "256 MiB";

// The whole file as bytes. Only a regular file is read: the open never waits
// (a named pipe without a writer would hold the caller for good), and a
// pipe, socket or device is refused with "<path> is not a regular file"; a
// folder gives the system's error. A file larger than kMaxWholeFileBytes is
// refused with a message naming the limit. Other errors are the OS error text.
Result<std::string> read_whole_file(const std::string& path);

// Writes all bytes to a new temporary file in the same folder, puts them on
// the disk, and only then renames it over the path: a write that fails (the
// disk full, the write cut short) leaves the previous file whole, or no file,
// and removes the temporary one. A replaced file keeps its permissions (on
// Windows its hidden and system attributes; a read-only one is refused). The
// last component is never followed when it is a link (a dangling link would
// otherwise create its target wherever it points), and an existing entry
// that is not a regular file is refused without waiting on it.
Result<void> write_whole_file(const std::string& path, std::string_view bytes);

// The system's file copy: an existing destination is replaced, a missing one
// created. A source and destination that are the same file are refused
// before anything is truncated. The source is read by the rules of
// read_whole_file (regular files only, never waiting in the open, at most
// kMaxWholeFileBytes: a "file" that never ends would otherwise fill the
// disk), the destination written by those of write_whole_file. A copy that
// fails once the destination was opened removes it: a partial copy would
// pass for the deliverable it is not.
Result<void> copy_file_replacing(const std::string& from, const std::string& to);

// --- Tree walker ---

enum class EntryKind { kRegularFile, kDirectory, kSymlink, kOther, kReadError };

struct FileAttributes {
  std::int64_t size_bytes = 0;
  // Last-write time since 1970-01-01 UTC: whole seconds (negative before
  // 1970) and the nanoseconds of the remaining fraction (0 to 999999999).
  std::int64_t modified_seconds = 0;
  std::int32_t modified_nanos = 0;
};

// One entry met by walk_tree. Valid only during the visitor call.
class WalkEntry {
 public:
  // The last component, as the system stores it (any bytes but separators).
  std::string_view name() const { return name_; }
  // The path below the walked folder, components joined by kPathSeparator.
  std::string_view relative_path() const { return relative_path_; }
  EntryKind kind() const { return kind_; }
  // Whether the name is text as the system stores it (UTF-8 on Linux,
  // well-formed UTF-16 on Windows). A name that is not has no text that
  // could name the file again: its look-alike with U+FFFD opens nothing.
  bool name_is_text() const { return name_is_text_; }
  // The entry's own attributes (a link is not followed); none when the query fails.
  std::optional<FileAttributes> attributes() const;

 private:
  friend class TreeWalk;
  std::string_view name_;
  std::string_view relative_path_;
  EntryKind kind_ = EntryKind::kOther;
  bool name_is_text_ = true;
  int dir_handle_ = -1;                     // the open parent folder, or -1
  const std::string* full_path_ = nullptr;  // used when no handle is open
  std::optional<FileAttributes> listed_;    // Windows: what the listing itself reported
};

// Called for every entry in pre-order. For a directory the return value says
// whether to descend into it; for other entries it is ignored.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks everything below the folder (the folder itself is followed when it is
// a link; nothing below it is). Entries come in the system's listing order,
// and the walk descends into a directory as soon as it meets it. A folder
// that cannot be opened or listed is passed on as one kReadError entry.
void walk_tree(const std::string& folder, const WalkVisitor& visit);

}  // namespace kavri::platform
