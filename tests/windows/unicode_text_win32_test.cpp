// The Unicode rules on Windows, where the generated tables stand in for ICU:
// full lower-casing (special and final-sigma forms included), lossy
// decoding one U+FFFD per ill-formed stretch, and the character classes
// that split a search query. The expected texts are ICU's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode.h"
#include "unicode_text.h"

namespace kavri {
namespace {

TEST(Win32UnicodeText, LowerCasesWithFullMapping) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const std::vector<Case> cases = {
      {"PLAIN ascii 123", "plain ascii 123"},
      {"ÉPUB", "épub"},
      {"İ", "i̇"},  // one character becomes two
      {"DİST", "di̇st"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},  // final sigma at the end of a word
      {"ΣΑ", "σα"},              // not final at the start
      {"Σ", "σ"},                // alone: not final
      {"ΑΣ Β", "ας β"},          // final before a blank
      {"ΑΣ.Β", "ασ.β"},          // a full stop is case-ignorable: not final
      {"ΑΣ'Β", "ασ'β"},          // so is an apostrophe
      {"Straße ẞ", "straße ß"},
      {"ǅ Ω K Å", "ǆ ω k å"},    // titlecase, ohm, kelvin, angstrom signs
      {"ＡＢＣ 𐐀", "ａｂｃ 𐐨"},  // fullwidth and Deseret
      {"日本語", "日本語"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
}

TEST(Win32UnicodeText, LossyDecodingAndValidity) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9 \xF0\x9F\x92\xB0", true, "caf\xC3\xA9 \xF0\x9F\x92\xB0"},
      {"a\x80"
       "b",
       false, "a" + r + "b"},
      {"x\xE2\x82", false, "x" + r},
      {"\xE2\x82OK", false, r + "OK"},
      {"\xC0\xAF", false, r + r},
      {"\xED\xA0\x80", false, r + r + r},
      {"\xF4\x90\x80\x80", false, r + r + r + r},
      {"\xF0\x9F\x92", false, r},
      {"\xFF\xFE", false, r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.lossy;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy);
  }
}

TEST(Win32UnicodeText, CharacterClasses) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool white_space;
    bool number;
  };
  const std::vector<Case> cases = {
      {U'a', true, false, false},       {U'é', true, false, false},
      {U'日', true, false, false},      {U'\u0345', true, false, false},  // combining, Alphabetic
      {U'\u0301', false, false, false},  // combining acute: neither
      {U'\u00A0', false, true, false},  {U'\u3000', false, true, false},
      {U'\u2028', false, true, false},  {U'\u0085', false, true, false},
      {U'\u200B', false, false, false},  // zero-width space is no White_Space
      {U'٣', false, false, true},       {U'²', false, false, true},
      {U'½', false, false, true},       {U'Ⅻ', true, false, true},  // Nl is Alphabetic too
      {U'💰', false, false, false},      {U'\U000E01EF', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_alphabetic(c.c), c.alphabetic) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(platform::is_white_space(c.c), c.white_space) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(platform::is_number(c.c), c.number) << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace kavri
