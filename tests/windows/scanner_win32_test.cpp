// The folder scanner on a real Windows tree: "/" in every relative path
// whatever separators the folder was given with, the skipped folders in any
// letter case, times from FILETIME, names that are not ASCII (or not valid
// Unicode), trees deeper than the classic path limit, and junctions where
// the system can make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "scanner.h"
#include "test_support.h"
#include "win32_links.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

void put(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  write_file(path, content);
}

// Sets the last-write time: whole seconds since 1970 (negative before) and
// the remaining 100-nanosecond steps.
void set_mtime(const fs::path& path, std::int64_t seconds, std::int64_t ticks) {
  const std::int64_t since_1601 = (seconds + 11644473600LL) * 10000000LL + ticks;
  FILETIME t{static_cast<DWORD>(since_1601 & 0xFFFFFFFF), static_cast<DWORD>(since_1601 >> 32)};
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  CloseHandle(h);
}

std::vector<std::string> relative_paths(const std::vector<ScannedFileInfo>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.relative_path);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(Win32Scanner, ListsFilesWithSlashesWhateverTheFolderWasGivenWith) {
  TempDir tmp;
  const fs::path root = tmp / "src";
  for (const char* file :
       {"a.txt", "Report.PDF", ".gitignore", "archive.tar.gz", "dist", "sub\\inner\\a.txt",
        "sub\\b.md", "sub\\inner\\deeper\\c.csv", "builds\\ok.txt", "dist2\\ok.txt",
        ".GIT\\objects\\x.txt", "deep\\Node_Modules\\pkg\\y.js", "BUILD\\out.o",
        "sub\\.Cache\\c.bin", "$Recycle.Bin\\S-1-5\\q", "System Volume Information\\tracking.log",
        "out\\Dist\\bundle.js", "résumé\\été.TXT"}) {
    put(root / platform::path_from_utf8(file));
  }
  fs::create_directories(root / "empty");
  const std::vector<std::string> want = {".gitignore",
                                         "Report.PDF",
                                         "a.txt",
                                         "archive.tar.gz",
                                         "builds/ok.txt",
                                         "dist",
                                         "dist2/ok.txt",
                                         "résumé/été.TXT",
                                         "sub/b.md",
                                         "sub/inner/a.txt",
                                         "sub/inner/deeper/c.csv"};
  const std::string plain = test::win32::long_name(root);
  std::string forward = plain;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const std::string& folder :
       {plain, plain + "\\", forward, "\\\\?\\" + plain, plain + "\\sub\\..\\"}) {
    SCOPED_TRACE(folder);
    auto result = scan_source_folder(folder);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(sorted(relative_paths(*result)), want);

    // Pre-order: every file of a folder comes right after the folder's
    // earlier siblings, so "sub/..." entries form one run.
    const auto paths = relative_paths(*result);
    auto first_sub = std::find_if(paths.begin(), paths.end(),
                                  [](const std::string& p) { return p.rfind("sub/", 0) == 0; });
    auto after_sub = std::find_if(first_sub, paths.end(),
                                  [](const std::string& p) { return p.rfind("sub/", 0) != 0; });
    EXPECT_EQ(std::count_if(after_sub, paths.end(),
                            [](const std::string& p) { return p.rfind("sub/", 0) == 0; }),
              0);
  }

  auto result = scan_source_folder(plain);
  ASSERT_TRUE(result.ok());
  std::map<std::string, ScannedFileInfo> by_path;
  for (const auto& f : *result) by_path[f.relative_path] = f;
  struct FieldCase {
    const char* path;
    const char* name;
    const char* extension;
  };
  for (const FieldCase& c : std::vector<FieldCase>{
           {"Report.PDF", "Report.PDF", "PDF"},
           {".gitignore", ".gitignore", ""},
           {"archive.tar.gz", "archive.tar.gz", "gz"},
           {"dist", "dist", ""},
           {"sub/inner/a.txt", "a.txt", "txt"},
           {"résumé/été.TXT", "été.TXT", "TXT"},
       }) {
    EXPECT_EQ(by_path[c.path].name, c.name) << c.path;
    EXPECT_EQ(by_path[c.path].extension, c.extension) << c.path;
  }
}

TEST(Win32Scanner, SizesAndMillisecondTimesFromTheListing) {
  TempDir tmp;
  put(tmp / "now.txt", std::string(1234, 'a'));
  put(tmp / "old.txt");
  put(tmp / "epoch.txt", "");
  put(tmp / "late.txt");
  set_mtime(tmp / "now.txt", 1700000000, 1234567);    // .1234567 s
  set_mtime(tmp / "old.txt", -86400 * 400, 5000000);  // 1968
  set_mtime(tmp / "epoch.txt", 0, 9999);              // 0.9999 ms
  set_mtime(tmp / "late.txt", 4102444800, 10000);     // 2100, plus 1 ms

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

TEST(Win32Scanner, StartingFolderRules) {
  TempDir tmp;
  put(tmp / "Build\\a.txt");
  put(tmp / "real\\f.txt");
  put(tmp / "file.txt");
  CwdGuard cwd(tmp / "real");
  const std::string t = tmp.path().string();
  const std::string refused = "Source directory does not exist or is not a directory";
  struct StartCase {
    const char* name;
    std::string folder;
    std::string error;
    std::vector<std::string> paths;
  };
  const std::vector<StartCase> cases = {
      {"skipped starting folder gives an empty list", t + "\\Build", "", {}},
      {"in another letter case too", t + "\\BUILD\\", "", {}},
      {"forward slash and trailing separator", t + "/build/", "", {}},
      {"dot is the current folder", ".", "", {"f.txt"}},
      {"relative path walked as passed", "..\\real", "", {"f.txt"}},
      {"a file", t + "\\file.txt", refused, {}},
      {"missing", t + "\\nothing", refused, {}},
      {"empty", "", refused, {}},
      {"null byte", std::string(".\0\\x", 4), refused, {}},
  };
  for (const auto& c : cases) {
    auto result = scan_source_folder(c.folder);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(relative_paths(*result), c.paths) << c.name;
  }
}

TEST(Win32Scanner, TreesDeeperThanTheClassicLimit) {
  TempDir tmp;
  std::wstring deep = L"\\\\?\\" + platform::win32::widen(test::win32::long_name(tmp.path()));
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    const std::string segment(60, static_cast<char>('a' + i));
    deep += L"\\" + platform::win32::widen(segment);
    relative += (relative.empty() ? "" : "/") + segment;
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  HANDLE h = CreateFileW((deep + L"\\leaf.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, "leaf", 4, &written, nullptr);
  CloseHandle(h);

  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].relative_path, relative + "/leaf.txt");
  EXPECT_EQ((*result)[0].size_bytes, 4);
}

TEST(Win32Scanner, NamesThatAreNotUnicodeCarryReplacementCharacters) {
  TempDir tmp;
  const std::wstring name = tmp.path().wstring() + L"\\bad\xD800name.txt";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this file system stores no unpaired surrogate in a name (error "
                 << GetLastError() << ")";
  }
  CloseHandle(h);
  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].name, "bad\xEF\xBF\xBDname.txt");
  EXPECT_EQ((*result)[0].relative_path, "bad\xEF\xBF\xBDname.txt");
  EXPECT_EQ((*result)[0].extension, "txt");
}

TEST(Win32Scanner, JunctionsAreNeitherListedNorFollowed) {
  TempDir tmp;
  put(tmp / "outside\\secret.txt");
  put(tmp / "src\\real\\f.txt");
  if (!test::win32::make_junction(tmp / "outside", tmp / "src\\junction")) {
    GTEST_SKIP() << "this system makes no junctions (Wine 8 cannot)";
  }
  test::win32::make_file_link(tmp / "src\\real\\f.txt", tmp / "src\\link.txt");
  auto result = scan_source_folder((tmp / "src").string());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(relative_paths(*result), std::vector<std::string>{"real/f.txt"});

  // A junction as the starting folder is followed.
  auto through = scan_source_folder((tmp / "src\\junction").string());
  ASSERT_TRUE(through.ok()) << through.error();
  EXPECT_EQ(relative_paths(*through), std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace kavri
