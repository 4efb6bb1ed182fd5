// IPC argument reading and reply writing, with the byte-array fast paths.
#include "ipc_json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "unicode_text.h"

namespace kavri {

namespace {

// Nesting limit for Scanner::value, so deeply nested input is rejected instead of exhausting the
// stack through recursion.
constexpr int kMaxDepth = 512;

// The four whitespace characters JSON allows.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns -1 for a non-hex character, which callers test for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A strict, non-building JSON reader: it only checks that a value is
// well-formed and finds where it ends.
struct Scanner {
  // `s` is the text and `i` the cursor; each method moves `i` past what it accepted, or returns
  // false with `i` left where reading stopped.
  std::string_view s;
  std::size_t i = 0;

  void skip_ws() {
    while (i < s.size() && is_ws(s[i])) ++i;
  }

  bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        switch (s[i]) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            ++i;
            break;
          case 'u':
            // `i` is on the 'u' and the digits sit at i+1 to i+4, so i+4 must be inside the text.
            if (i + 4 >= s.size()) return false;
            for (int k = 1; k <= 4; ++k) {
              if (hex_value(s[i + k]) < 0) return false;
            }
            i += 5;
            break;
          default:
            return false;
        }
        continue;
      }
      ++i;
    }
    return false;
  }

  bool digits() {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  }

  // Follows JSON's grammar: optional minus, then either a single 0 or a digit run, then an
  // optional fraction and an optional exponent. For "01" it stops after the 0, and the caller
  // fails on the stray 1.
  bool number() {
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }

  // True when one whole value was read; the caller judges what follows. Any character not matched
  // below goes to number(), which rejects it.
  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    skip_ws();
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '[': {
        ++i;
        skip_ws();
        // A trailing comma such as [1,] fails, because value() is then called on the ']'.
        if (i < s.size() && s[i] == ']') return ++i, true;
        for (;;) {
          if (!value(depth + 1)) return false;
          skip_ws();
          if (i >= s.size()) return false;
          if (s[i] == ']') return ++i, true;
          if (s[i] != ',') return false;
          ++i;
        }
      }
      case '{': {
        ++i;
        skip_ws();
        if (i < s.size() && s[i] == '}') return ++i, true;
        for (;;) {
          skip_ws();
          // Keys must be strings; repeated keys are not detected here.
          if (!string()) return false;
          skip_ws();
          if (i >= s.size() || s[i] != ':') return false;
          ++i;
          if (!value(depth + 1)) return false;
          skip_ws();
          if (i >= s.size()) return false;
          if (s[i] == '}') return ++i, true;
          if (s[i] != ',') return false;
          ++i;
        }
      }
      default:
        return number();
    }
  }
};

// Encodes one code point in 1 to 4 bytes. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes a string literal that Scanner::string accepted. Fails on an
// unpaired surrogate escape and on raw bytes that are not UTF-8.
std::optional<std::string> decode_string(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  // Skips the opening quote and stops before the closing one; the literal must carry both, as
  // Scanner::string ensures.
  std::size_t i = 1;
  const std::size_t end = literal.size() - 1;
  // hex_value cannot yield -1 here, because Scanner::string already accepted these four digits.
  auto hex4 = [&](std::size_t at) {
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = v * 16 + static_cast<char32_t>(hex_value(literal[at + k]));
    return v;
  };
  while (i < end) {
    char c = literal[i];
    // Copies a whole run of unescaped bytes in one append.
    if (c != '\\') {
      std::size_t run = i;
      while (run < end && literal[run] != '\\') ++run;
      out.append(literal.substr(i, run - i));
      i = run;
      continue;
    }
    char e = literal[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t cp = hex4(i);
        i += 4;
        // A low surrogate cannot start a pair.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 > end || literal[i] != '\\' || literal[i + 1] != 'u') return std::nullopt;
          char32_t low = hex4(i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          // For example, D83D with DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  // The decoded text is checked as a whole, which covers the raw bytes copied above without any
  // check.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Reads a JSON array of integers 0 to 255 starting at the '[' at p. Writes
// the bytes to `out` when it is given (room for one per two input chars),
// counts them, and returns the position after the ']'; nullptr when the text
// is anything else. This is the path of every attachment, so the common
// element ("123," with no blanks) is read without data-dependent branches:
// with random bytes the digit count is unpredictable, and mispredicted
// branches would cost more than the reading itself.
const char* scan_byte_array(const char* p, const char* const end, char* out, std::size_t* count) {
  // True when `q` is inside the text and is a digit.
  auto digit = [end](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
  if (p == end || *p != '[') return nullptr;
  ++p;
  std::size_t n = 0;
  while (p < end && is_ws(*p)) ++p;
  // Empty array: the count is 0 and nothing is written.
  if (p < end && *p == ']') {
    *count = 0;
    return p + 1;
  }
  for (;;) {
    // The fast path reads up to four characters (three digits and a separator), so it needs four
    // left.
    if (end - p >= 4) {
      // Unsigned subtraction makes a non-digit wrap to a large value, so d < 10 alone tests for a
      // digit.
      const unsigned d0 = static_cast<unsigned char>(p[0]) - unsigned{'0'};
      const unsigned d1 = static_cast<unsigned char>(p[1]) - unsigned{'0'};
      const unsigned d2 = static_cast<unsigned char>(p[2]) - unsigned{'0'};
      // `two` is 1 when a second digit follows; `three` is 1 when a third follows as well.
      const unsigned two = d1 < 10;
      const unsigned three = two & (d2 < 10);
      const unsigned v2 = d0 * 10 + d1;
      // Picks d0, v2 or v2*10+d2 with no branch. For "123,": two = three = 1, and value = 1 + (12
      // - 1) + (123 - 12) = 123. For "7,": two = three = 0, and value = 7.
      const unsigned value = d0 + two * (v2 - d0) + three * (v2 * 10 + d2 - v2);
      const char next = p[1 + two + three];
      // Accepts only a leading digit, no leading zero ("05"), a value up to 255, no fourth digit,
      // and a ',' or ']' right after. Blanks, a minus or "256" go to the slow path.
      const bool plain = (d0 < 10) & !((d0 == 0) & two) & (value < 256) &
                         !(next >= '0' && next <= '9') & ((next == ',') | (next == ']'));
      if (plain) {
        if (out != nullptr) out[n] = static_cast<char>(value);
        ++n;
        // Moves past the 1 + two + three digits and the one separator.
        p += 2 + two + three;
        if (next == ',') continue;
        *count = n;
        return p;
      }
    }
    // Any other element: blanks around it, -0, the end of the text near.
    while (p < end && is_ws(*p)) ++p;
    if (p < end && *p == '-') {
      ++p;  // only -0 is an integer in range
      if (p == end || *p != '0') return nullptr;
    }
    if (!digit(p)) return nullptr;
    unsigned value = static_cast<unsigned>(*p++ - '0');
    // A leading 0 takes no more digits, so "05" is rejected by the check below.
    if (value != 0 && digit(p)) {
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
      if (digit(p)) {
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
        // Only a three-digit value can exceed 255, so the check is made only here.
        if (value > 255) return nullptr;
      }
    }
    // Another digit (a leading zero or a fourth digit), a fraction or an
    // exponent: not a byte.
    if (p < end && (digit(p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
    if (out != nullptr) out[n] = static_cast<char>(value);
    ++n;
    while (p < end && is_ws(*p)) ++p;
    // Text that ends after an element without ']' is rejected.
    if (p == end) return nullptr;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p != ']') return nullptr;
    *count = n;
    return p + 1;
  }
}

// One byte value rendered ahead of time for encode_byte_array.
struct ByteText {
  char text[4];  // the number's digits followed by a comma
  unsigned char length;
};

// For example, 42 gives "42," with length 2, and 200 gives "200," with length 3; length counts
// digits only, and unused slots stay zero.
constexpr std::array<ByteText, 256> make_byte_table() {
  std::array<ByteText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    ByteText& t = table[v];
    int n = 0;
    if (v >= 100) t.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.text[n++] = static_cast<char>('0' + (v / 10) % 10);
    t.text[n++] = static_cast<char>('0' + v % 10);
    t.text[n] = ',';
    t.length = static_cast<unsigned char>(n);
  }
  return table;
}

// Built at compile time, so encoding does no division.
constexpr std::array<ByteText, 256> kByteTable = make_byte_table();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run_start));
  out += '"';
}

std::string encode_byte_array(std::string_view bytes) {
  std::string out;
  // Each entry is written as four bytes (digits, comma, padding) and the
  // cursor advanced by its real length; the slack keeps the last one in bounds.
  out.resize(bytes.size() * 4 + 8);
  char* p = out.data();
  *p++ = '[';
  for (unsigned char b : bytes) {
    const ByteText& t = kByteTable[b];
    std::memcpy(p, t.text, 4);
    // Advances past the digits and the comma; any padding written beyond them is overwritten by
    // the next entry.
    p += t.length + 1;
  }
  // An empty input gives "[]".
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::optional<std::string> decode_byte_array(std::string_view json) {
  const char* p = json.data();
  const char* const end = p + json.size();
  while (p < end && is_ws(*p)) ++p;
  // The shortest element is one digit and a comma.
  std::string out(json.size() / 2 + 1, '\0');
  std::size_t count = 0;
  p = scan_byte_array(p, end, out.data(), &count);
  if (p == nullptr) return std::nullopt;
  while (p < end && is_ws(*p)) ++p;
  // Only whitespace may follow the array.
  if (p != end) return std::nullopt;
  out.resize(count);
  return out;
}

// Each key is decoded, but each value is only validated and stored as a view into `args_json`,
// which must outlive the result. Empty or all-blank text gives no members and no error.
IpcArguments IpcArguments::parse(std::string_view args_json) {
  IpcArguments args;
  Scanner sc{args_json};
  sc.skip_ws();
  if (sc.i == args_json.size()) return args;
  if (args_json[sc.i] != '{') {
    // The text is scanned again from the start only to choose the message: valid JSON of another
    // kind, or not JSON at all.
    args.invalid_ = Scanner{args_json}.value(0) ? "the arguments are not a JSON object"
                                                : "the arguments are not valid JSON";
    return args;
  }
  ++sc.i;
  sc.skip_ws();
  // Any syntax error drops the members already read, so a half-read object binds nothing.
  auto fail = [&args] {
    args.clear();
    args.invalid_ = "the arguments are not valid JSON";
    return args;
  };
  std::size_t count = 0;  // members read, a repeated key each time
  if (sc.i < args_json.size() && args_json[sc.i] == '}') {
    ++sc.i;
  } else {
    for (;;) {
      sc.skip_ws();
      const std::size_t key_start = sc.i;
      if (!sc.string()) return fail();
      auto key = decode_string(args_json.substr(key_start, sc.i - key_start));
      if (!key) return fail();
      sc.skip_ws();
      if (sc.i >= args_json.size() || args_json[sc.i] != ':') return fail();
      ++sc.i;
      sc.skip_ws();
      const std::size_t value_start = sc.i;
      // Arrays of bytes are the bulk of large calls; they skip the generic reader.
      std::size_t ignored = 0;
      const char* const text = args_json.data();
      // The fast path runs with no output buffer, only to find where the array ends; when the
      // value is not a byte array, the generic scanner reads it from the same place.
      const char* after = scan_byte_array(text + sc.i, text + args_json.size(), nullptr, &ignored);
      if (after != nullptr) {
        sc.i = static_cast<std::size_t>(after - text);
      } else if (!sc.value(1)) {
        return fail();
      }
      // Every member counts, repeats included, so many copies of one key also hit the limit.
      if (++count > kMaxArgumentKeys) {
        args.clear();
        args.invalid_ =
            "the arguments hold more than " + std::to_string(kMaxArgumentKeys) + " keys";
        return args;
      }
      // A repeated key replaces its earlier value, so the last one wins.
      args.assign(std::move(*key), args_json.substr(value_start, sc.i - value_start));
      sc.skip_ws();
      if (sc.i >= args_json.size()) return fail();
      if (args_json[sc.i] == '}') {
        ++sc.i;
        break;
      }
      if (args_json[sc.i] != ',') return fail();
      ++sc.i;
    }
  }
  sc.skip_ws();
  // Text after the closing brace makes the whole input invalid.
  if (sc.i != args_json.size()) return fail();
  return args;
}

void IpcArguments::assign(std::string key, std::string_view value) {
  members_.insert_or_assign(std::move(key), value);
}

void IpcArguments::clear() { members_.clear(); }

// The raw JSON text of the value, with its quotes or brackets.
std::optional<std::string_view> IpcArguments::raw(std::string_view key) const {
  const auto found = members_.find(key);
  if (found == members_.end()) return std::nullopt;
  return found->second;
}

// Reports the whole-object problem parse recorded; an empty `invalid_` means parsing succeeded.
Result<void> IpcArguments::check(std::string_view command) const {
  if (invalid_.empty()) return {};
  std::string message = "invalid args for command `";
  message += command;
  message += "`: ";
  message += invalid_;
  return make_error(std::move(message));
}

// When parse failed, its reason replaces the per-key one, so the message names the real cause.
Error IpcArguments::binding_error(std::string_view command, std::string_view key,
                                  std::string_view why) const {
  std::string message = "invalid args `";
  message += key;
  message += "` for command `";
  message += command;
  message += "`: ";
  message += invalid_.empty() ? why : std::string_view(invalid_);
  return make_error(std::move(message));
}

Result<std::string> IpcArguments::text(std::string_view command, std::string_view key) const {
  auto value = raw(key);
  if (!value) return binding_error(command, key, "missing required key");
  // Only the first character is tested; the value was already validated, and only a JSON string
  // starts with a quote.
  if (value->empty() || value->front() != '"')
    return binding_error(command, key, "expected a string");
  auto decoded = decode_string(*value);
  if (!decoded) return binding_error(command, key, "the string is not valid Unicode");
  return std::move(*decoded);
}

Result<std::string> IpcArguments::bytes(std::string_view command, std::string_view key) const {
  auto value = raw(key);
  if (!value) return binding_error(command, key, "missing required key");
  // The stored text is scanned again, this time writing the bytes.
  auto decoded = decode_byte_array(*value);
  if (!decoded) {
    return binding_error(command, key, "expected an array of integers from 0 to 255");
  }
  return std::move(*decoded);
}

Result<std::optional<std::uint64_t>> IpcArguments::optional_unsigned(std::string_view command,
                                                                     std::string_view key) const {
  auto value = raw(key);
  // A missing key and an explicit null both mean no value.
  if (!value || *value == "null") return std::optional<std::uint64_t>();
  const std::string_view v = *value;
  std::size_t i = 0;
  if (v.size() >= 2 && v[0] == '-' && v[1] == '0') i = 2;  // -0 is zero
  // A fraction or exponent passes this test and then fails in the loop below, e.g. "1.5" at the
  // '.'.
  if (i == 0 && (v.empty() || v[0] < '0' || v[0] > '9')) {
    return binding_error(command, key, "expected a non-negative integer");
  }
  std::uint64_t number = 0;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (c < '0' || c > '9') return binding_error(command, key, "expected a non-negative integer");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying. For example, with number 1844674407370955161, digit 5 passes and
    // gives UINT64_MAX, while digit 6 fails, because (UINT64_MAX - 6) / 10 rounds down to
    // 1844674407370955160.
    if (number > (UINT64_MAX - digit) / 10) {
      return binding_error(command, key, "the integer does not fit 64 bits");
    }
    number = number * 10 + digit;
  }
  return std::optional<std::uint64_t>(number);
}

}  // namespace kavri
