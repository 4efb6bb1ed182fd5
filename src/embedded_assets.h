// The built page, embedded in the program at build time: every file of the
// page build keyed by its path from the build root with a leading "/", stored
// brotli-compressed, plus the CSP source expression of each script file.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kavri {

struct EmbeddedAsset {
  std::string_view key;                   // "/index.html", "/assets/index-XXXX.js"
  std::string_view mime_type;             // served as Content-Type
  std::span<const unsigned char> brotli;  // stored bytes
  std::size_t uncompressed_size;
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  // "'sha256-<base64>'" of each .js file's uncompressed content.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the page build (see ui/scripts/embed-assets.mjs).
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace kavri
