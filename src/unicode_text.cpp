// UTF-8 checks and lower-casing over the platform's Unicode data, with ASCII
// fast paths because almost every path and folder name the host sees is
// plain ASCII.
#include "unicode_text.h"

#include "platform/unicode.h"

namespace kavri {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (platform::next_code_point(bytes, i) < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return platform::utf8_lossy_text(bytes);
}

std::string to_lower_full(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return platform::lower_case_full(utf8_lossy(text));
}

}  // namespace kavri
