// JSON on the IPC boundary: reading a command's arguments object and writing
// replies. Byte buffers cross as JSON arrays of numbers 0 to 255, which makes
// attachments several times their size in text; they have their own fast
// encoder and decoder instead of going through a generic JSON tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace kavri {

// Appends `text` as a JSON string literal. The text must be valid UTF-8;
// only the quote, the backslash and control characters are escaped.
void append_json_string(std::string& out, std::string_view text);

// The bytes as a compact JSON array of numbers, one per byte in order.
std::string encode_byte_array(std::string_view bytes);

// Parses a JSON array of integers 0 to 255 into bytes; nullopt for any other
// JSON value (floats, out-of-range numbers, other types).
std::optional<std::string> decode_byte_array(std::string_view json);

// The top-level members of a command's arguments object. The value of each
// key is kept as its raw JSON text, checked for well-formedness but decoded
// only when a command asks for it, so a large `data` array is read once, by
// the byte decoder. A repeated key keeps its last value. Keys live in an
// ordered map rather than a hash index: a hash with a fixed seed lets a
// hostile page build keys that all collide and hold the main loop for
// seconds, while the map's cost does not depend on which keys it is given.
// No command takes more than a handful of keys, so an object with more than
// kMaxArgumentKeys members (repeats counted) is refused outright.
inline constexpr std::size_t kMaxArgumentKeys = 65536;

class IpcArguments {
 public:
  // Empty text counts as an empty object. Any other text that is not a JSON
  // object yields an IpcArguments that holds no keys and remembers why.
  static IpcArguments parse(std::string_view args_json);

  // Fails, naming the command, when the text was not a JSON object. Commands
  // that take no arguments call this, so they too refuse malformed text.
  Result<void> check(std::string_view command) const;

  // Binders. The error names the command and the key.
  Result<std::string> text(std::string_view command, std::string_view key) const;
  Result<std::string> bytes(std::string_view command, std::string_view key) const;
  // Absent or null: nullopt; else a non-negative integer that fits 64 bits.
  Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view command,
                                                         std::string_view key) const;

 private:
  std::optional<std::string_view> raw(std::string_view key) const;
  Error binding_error(std::string_view command, std::string_view key, std::string_view why) const;
  // Sets the key's value, replacing an earlier one.
  void assign(std::string key, std::string_view value);
  void clear();

  std::map<std::string, std::string_view, std::less<>> members_;
  std::string invalid_;  // why the text is not an arguments object, or empty
};

}  // namespace kavri
