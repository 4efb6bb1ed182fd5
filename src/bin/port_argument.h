// How kavri_daemon reads its port argument: an optional "+", then one or more
// ASCII digits, value 0 to 65535, and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavri {

inline std::optional<std::uint16_t> read_port_argument(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace kavri
