// The path guard. The checks run in a fixed order and the first refusal wins,
// so a page learns nothing beyond the one message; extension and location
// are judged on the resolved path, so a link cannot dress up its target.
#include "path_guard.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "db.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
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

// Folders that hold keys and system secrets, by name, wherever they lie (any
// letter case, compared whole: ".sshkeys" is no ".ssh"), and the run of
// folder names that holds the Windows registry hives, on any drive.
constexpr std::array<std::string_view, 3> kSensitiveFolderNames = {".ssh", ".aws",
                                                                   "system volume information"};
constexpr std::array<std::string_view, 3> kRegistryHiveFolders = {"windows", "system32", "config"};

// More names than these in a key folder are not compared one by one for a
// hard link; a key folder holds a handful.
constexpr std::size_t kMostKeyFolderEntries = 4096;

constexpr char kSensitive[] = "Access to sensitive system paths is strictly prohibited";
constexpr char kDataFolder[] = "Exporting into the application's own data folders is not permitted";
constexpr char kInstallFolder[] =
    "Exporting into the application's install folder is not permitted";

// The web view's data folder, as the framework named it at start-up; empty
// until then (a guard used without a window has no web view to protect).
std::string& web_view_data_folder() {
  static std::string folder;
  return folder;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto entry : list) {
    if (entry == value) return true;
  }
  return false;
}

std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// The path and every folder above it, nearest first.
std::vector<std::string> self_and_ancestors(const std::string& resolved) {
  std::vector<std::string> chain = {resolved};
  while (auto parent = platform::path_parent(chain.back())) {
    if (parent->empty() || *parent == chain.back()) break;
    chain.push_back(std::move(*parent));
  }
  return chain;
}

// The identities of the folders that exist among these.
std::vector<platform::FileIdentity> identities_of(const std::vector<std::string>& folders) {
  std::vector<platform::FileIdentity> out;
  for (const auto& folder : folders) {
    if (auto facts = platform::file_facts(folder); facts && facts->is_directory) {
      out.push_back(facts->identity);
    }
  }
  return out;
}

// The user's key folders and the system's secret folders, as they are now.
std::vector<std::string> sensitive_folders() {
  std::vector<std::string> folders;
  if (auto home = platform::user_home_folder()) {
    for (const char* name : {".ssh", ".aws"}) folders.push_back(utf8_of(*home / name));
  }
  for (const auto& folder : platform::system_secret_folders()) folders.push_back(utf8_of(folder));
  return folders;
}

// Where this program and its daemon keep their own state: the host's data
// folder (kavri.db) and the daemon's (its store, settings and model hub).
// A page that could write there could rewrite what either one trusts.
// The web view's profile is one of them: its storage and cache are read
// back by the page and the web view at every start.
std::vector<std::string> data_folders() {
  std::vector<std::string> folders = {utf8_of(resolve_data_paths().data_folder)};
  if (!web_view_data_folder().empty()) folders.push_back(web_view_data_folder());
  if (auto own = platform::env_unicode("KAVRI_DAEMON_DATA_DIR"); own && !own->empty()) {
    folders.push_back(*own);
  } else if (auto base = platform::daemon_data_base()) {
    folders.push_back(utf8_of(*base / "KavriDaemon"));
  }
  return folders;
}

// The folder of the running program: the launcher and (on Windows) the
// libraries the program loads lie beside it, so a file written there would
// be run or loaded at the next start.
std::vector<std::string> install_folders() {
  auto exe = platform::current_executable_path();
  if (!exe || !exe->has_parent_path()) return {};
  return {utf8_of(exe->parent_path())};
}

// Whether any entry of the chain is one of these folders, by identity (so a
// link or another spelling of the folder is no way in).
bool lies_in(const std::vector<std::string>& chain, const std::vector<std::string>& folders) {
  const auto identities = identities_of(folders);
  for (const auto& entry : chain) {
    auto facts = platform::file_facts(entry);
    if (facts &&
        std::find(identities.begin(), identities.end(), facts->identity) != identities.end()) {
      return true;
    }
  }
  return false;
}

// Whether any entry of the chain, by name or by identity, is a sensitive
// folder. Names catch every user's key folders; identity catches the
// current user's under any other name (a bind mount).
bool in_sensitive_folder(const std::vector<std::string>& chain,
                         const std::vector<platform::FileIdentity>& sensitive) {
  std::vector<std::string> names;  // root first
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (auto name = platform::path_file_name(*it))
      names.push_back(to_lower_full(utf8_lossy(*name)));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (contains(kSensitiveFolderNames, names[i])) return true;
    if (i + kRegistryHiveFolders.size() <= names.size() &&
        std::equal(kRegistryHiveFolders.begin(), kRegistryHiveFolders.end(), names.begin() + i)) {
      return true;
    }
  }
  for (const auto& entry : chain) {
    auto facts = platform::file_facts(entry);
    if (!facts) continue;
    if (std::find(sensitive.begin(), sensitive.end(), facts->identity) != sensitive.end()) {
      return true;
    }
  }
  return false;
}

// Whether a file with more than one name is one of the files in the key
// folders under another name (a hard link of a private key in a documents
// folder). Only such a file is looked for there; a file with one name is
// the file its path says.
bool is_linked_key_file(const platform::FileFacts& target,
                        const std::vector<std::string>& folders) {
  if (target.is_directory || target.link_count < 2) return false;
  bool found = false;
  for (const auto& folder : folders) {
    std::size_t seen = 0;
    platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
      if (found || ++seen > kMostKeyFolderEntries) return false;
      if (entry.kind() == platform::EntryKind::kDirectory) return true;
      if (entry.kind() != platform::EntryKind::kRegularFile) return false;
      auto facts = platform::file_facts(platform::path_join(folder, entry.relative_path()));
      if (facts && facts->identity == target.identity) found = true;
      return false;
    });
    if (found) return true;
  }
  return false;
}

// Step 7: where the resolved path lies. `existing` tells whether the target
// itself exists (else its folder is what is judged by identity).
std::optional<std::string> judge_location(const std::string& resolved, bool existing,
                                          bool is_export) {
  if (platform::is_kernel_path(resolved)) return kSensitive;
  std::vector<std::string> chain = self_and_ancestors(resolved);
  if (!existing) chain.erase(chain.begin());
  const auto facts = chain.empty() ? std::nullopt : platform::file_facts(chain.front());
  if (facts && facts->in_kernel_file_system) return kSensitive;

  const std::vector<std::string> key_folders = sensitive_folders();
  if (in_sensitive_folder(self_and_ancestors(resolved), identities_of(key_folders))) {
    return kSensitive;
  }
  if (existing && facts && is_linked_key_file(*facts, key_folders)) return kSensitive;

  if (is_export) {
    if (lies_in(chain, data_folders())) return kDataFolder;
    if (lies_in(chain, install_folders())) return kInstallFolder;
  }
  return std::nullopt;
}

// Steps 3 to 6: the resolved path of an existing target, or of a new export
// target inside an existing folder.
struct Resolved {
  std::string path;
  bool existing = false;
};

Result<Resolved> resolve(const std::string& path, bool is_export) {
  if (platform::path_exists(path)) {
    auto canonical = platform::canonical_path(path);
    if (!canonical) return make_error("Path resolution error: " + canonical.error());
    return Resolved{std::move(canonical.value()), true};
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
  return Resolved{platform::path_join(*canonical_parent, *name), false};
}

}  // namespace

void refuse_exports_into_web_view_data(std::string folder) {
  web_view_data_folder() = std::move(folder);
}

Result<std::string> validate_safe_path(std::string_view path_text, bool is_export) {
  if (path_text.empty()) return make_error("Path cannot be empty");
  if (path_text.find('\0') != std::string_view::npos) {
    return make_error("Null bytes forbidden in path");
  }
  const std::string path(path_text);
  // On Windows a device answers to a file's name ("NUL.txt", "\\.\COM1"),
  // and merely looking at it opens it; such a path is no file, and it is
  // refused before anything is opened. The resolved form is judged again:
  // through a link, a file stored under a device name would be reached.
  if (platform::names_device(path)) return make_error("Invalid file name");

  auto target = resolve(path, is_export);
  if (!target) return make_error(target.error());
  const std::string& resolved = target->path;
  if (platform::names_device(resolved)) return make_error("Invalid file name");

  if (auto refused = judge_location(resolved, target->existing, is_export)) {
    return make_error(*refused);
  }

  const auto name = platform::path_file_name(resolved);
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
