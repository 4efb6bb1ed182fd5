// The folder scanner's sizes and times on either system: times before 1970,
// at it and far past it, cut to whole milliseconds the same way whatever
// precision the file system keeps.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scanner.h"
#include "scanner_support.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::set_mtime;
using test::TempDir;

TEST(Scanner, ReportsSizeAndMillisecondTimes) {
  TempDir tmp;
  put(tmp / "now.txt", std::string(1234, 'a'));
  put(tmp / "old.txt");
  put(tmp / "epoch.txt", "");
  put(tmp / "late.txt");
  set_mtime(tmp / "now.txt", 1700000000, 123456789);
  set_mtime(tmp / "old.txt", -86400 * 400, 500000000);  // 1968
  set_mtime(tmp / "epoch.txt", 0, 999999);              // 0.999999 ms
  set_mtime(tmp / "late.txt", 4102444800, 1000000);     // 2100, plus 1 ms

  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  std::map<std::string, ScannedFileInfo> by_name;
  for (const auto& f : *result) by_name[f.name] = f;
  EXPECT_EQ(by_name["now.txt"].size_bytes, 1234);
  EXPECT_EQ(by_name["now.txt"].modified_at, 1700000000123);
  EXPECT_EQ(by_name["old.txt"].modified_at, 0);
  EXPECT_EQ(by_name["epoch.txt"].modified_at, 0);
  EXPECT_EQ(by_name["epoch.txt"].size_bytes, 0);
  EXPECT_EQ(by_name["late.txt"].modified_at, 4102444800001);
}

}  // namespace
}  // namespace kavri
