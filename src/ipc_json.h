// JSON on the IPC boundary: reading a command's arguments object and writing
// replies. Byte buffers cross as JSON arrays of numbers 0 to 255, which makes
// attachments several times their size in text; they have their own fast
// encoder and decoder instead of going through a generic JSON tree.
#pragma once

#include <cstdint>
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
// the byte decoder. A repeated key keeps its last value. Keys are found
// through a hash index, so an object of many keys (a hostile page's) is read
// in time linear in its length.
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
  // The slot of `key` in slots_: the one holding it, or the empty one where
  // it would go.
  std::size_t find_slot(std::string_view key) const;
  void clear();

  // The members in order of first appearance, and an open-addressing index
  // over them (entry number + 1, 0 for an empty slot; a power of two in
  // size, never more than half full). Flat arrays rather than a node per key
  // keep many keys cheap to collect.
  std::vector<std::pair<std::string, std::string_view>> members_;
  std::vector<std::uint32_t> slots_;
  std::string invalid_;  // why the text is not an arguments object, or empty
};

}  // namespace kavri
