// The folder scanner over the platform's tree walker.
#include "scanner.h"

#include <array>
#include <charconv>

#include "ipc_json.h"
#include "platform/fs.h"
#include "unicode_text.h"

namespace kavri {

namespace {

constexpr std::array<std::string_view, 7> kSkippedNames = {
    ".git", "dist", "build", ".cache", "node_modules", "$recycle.bin", "system volume information"};

constexpr char kNotADirectory[] = "Source directory does not exist or is not a directory";

// The walker's relative path in the record's form: "/" between components.
// On Linux the separator already is "/" and a backslash is part of a name.
std::string record_path(std::string_view relative) {
  std::string out = utf8_lossy(relative);
  if constexpr (platform::kPathSeparator != '/') {
    for (char& c : out) {
      if (c == platform::kPathSeparator) c = '/';
    }
  }
  return out;
}

void append_number(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

std::int64_t to_millis(const platform::FileAttributes& a) {
  if (a.modified_seconds < 0) return 0;
  return a.modified_seconds * 1000 + a.modified_nanos / 1000000;
}

// The name the starting folder is judged by: its last component as passed,
// or the whole text when it has none ("." or a root).
std::string start_name(std::string_view folder) {
  auto name = platform::path_file_name(folder);
  return name ? *name : std::string(folder);
}

}  // namespace

bool is_dir_skipped(std::string_view name) {
  // A name that is not valid Unicode is never skipped.
  if (!is_valid_utf8(name)) return false;
  const std::string lowered = to_lower_full(name);
  for (auto skipped : kSkippedNames) {
    if (lowered == skipped) return true;
  }
  return false;
}

Result<std::vector<ScannedFileInfo>> scan_source_folder(std::string_view folder_text) {
  const std::string folder(folder_text);
  // A device path is judged before the look at it, which would open it.
  if (folder.empty() || platform::names_device(folder) || !platform::is_directory(folder)) {
    return make_error(kNotADirectory);
  }

  std::vector<ScannedFileInfo> files;
  if (is_dir_skipped(start_name(folder))) return files;

  platform::walk_tree(folder, [&files](const platform::WalkEntry& entry) {
    // A name that is not text is left out, and what lies below it: the page
    // could only name it by a look-alike with U+FFFD, which opens nothing
    // (and two such names would read as one).
    if (!entry.name_is_text()) return false;
    switch (entry.kind()) {
      case platform::EntryKind::kDirectory:
        return !is_dir_skipped(entry.name());
      case platform::EntryKind::kRegularFile:
        break;
      default:
        return false;  // links, other types and read errors are not listed
    }
    const auto attributes = entry.attributes();
    if (!attributes) return false;  // vanished since the listing
    ScannedFileInfo info;
    info.relative_path = record_path(entry.relative_path());
    info.name = utf8_lossy(entry.name());
    if (auto ext = platform::name_extension(entry.name())) info.extension = utf8_lossy(*ext);
    info.size_bytes = attributes->size_bytes;
    info.modified_at = to_millis(*attributes);
    files.push_back(std::move(info));
    return false;
  });
  return files;
}

std::string to_json_text(const std::vector<ScannedFileInfo>& files) {
  // Sized up front: a reply of a large tree runs to tens of megabytes, and
  // growing it by copying would cost as much as the walk.
  std::size_t size = 2;
  for (const auto& f : files) {
    size += 96 + f.name.size() + f.relative_path.size() + f.extension.size();
  }
  std::string out;
  out.reserve(size);
  out += '[';
  bool first = true;
  for (const auto& f : files) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    append_json_string(out, f.name);
    out += ",\"relative_path\":";
    append_json_string(out, f.relative_path);
    out += ",\"extension\":";
    append_json_string(out, f.extension);
    out += ",\"size_bytes\":";
    append_number(out, f.size_bytes);
    out += ",\"modified_at\":";
    append_number(out, f.modified_at);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace kavri
