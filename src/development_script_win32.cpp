// The trust check of the daemon script's development location.
#include "development_script.h"

#include "platform/trust.h"

namespace kavri {

Result<void> development_script_trusted(const std::filesystem::path& script) {
  // The daemon imports from both folders, so a file planted in either is run.
  const std::filesystem::path scripts = script.parent_path();
  for (const auto& entry : {scripts.parent_path(), scripts, script}) {
    if (auto trusted = platform::only_trusted_can_change(entry); !trusted) return trusted;
  }
  return {};
}

}  // namespace kavri
