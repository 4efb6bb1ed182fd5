// Windows side of the Unicode character data. Windows offers no full case
// mapping and no Alphabetic property of its own, and its ICU is not on every
// system (nor under Wine), so the answers come from tables that the build
// generates from ICU's data (cmake/gen_unicode_tables.cpp): the same data the
// Linux build asks at run time.
#include <algorithm>
#include <span>
#include <vector>

#include "platform/unicode.h"
#include "unicode_tables_win32.h"

namespace kavri::platform {

namespace {

namespace tables = unicode_tables;

constexpr char32_t kGreekCapitalSigma = 0x3A3;
constexpr char32_t kGreekSmallFinalSigma = 0x3C2;

bool in_ranges(std::span<const tables::Range> ranges, char32_t c) {
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t value, const tables::Range& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// The bytes that may follow a lead byte as its second byte (Unicode's table
// of well-formed UTF-8): this is what rules out overlong forms, surrogates and
// values past U+10FFFF.
struct Lead {
  int length;  // 0: not a lead byte
  unsigned char second_low;
  unsigned char second_high;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_cased(char32_t c) { return in_ranges(tables::kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(tables::kCaseIgnorable, c); }

// Whether, looking from `from` in direction `step`, the first character that
// is not case-ignorable is a cased one. A character that is both counts as
// ignorable, as ICU has it.
bool cased_letter_beyond(const std::vector<char32_t>& text, std::size_t from, int step) {
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(from) + step;
       i >= 0 && i < static_cast<std::ptrdiff_t>(text.size()); i += step) {
    const char32_t c = text[static_cast<std::size_t>(i)];
    if (is_case_ignorable(c)) continue;
    return is_cased(c);
  }
  return false;
}

void append_lower(std::string& out, const std::vector<char32_t>& text, std::size_t at) {
  const char32_t c = text[at];
  // Final_Sigma: a capital sigma that ends a word becomes the final form.
  if (c == kGreekCapitalSigma && cased_letter_beyond(text, at, -1) &&
      !cased_letter_beyond(text, at, 1)) {
    append_utf8(out, kGreekSmallFinalSigma);
    return;
  }
  const auto single =
      std::lower_bound(std::begin(tables::kLower), std::end(tables::kLower), c,
                       [](const tables::Lower& m, char32_t value) { return m.from < value; });
  if (single != std::end(tables::kLower) && single->from == c) {
    append_utf8(out, single->to);
    return;
  }
  for (const auto& several : tables::kLowerSeveral) {
    if (several.from != c) continue;
    for (char32_t m : several.to) {
      if (m != 0) append_utf8(out, m);
    }
    return;
  }
  append_utf8(out, c);
}

}  // namespace

std::int32_t next_code_point(std::string_view bytes, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const Lead lead = lead_of(b0);
  if (lead.length == 0) {
    ++i;
    return -1;
  }
  char32_t c = b0 & (lead.length == 2 ? 0x1F : lead.length == 3 ? 0x0F : 0x07);
  std::size_t k = i + 1;
  for (int n = 1; n < lead.length; ++n, ++k) {
    const unsigned char low = n == 1 ? lead.second_low : 0x80;
    const unsigned char high = n == 1 ? lead.second_high : 0xBF;
    if (k >= bytes.size() || byte(k) < low || byte(k) > high) {
      // The maximal subpart ends before the byte that does not fit.
      i = k;
      return -1;
    }
    c = (c << 6) | (byte(k) & 0x3F);
  }
  i = k;
  return static_cast<std::int32_t>(c);
}

std::string utf8_lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (next_code_point(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_alphabetic(char32_t c) { return in_ranges(tables::kAlphabetic, c); }
bool is_white_space(char32_t c) { return in_ranges(tables::kWhiteSpace, c); }
bool is_number(char32_t c) { return in_ranges(tables::kNumber, c); }

std::string lower_case_full(std::string_view text) {
  // The sigma rule looks at neighbours on both sides, so decode it all first.
  std::vector<char32_t> code_points;
  code_points.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t c = next_code_point(text, i);
    code_points.push_back(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < code_points.size(); ++at) append_lower(out, code_points, at);
  return out;
}

}  // namespace kavri::platform
