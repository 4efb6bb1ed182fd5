// POSIX implementation of the file-system layer: realpath for the canonical
// form, copy_file_range for the copy, and a descriptor-relative tree walk.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/unicode.h"

namespace kavri::platform {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports whether the system accepted the close (a late
  // write error on some file systems shows up only here).
  bool close_checked() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Error os_error(int code) { return make_error(os_error_text(code)); }

bool stat_follow(const std::string& path, struct stat& st) {
  // A path holding a NUL byte cannot name anything; the C call would see a
  // shorter, different path.
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &st) == 0;
}

// Components by the plain rules: a leading root, then names; "." kept only
// as the very first component of a relative path.
struct Components {
  bool has_root = false;
  std::vector<std::string_view> parts;
};

Components split_components(std::string_view path) {
  Components c;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    c.has_root = true;
    while (i < path.size() && path[i] == '/') ++i;
  }
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && !(part == "." && (c.has_root || !c.parts.empty()))) {
      c.parts.push_back(part);
    }
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return c;
}

Error not_regular(const std::string& path) { return make_error(path + " is not a regular file"); }

Error link_not_followed(const std::string& path) {
  return make_error(path + " is a symbolic link, which is not followed for writing");
}

// Back to blocking reads and writes once the descriptor is known to be a
// regular file (for which the flag changes nothing, but no surprise later).
Result<void> clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  return {};
}

// Opens an existing file for reading. The open itself never waits (opening a
// named pipe that has no writer would block the caller for good), and the
// kind is judged on the opened descriptor, so nothing can be swapped in
// between the check and the use.
Result<void> open_regular_for_reading(const std::string& path, Fd& fd, struct stat& st) {
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    const int err = errno;
    // A socket cannot be opened at all; it is still no regular file.
    if (err == ENXIO && stat_follow(path, st) && !S_ISREG(st.st_mode)) return not_regular(path);
    return os_error(err);
  }
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  return clear_nonblocking(fd.get());
}

// Opens the destination of a write. A missing file is created with
// O_EXCL | O_NOFOLLOW, so a dangling link there refuses instead of creating
// its target wherever it points; an existing entry is opened without
// following a link and without waiting, and only a regular file is taken.
// `created` tells which happened; an existing file is not truncated here.
Result<void> open_for_writing(const std::string& path, mode_t mode, Fd& fd, struct stat& st,
                              bool& created) {
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  created = true;
  fd.reset(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode));
  if (!fd.ok() && errno == EEXIST) {
    created = false;
    fd.reset(::open(path.c_str(), kFlags));
  }
  if (!fd.ok()) {
    const int err = errno;
    struct stat link;
    if (err == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return link_not_followed(path);
    }
    // A named pipe that nobody reads answers a non-blocking open this way.
    if (err == ENXIO) return not_regular(path);
    return os_error(err);
  }
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular(path);
  return clear_nonblocking(fd.get());
}

// Creates a new, empty file with a name of its own in the folder, never
// through a link and never over an existing entry.
Result<void> create_temporary_beside(const std::string& folder, mode_t mode, Fd& fd,
                                     std::string& name) {
  constexpr int kAttempts = 64;
  std::random_device random;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    name = folder + "/.kavri-export-" + suffix + ".part";
    fd.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.ok()) return {};
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Asks the system to put the folder's entries on the disk, so a rename done
// in it survives a crash. The file itself is already there; a folder that
// cannot be synced (some file systems refuse) changes nothing for it.
void sync_folder(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) (void)::fsync(dir.get());
}

Error too_large(const std::string& path) {
  return make_error(path + " is larger than " + kMaxWholeFileText +
                    ", the most one reply may carry");
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Error too_large_to_copy(const std::string& path) {
  return make_error(path + " is larger than " + kMaxWholeFileText + ", the most one copy takes");
}

// Copies the rest of `in` to `out`, at most kMaxWholeFileBytes: in-kernel
// where the system allows it, else through a buffer. The stated size is no
// bound (a file of /proc says 0 and may never end), so what is copied is
// counted, and one byte past the limit fails the copy.
Result<void> copy_contents(const std::string& from, int in, int out) {
  std::uint64_t copied = 0;
  const auto room = [&copied] {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kMaxWholeFileBytes + 1 - copied, 1 << 30));
  };
  bool kernel_copy = true;
  while (kernel_copy) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, room(), 0);
    if (n == 0) return {};
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      if (copied > kMaxWholeFileBytes) return too_large_to_copy(from);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      kernel_copy = false;
      break;
    }
    return os_error(errno);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    // A whole buffer is asked for even near the limit: some pseudo-files
    // (/proc/<pid>/pagemap) refuse reads of odd sizes. Nothing past the
    // limit is written.
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    copied += static_cast<std::uint64_t>(n);
    if (copied > kMaxWholeFileBytes) return too_large_to_copy(from);
    if (auto w = write_all(out, buffer.data(), static_cast<std::size_t>(n)); !w) return w;
  }
}

// File systems whose entries are the kernel's views of processes, devices
// and its own state. Their "regular files" hold secrets of other processes
// (environ, mem) or never end (pagemap), wherever they are mounted.
constexpr std::array<unsigned long, 16> kKernelFileSystems = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x73636673,  // securityfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0xcafe4a11,  // bpf
    0xde5e81e0,  // efivarfs
    0x6165676c,  // pstore
    0x62656570,  // configfs
    0x42494e4d,  // binfmt_misc
    0x19800202,  // mqueue
    0x65735543,  // fusectl
    0x42494e4e,  // nsfs
};

}  // namespace

std::optional<FileFacts> file_facts(const std::string& path) {
  struct stat st;
  if (!stat_follow(path, st)) return std::nullopt;
  FileFacts facts;
  facts.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts.link_count = static_cast<std::uint64_t>(st.st_nlink);
  facts.is_directory = S_ISDIR(st.st_mode);
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) == 0) {
    const auto type = static_cast<unsigned long>(fs.f_type);
    facts.in_kernel_file_system = std::find(kKernelFileSystems.begin(), kKernelFileSystems.end(),
                                            type) != kKernelFileSystems.end();
  }
  return facts;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return stat_follow(path, st);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat_follow(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat_follow(path, st) && S_ISREG(st.st_mode);
}

Result<std::string> canonical_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return os_error(errno);
  return std::string(resolved.get());
}

std::optional<std::string> path_parent(std::string_view path) {
  Components c = split_components(path);
  if (c.parts.empty()) return std::nullopt;
  c.parts.pop_back();
  std::string parent = c.has_root ? "/" : "";
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    if (i > 0) parent += '/';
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

bool is_plain_file_name(std::string_view) { return true; }

bool names_device(std::string_view) { return false; }

bool is_kernel_path(std::string_view canonical) {
  for (std::string_view root : {"/proc", "/sys", "/dev"}) {
    if (canonical.starts_with(root) &&
        (canonical.size() == root.size() || canonical[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string path_join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

Result<std::string> read_whole_file(const std::string& path) {
  Fd fd;
  struct stat st;
  if (auto opened = open_regular_for_reading(path, fd, st); !opened)
    return make_error(opened.error());
  if (static_cast<std::uint64_t>(st.st_size) > kMaxWholeFileBytes) return too_large(path);
  std::string bytes;
  std::size_t filled = 0;
  // The size is a hint: files in /proc say 0, and a file may grow meanwhile;
  // the limit holds for what is really read.
  bytes.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024);
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > kMaxWholeFileBytes) return too_large(path);
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxWholeFileBytes + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxWholeFileBytes) return too_large(path);
  bytes.resize(filled);
  return bytes;
}

Result<void> write_whole_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  // The target as it is now, a link not followed: only a regular file is
  // replaced, and it keeps its permissions and, where allowed, its owner.
  struct stat old;
  const bool replacing = ::lstat(path.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return os_error(errno);
  if (replacing) {
    if (S_ISLNK(old.st_mode)) return link_not_followed(path);
    if (S_ISDIR(old.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(old.st_mode)) return not_regular(path);
  }
  const auto parent = path_parent(path);
  const std::string folder = parent && !parent->empty() ? *parent : ".";

  Fd fd;
  std::string temporary;
  if (auto made =
          create_temporary_beside(folder, replacing ? (old.st_mode & 07777) : 0666, fd, temporary);
      !made) {
    return made;
  }
  // From here until the rename the target is untouched; on any failure the
  // temporary file goes and the target stays as it was (or absent).
  const auto abandon = [&temporary](int err) {
    ::unlink(temporary.c_str());
    return os_error(err);
  };
  if (replacing) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return abandon(errno);
    (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (auto w = write_all(fd.get(), bytes.data(), bytes.size()); !w) {
    ::unlink(temporary.c_str());
    return w;
  }
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one, never a file cut short.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (!fd.close_checked()) return abandon(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno);
  sync_folder(folder);
  return {};
}

Result<void> copy_file_replacing(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    return os_error(EINVAL);
  }
  Fd in;
  struct stat source;
  // Like the Windows copy, a source that is no file to copy is refused
  // before the destination is touched.
  if (auto opened = open_regular_for_reading(from, in, source); !opened) return opened;
  Fd out;
  struct stat target;
  bool created = false;
  if (auto opened = open_for_writing(to, source.st_mode & 0777, out, target, created); !opened) {
    return opened;
  }
  // An existing destination is opened without O_TRUNC: truncating first
  // would empty the source when both names lead to the same file.
  if (!created) {
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
      return make_error("the source and the destination are the same file");
    }
  }
  // From here on the destination holds no whole copy until the end; on a
  // failure it goes, but only while the name still leads to the file this
  // copy wrote (nothing put there meanwhile is removed).
  const auto remove_partial = [&to, &target] {
    struct stat now;
    if (::lstat(to.c_str(), &now) == 0 && now.st_dev == target.st_dev &&
        now.st_ino == target.st_ino) {
      ::unlink(to.c_str());
    }
  };
  if (!created && ::ftruncate(out.get(), 0) != 0) {
    const int err = errno;
    return os_error(err);
  }
  if (auto c = copy_contents(from, in.get(), out.get()); !c) {
    remove_partial();
    return c;
  }
  if (!out.close_checked()) {
    const int err = errno;
    remove_partial();
    return os_error(err);
  }
  return {};
}

// --- Tree walker ---

namespace {
// Deeper than this, a folder's descriptor is closed once its listing is read
// and its children are reached by full path, so no depth runs out of handles.
constexpr int kMaxOpenDepth = 128;

// One listing entry; its name lives in the listing's shared name buffer.
struct RawEntry {
  std::size_t offset;
  std::size_t length;
  unsigned char type;
};

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegularFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}
}  // namespace

class TreeWalk {
 public:
  explicit TreeWalk(const WalkVisitor& visit) : visit_(visit) {}

  void run(const std::string& folder) {
    full_ = folder;
    relative_.clear();
    int fd = -1;
    if (folder.find('\0') == std::string::npos) {
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
      report_error();
      return;
    }
    walk(fd, 0);
  }

 private:
  void report_error() {
    WalkEntry e;
    e.relative_path_ = relative_;
    auto slash = relative_.rfind('/');
    e.name_ = std::string_view(relative_).substr(slash == std::string::npos ? 0 : slash + 1);
    e.kind_ = EntryKind::kReadError;
    e.full_path_ = &full_;
    visit_(e);
  }

  // Takes ownership of fd, an open folder whose path is full_ / relative_.
  void walk(int fd, int depth) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      report_error();
      return;
    }
    // The whole listing is read before anything is visited, so the folder's
    // handle can be closed early at depth and the names stay put.
    std::vector<RawEntry> entries;
    std::string names;
    bool read_failed = false;
    for (;;) {
      errno = 0;
      dirent* de = ::readdir(dir);
      if (de == nullptr) {
        read_failed = errno != 0;
        break;
      }
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      const std::size_t length = std::strlen(n);
      entries.push_back(RawEntry{names.size(), length, de->d_type});
      names.append(n, length + 1);  // NUL-terminated for the system calls
    }
    int handle = ::dirfd(dir);
    if (depth >= kMaxOpenDepth) {
      ::closedir(dir);
      dir = nullptr;
      handle = -1;
    }

    const std::size_t full_len = full_.size();
    const std::size_t rel_len = relative_.size();
    for (const RawEntry& raw : entries) {
      const char* raw_name = names.data() + raw.offset;
      append(std::string_view(raw_name, raw.length));
      WalkEntry e;
      e.name_ = std::string_view(relative_).substr(relative_.size() - raw.length);
      e.relative_path_ = relative_;
      e.dir_handle_ = handle;
      e.full_path_ = &full_;
      e.name_is_text_ = is_utf8(e.name_);
      switch (raw.type) {
        case DT_REG:
          e.kind_ = EntryKind::kRegularFile;
          break;
        case DT_DIR:
          e.kind_ = EntryKind::kDirectory;
          break;
        case DT_LNK:
          e.kind_ = EntryKind::kSymlink;
          break;
        case DT_UNKNOWN: {
          struct stat st;
          int rc = handle >= 0 ? ::fstatat(handle, raw_name, &st, AT_SYMLINK_NOFOLLOW)
                               : ::lstat(full_.c_str(), &st);
          e.kind_ = rc == 0 ? kind_of_mode(st.st_mode) : EntryKind::kReadError;
          break;
        }
        default:
          e.kind_ = EntryKind::kOther;
          break;
      }
      const bool descend = visit_(e);
      if (e.kind_ == EntryKind::kDirectory && descend) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int child = handle >= 0 ? ::openat(handle, raw_name, flags) : ::open(full_.c_str(), flags);
        if (child < 0) {
          report_error();
        } else {
          walk(child, depth + 1);
        }
      }
      full_.resize(full_len);
      relative_.resize(rel_len);
    }
    if (read_failed) report_error();
    if (dir != nullptr) ::closedir(dir);
  }

  void append(std::string_view name) {
    if (!relative_.empty()) relative_ += kPathSeparator;
    relative_ += name;
    if (!full_.empty() && full_.back() != '/') full_ += '/';
    full_ += name;
  }

  const WalkVisitor& visit_;
  std::string full_;
  std::string relative_;
};

std::optional<FileAttributes> WalkEntry::attributes() const {
  struct stat st;
  // name_ ends the walker's relative path string, so it is NUL-terminated.
  int rc = dir_handle_ >= 0 ? ::fstatat(dir_handle_, name_.data(), &st, AT_SYMLINK_NOFOLLOW)
                            : ::lstat(full_path_->c_str(), &st);
  if (rc != 0) return std::nullopt;
  FileAttributes a;
  a.size_bytes = static_cast<std::int64_t>(st.st_size);
  a.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  a.modified_nanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return a;
}

void walk_tree(const std::string& folder, const WalkVisitor& visit) {
  TreeWalk walk(visit);
  walk.run(folder);
}

}  // namespace kavri::platform
