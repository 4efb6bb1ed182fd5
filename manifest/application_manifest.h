// The application manifest of `kavri`: identity, the window `main`, the
// page's content-security policy, the plug-ins, the capability grant and the
// embedded page, as the configuration our framework is built from. The
// values are data (application.json and capabilities/*.json beside this
// file), compiled into the program.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "embedded_assets.h"
#include "framework/config.h"
#include "result.h"

namespace kavri {

// The manifest compiled into the program, with the given asset table.
Result<framework::AppConfig> build_application_manifest(const EmbeddedAssetTable& assets);

// The same from manifest texts: the application file and its capability
// files by the names the application file lists them under. Fails with a
// message naming what is wrong; nothing is defaulted silently.
struct ManifestFile {
  std::string_view name;
  std::string_view text;
};
Result<framework::AppConfig> parse_application_manifest(std::string_view application_json,
                                                        std::span<const ManifestFile> capabilities,
                                                        const EmbeddedAssetTable& assets);

}  // namespace kavri
