// OS error texts on Windows: the system's own message for the code, without
// the line end Windows puts after it, then " (os error N)"; and the
// environment read as Windows keeps it.
#include <winsock2.h>
// After winsock2.h, which must come first.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/wide_text_win32.h"
#include "test_support.h"

namespace kavri {
namespace {

// FormatMessageW's own text for the code, exactly as the system gives it.
std::wstring raw_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  return text;
}

TEST(Win32OsError, SystemMessageWithoutItsLineEndThenTheCode) {
  const std::vector<DWORD> codes = {
      ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
      ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY,      WSAECONNREFUSED};
  for (DWORD code : codes) {
    std::wstring expected = raw_message(code);
    ASSERT_FALSE(expected.empty()) << code;
    ASSERT_TRUE(expected.ends_with(L"\r\n")) << code;
    expected.resize(expected.size() - 2);
    const std::string text = platform::os_error_text(static_cast<int>(code));
    EXPECT_EQ(text, platform::win32::narrow(expected) + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  // "%1" stays as the system writes it: nothing is inserted.
  EXPECT_NE(platform::os_error_text(ERROR_BAD_EXE_FORMAT).find("%1"), std::string::npos);
}

TEST(Win32OsError, ACodeWithoutAMessageSaysSo) {
  const std::string text = platform::os_error_text(0x2000BEEF);  // a customer code, unknown
  EXPECT_EQ(text.rfind("OS Error 536919791 (FormatMessageW() returned error ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(") (os error 536919791)")) << text;
}

TEST(Win32OsError, LastErrorIsReadAndLeftAlone) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::last_os_error_text(), platform::os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Win32Environment, SetEmptyUnsetAndNotUnicode) {
  {
    test::ScopedEnv set("KAVRI_TEST_VALUE", "C:\\Users\\Jos\xC3\xA9");
    EXPECT_EQ(platform::env_unicode("KAVRI_TEST_VALUE"), "C:\\Users\\Jos\xC3\xA9");
    // Windows names have no letter case.
    EXPECT_EQ(platform::env_unicode("kavri_test_value"), "C:\\Users\\Jos\xC3\xA9");
  }
  {
    test::ScopedEnv empty("KAVRI_TEST_VALUE", "");
    EXPECT_EQ(platform::env_unicode("KAVRI_TEST_VALUE"), std::optional<std::string>(""));
  }
  {
    test::ScopedEnv unset("KAVRI_TEST_VALUE", nullptr);
    EXPECT_EQ(platform::env_unicode("KAVRI_TEST_VALUE"), std::nullopt);
  }
  // Longer than any first guess at its size.
  const std::string long_value(5000, 'v');
  {
    test::ScopedEnv long_env("KAVRI_TEST_VALUE", long_value.c_str());
    EXPECT_EQ(platform::env_unicode("KAVRI_TEST_VALUE"), long_value);
  }
  SetEnvironmentVariableW(L"KAVRI_TEST_VALUE", L"half \xD83D pair");
  EXPECT_EQ(platform::env_unicode("KAVRI_TEST_VALUE"), std::nullopt);
  SetEnvironmentVariableW(L"KAVRI_TEST_VALUE", nullptr);
  EXPECT_EQ(platform::default_local_data_folder(), std::nullopt);
}

}  // namespace
}  // namespace kavri
