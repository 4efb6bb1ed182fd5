// Windows side of the desktop shell: the program "explorer", found by the
// bare-name search (never in the current folder) and started with the one
// target as a single argument, quoted when it holds a blank or a tab. It is
// not waited for and its handles are closed at once.
//
// Explorer does not take every path the file functions take: given the
// extended-length form (\\?\C:\...) it may show another place altogether. It
// gets the classic form (C:\..., \\server\share\...) whenever that names the
// same file, and the extended form only where nothing else reaches it.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/wide_text_win32.h"

namespace kavri::platform {

namespace {

// Whether Windows' path rules read the name back unchanged in a classic
// path: they drop a trailing dot or blank, resolve "." and "..", and take a
// device name for the device.
bool survives_classic_rules(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return name.find('/') == std::string_view::npos && is_plain_file_name(name);
}

// The target as explorer gets it: the classic form when it names the same
// file and fits the classic limit, else the target unchanged.
std::string shell_argument(const std::string& target) {
  constexpr std::string_view kExtended = "\\\\?\\";
  constexpr std::string_view kExtendedShare = "\\\\?\\UNC\\";
  std::string_view rest;
  std::string classic;
  if (target.starts_with(kExtendedShare)) {
    rest = std::string_view(target).substr(kExtendedShare.size());
    classic = "\\\\";
  } else if (target.starts_with(kExtended)) {
    rest = std::string_view(target).substr(kExtended.size());
    // A drive and its root; a volume name has no classic form.
    if (rest.size() < 3 || rest[1] != ':' || rest[2] != '\\') return target;
    classic = std::string(rest.substr(0, 3));
    rest.remove_prefix(3);
  } else {
    return target;
  }
  // Every name must come through the classic rules as it is; an empty one is
  // allowed only at the end (a root, or a trailing separator).
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t end = std::min(rest.find('\\', start), rest.size());
    if (!survives_classic_rules(rest.substr(start, end - start))) return target;
    start = end + 1;
  }
  classic += rest;
  // The classic limit counts UTF-16 units and the closing null.
  if (win32::widen(classic).size() >= MAX_PATH) return target;
  return classic;
}

}  // namespace

Result<void> open_with_shell(const std::string& target, const ProgramSearch& search) {
  return start_detached(kShellProgram, {shell_argument(target)}, search);
}

}  // namespace kavri::platform
