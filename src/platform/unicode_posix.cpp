// Linux side of the Unicode character data: ICU answers everything.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/unicode.h"

namespace kavri::platform {

namespace {

std::u16string to_utf16_lossy(std::string_view bytes) {
  std::u16string out(bytes.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  // A UTF-16 string never needs more units than the UTF-8 input has bytes.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string to_utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace

std::int32_t next_code_point(std::string_view bytes, std::size_t& i) {
  // No sequence is longer than four bytes, so ICU's 32-bit indexes see only
  // a window of the text, however long the text is.
  const auto* window = reinterpret_cast<const uint8_t*>(bytes.data() + i);
  const int32_t length = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - i, 4));
  int32_t consumed = 0;
  UChar32 c;
  U8_NEXT(window, consumed, length, c);
  i += static_cast<std::size_t>(consumed);
  return c < 0 ? -1 : c;
}

std::string utf8_lossy_text(std::string_view bytes) { return to_utf8(to_utf16_lossy(bytes)); }

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_number(char32_t c) {
  const int8_t category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string lower_case_full(std::string_view text) {
  std::u16string wide = to_utf16_lossy(text);
  // Full mapping can lengthen the text; ask again with the size ICU reports.
  std::u16string lower(wide.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                  static_cast<int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<std::size_t>(length) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(status)) return to_utf8(wide);
    lower.resize(static_cast<std::size_t>(length));
    return to_utf8(lower);
  }
  return to_utf8(wide);
}

}  // namespace kavri::platform
