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
// refused in both modes, and so are a few sensitive system locations.
// Returns the resolved path (canonical, links followed; for a new export
// target the canonical parent joined with the given name), or the refusal.
Result<std::string> validate_safe_path(std::string_view path, bool is_export);

}  // namespace kavri
