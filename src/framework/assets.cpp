/*
 * Looks up a request path in the embedded asset table and inflates an entry's brotli bytes into a
 * string whose length must match the recorded size.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

namespace kavri::framework {

const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view path) {
  // The query or fragment is cut first, so "/app.js?v=2" matches the key "/app.js".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : table.assets)
    if (asset.key == path) return &asset;
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.uncompressed_size, '\0');
  std::size_t decoded = out.size();
  // Decoding into exactly the recorded size makes longer output an error too.
  auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // A short stream leaves decoded below the recorded size, so it fails like a decoder error.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.uncompressed_size)
    return make_error("embedded asset " + std::string(asset.key) + " is corrupt");
  return out;
}

}  // namespace kavri::framework
