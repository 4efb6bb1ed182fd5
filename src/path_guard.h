// The host's single gate between a path that the page sends and the file
// system: every command that reads, copies, opens or writes a page-named file
// passes the path through validate_safe_path and then uses only its result.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace kavri {

// Reading rules (is_export false): the target must exist and carry no
// extension or a reading one. Export rules: the target may be new, in an
// existing folder, and must carry an export extension. Executable types are
// refused in both modes, and so are a few sensitive system locations;
// exports never go into the program's own data folders, the web view's
// profile or the folder the program runs from.
// Returns the resolved path (canonical, links followed; for a new export
// target the canonical parent joined with the given name), or the refusal.
Result<std::string> validate_safe_path(std::string_view path, bool is_export);

// Tells the guard the folder where the web view keeps its profile (site
// storage, cookies, cache), which only the framework knows; once told, no
// export goes into it or below it. Called at start-up, before any command.
void refuse_exports_into_web_view_data(std::string folder);

}  // namespace kavri
