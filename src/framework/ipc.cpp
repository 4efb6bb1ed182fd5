/*
 * Splits an IPC message into its name and the raw text of its arguments, and rewrites a compact
 * JSON byte-array reply as base64. parse_ipc_message parses only the text before the first line
 * feed as JSON. Of the arguments it checks only that they open with '{'. byte_array_as_base64
 * walks the text once with a pointer and hands each number to Base64Writer. The writer packs bytes
 * into a 24-bit group and writes four characters per three bytes, and finish pads the remainder.
 * Any text outside the strict form yields nullopt.
 */
#include "framework/ipc.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace kavri::framework {

Result<IpcCall> parse_ipc_message(std::string_view message) {
  auto newline = message.find('\n');
  if (newline == std::string_view::npos) return make_error("malformed IPC message");
  // Parsing with no callback and exceptions off turns bad JSON into a discarded value, which the
  // is_string check rejects.
  auto name = nlohmann::json::parse(message.substr(0, newline), nullptr, false);
  if (!name.is_string()) return make_error("malformed IPC message: the name is not a string");
  auto args = message.substr(newline + 1);
  auto first = args.find_first_not_of(" \t\r\n");
  // Only the first non-blank character is checked; the rest of the object is not validated here.
  if (first == std::string_view::npos || args[first] != '{')
    return make_error("malformed IPC message: the arguments are not an object");
  // args_json views the caller's message, so that message must outlive the returned call.
  return IpcCall{name.get<std::string>(), args};
}

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects bytes and writes each group of three as four base64 characters.
class Base64Writer {
 public:
  explicit Base64Writer(std::string& out) : out_(out) {}
  void push(unsigned byte) {
    group_ = group_ << 8 | byte;
    if (++count_ == 3) {
      emit(4);
      group_ = 0;
      count_ = 0;
    }
  }
  void finish() {
    if (count_ == 0) return;
    // Example: one leftover byte 0x66 gives characters = 2, the shift makes 0x660000, "Zg" is
    // written, then "==".
    int characters = count_ + 1;
    group_ <<= 8 * (3 - count_);
    emit(characters);
    out_.append(4 - characters, '=');
  }

 private:
  void emit(int characters) {
    const char quad[4] = {kBase64Alphabet[group_ >> 18], kBase64Alphabet[(group_ >> 12) & 63],
                          kBase64Alphabet[(group_ >> 6) & 63], kBase64Alphabet[group_ & 63]};
    out_.append(quad, characters);
  }

  std::string& out_;
  std::uint32_t group_ = 0;
  int count_ = 0;
};

// Characters below '0' wrap to large unsigned values, so the single check value > 9 rejects them
// as well.
unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

}  // namespace

std::optional<std::string> byte_array_as_base64(std::string_view json_text) {
  if (json_text.size() < 2 || json_text.front() != '[' || json_text.back() != ']')
    return std::nullopt;
  const char* p = json_text.data() + 1;
  // end points at the closing ']', so the loop never reads it as a digit.
  const char* const end = json_text.data() + json_text.size() - 1;
  std::string out;
  if (p == end) return out;
  // Every byte takes at least two characters of the text ("0,").
  out.reserve((json_text.size() / 2 + 3) / 3 * 4);
  Base64Writer writer(out);
  for (;;) {
    // One number: "0", or one to three digits without a leading zero, at
    // most 255. Anything else (a sign, a fraction, white space) is not the
    // compact form.
    if (p == end) return std::nullopt;
    unsigned value = digit_of(*p);
    if (value > 9) return std::nullopt;
    ++p;
    // A zero is read alone, so "[01]" then fails on the ',' check.
    if (value != 0) {
      // At most three digits are read; "[1000]" stops at 100 and fails on the fourth digit.
      for (int more = 0; more < 2 && p != end && digit_of(*p) <= 9; ++more, ++p)
        value = value * 10 + digit_of(*p);
      if (value > 255) return std::nullopt;
    }
    writer.push(value);
    if (p == end) break;
    if (*p != ',') return std::nullopt;
    ++p;
  }
  writer.finish();
  return out;
}

}  // namespace kavri::framework
