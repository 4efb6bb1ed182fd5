// The folder scanner: lists the regular files below a source folder,
// recursively, leaving out version-control, build, cache, package and
// system-data folders. Body of the scan_directory command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace kavri {

struct ScannedFileInfo {
  std::string name;           // last path component
  std::string relative_path;  // below the scanned folder, "/" between components
  std::string extension;      // after the last dot, as stored; empty when none
  std::int64_t size_bytes = 0;
  std::int64_t modified_at = 0;  // ms since 1970-01-01 UTC, 0 before that
};

// True when the name, lower-cased with full Unicode mapping, is one of the
// seven skipped folder names.
bool is_dir_skipped(std::string_view name);

// Walks the folder exactly as passed (followed when it is a link; no link
// below it is). The only failure is a folder that is not an existing
// directory; unreadable entries are dropped silently, and so are names that
// are not text (with all below them), which no path the page sends can
// name. A device path is refused before anything is opened.
Result<std::vector<ScannedFileInfo>> scan_source_folder(std::string_view folder);

// Compact JSON array of records with the keys name, relative_path,
// extension, size_bytes, modified_at in this order.
std::string to_json_text(const std::vector<ScannedFileInfo>& files);

}  // namespace kavri
