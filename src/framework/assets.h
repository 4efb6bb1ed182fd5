// Serving the embedded page: finding a request's entry in the asset table and
// decompressing it on request (the web view does not decode brotli on a
// custom scheme).
#pragma once

#include <string>
#include <string_view>

#include "embedded_assets.h"
#include "result.h"

namespace kavri::framework {

// The entry for a request path ("/" stands for "/index.html"; a query or
// fragment is ignored), or nullptr.
const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view path);

// The entry's uncompressed bytes; fails when the stored bytes do not decode
// to exactly the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace kavri::framework
