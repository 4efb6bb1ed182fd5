// Text and paths at the Win32 boundary: the host keeps every text as UTF-8,
// Windows takes and gives UTF-16. Used only by the *_win32.cpp files.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace kavri::platform::win32 {

// UTF-8 to UTF-16; an ill-formed sequence becomes U+FFFD, which names no file.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate (Windows allows them in names and
// variables) becomes U+FFFD.
std::string narrow(std::wstring_view text);

// Whether the UTF-16 text is valid Unicode (no unpaired surrogate).
bool is_valid_utf16(std::wstring_view text);

// The path as Win32 file functions should see it. A path too long for the
// classic limit is made absolute and given the extended-length prefix
// ("\\?\", or "\\?\UNC\" for a share), so that it works whatever the
// system's long-path setting; a short one is passed on as it is.
std::wstring file_api_path(std::string_view utf8_path);
std::wstring file_api_path(std::wstring path);

// The path made absolute by Windows' own rules (current folder, "." and
// "..", and the trailing dots and blanks it drops) and given the
// extended-length prefix, whatever its length. Names below it are then taken
// as they are: "d." is the folder "d.", not "d". A path already in that form
// is kept; a device that is no drive or share is left as it is.
std::wstring extended_path(std::wstring path);

// The calling thread's last Win32 error, as an error value with the
// system's text.
Error last_error();

}  // namespace kavri::platform::win32
