// Unicode text helpers shared by the path guard, the folder scanner and the
// command replies: UTF-8 checks, lossy decoding and full lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace kavri {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lower-cases with Unicode's full case mapping (one character may become
// several, "İ" becomes "i̇"), independent of any locale. Ill-formed input is
// decoded lossily first.
std::string to_lower_full(std::string_view text);

}  // namespace kavri
