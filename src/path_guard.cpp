// The path guard. The checks run in a fixed order and the first refusal wins,
// so a page learns nothing beyond the one message; extension and location
// are judged on the resolved path, so a link cannot dress up its target.
#include "path_guard.h"

#include <array>

#include "platform/fs.h"
#include "unicode_text.h"

namespace kavri {

namespace {

constexpr std::array<std::string_view, 18> kExecutableExtensions = {
    "exe", "bat", "cmd", "ps1", "vbs", "msi", "reg", "dll", "sys",
    "com", "pif", "scr", "cpl", "hta", "vbe", "jse", "wsf", "wsh"};

constexpr std::array<std::string_view, 15> kReadingExtensions = {
    "pdf", "docx", "xlsx", "xls",  "csv",  "tsv", "txt", "json",
    "md",  "png",  "jpg",  "jpeg", "tiff", "bmp", "html"};

constexpr std::array<std::string_view, 11> kExportExtensions = {
    "pdf", "docx", "xlsx", "csv", "tsv", "txt", "json", "md", "png", "jpg", "html"};

// Written with Windows separators; each backslash stands for this system's
// separator, so on Linux they read "/windows/system32/config" and so on.
constexpr std::array<std::string_view, 4> kSensitiveFragments = {
    "\\windows\\system32\\config", "\\system volume information", "\\.ssh", "\\.aws"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto entry : list) {
    if (entry == value) return true;
  }
  return false;
}

bool is_sensitive(const std::string& resolved) {
  const std::string lowered = to_lower_full(utf8_lossy(resolved));
  for (std::string_view fragment : kSensitiveFragments) {
    std::string native(fragment);
    for (char& c : native) {
      if (c == '\\') c = platform::kPathSeparator;
    }
    if (lowered.find(native) != std::string::npos) return true;
  }
  return false;
}

// Steps 3 to 6: the resolved path of an existing target, or of a new export
// target inside an existing folder.
Result<std::string> resolve(const std::string& path, bool is_export) {
  if (platform::path_exists(path)) {
    auto canonical = platform::canonical_path(path);
    if (!canonical) return make_error("Path resolution error: " + canonical.error());
    return std::move(canonical.value());
  }
  if (!is_export) return make_error("File does not exist: " + path);

  const auto parent = platform::path_parent(path);
  if (!parent) return make_error("Invalid destination path");
  if (!platform::path_exists(*parent)) return make_error("Target directory does not exist");
  auto canonical_parent = platform::canonical_path(*parent);
  if (!canonical_parent)
    return make_error("Directory resolution error: " + canonical_parent.error());
  const auto name = platform::path_file_name(path);
  if (!name || !platform::is_plain_file_name(*name)) return make_error("Invalid file name");
  return platform::path_join(*canonical_parent, *name);
}

}  // namespace

Result<std::string> validate_safe_path(std::string_view path_text, bool is_export) {
  if (path_text.empty()) return make_error("Path cannot be empty");
  if (path_text.find('\0') != std::string_view::npos) {
    return make_error("Null bytes forbidden in path");
  }
  const std::string path(path_text);
#ifdef _WIN32
  // On Windows a device answers to a file's name ("NUL.txt", "\\.\COM1"),
  // and merely looking at it opens it; such a path is no file, and it is
  // refused before anything is opened. The resolved form is judged again:
  // through a link, a file stored under a device name would be reached.
  if (platform::names_device(path)) return make_error("Invalid file name");
#endif

  auto resolved = resolve(path, is_export);
  if (!resolved) return resolved;
#ifdef _WIN32
  if (platform::names_device(*resolved)) return make_error("Invalid file name");
#endif

  if (is_sensitive(*resolved)) {
    return make_error("Access to sensitive system paths is strictly prohibited");
  }

  const auto name = platform::path_file_name(*resolved);
  std::optional<std::string_view> extension;
  if (name) extension = platform::name_extension(*name);
  if (extension && !is_valid_utf8(*extension)) extension.reset();
  if (!extension) {
    if (is_export) return make_error("Export files must have an authorized file extension");
    return resolved;
  }

  const std::string lowered = to_lower_full(*extension);
  if (contains(kExecutableExtensions, lowered)) {
    return make_error("Access to executable extension '." + lowered + "' is strictly prohibited");
  }
  if (is_export) {
    if (!contains(kExportExtensions, lowered)) {
      return make_error("Exporting to extension '." + lowered + "' is not permitted");
    }
  } else if (!contains(kReadingExtensions, lowered)) {
    return make_error("Reading extension '." + lowered + "' is not permitted by policy");
  }
  return resolved;
}

}  // namespace kavri
