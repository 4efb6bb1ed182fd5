// The Unicode character data behind the host's text rules: decoding UTF-8,
// the character properties that split a search query into words, and full
// lower-case mapping. Linux asks ICU; Windows has no ICU to link, so its side
// reads tables generated from the same ICU data when the program is built,
// and both give the same answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::platform {

// The code point that starts at bytes[i], moving i past it. An ill-formed
// sequence gives -1 and moves i past its maximal subpart (at least one byte),
// so each ill-formed stretch counts as one unit, as in lossy decoding.
std::int32_t next_code_point(std::string_view bytes, std::size_t& i);

// The bytes as UTF-8 text; each maximal ill-formed subpart becomes U+FFFD.
std::string utf8_lossy_text(std::string_view bytes);

// The binary properties Alphabetic and White_Space, and the general
// categories Nd, Nl and No (decimal, letter and other numbers).
bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);
bool is_number(char32_t c);

// Full lower-case mapping (one character may become several, "İ" becomes
// "i̇"), the root locale's, with the final form of sigma where the context
// asks for it. The text must be valid UTF-8.
std::string lower_case_full(std::string_view text);

}  // namespace kavri::platform
