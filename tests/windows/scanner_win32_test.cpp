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
#include "scanner_support.h"
#include "test_support.h"
#include "win32_links.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::CwdGuard;
using test::put;
using test::relative_paths;
using test::TempDir;
using test::write_file;

// Takes its argument by value and returns it sorted, so the scan's own order stays available for
// the checks that need it.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Win32Scanner, ListsFilesWithSlashesWhateverTheFolderWasGivenWith) {
  TempDir tmp;
  const fs::path root = tmp / "src";
  for (const char* file :
       {"a.txt", "Report.PDF", ".gitignore", "archive.tar.gz", "dist", "sub\\inner\\a.txt",
        "sub\\b.md", "sub\\inner\\deeper\\c.csv", "builds\\ok.txt", "dist2\\ok.txt",
        ".GIT\\objects\\x.txt", "deep\\Node_Modules\\pkg\\y.js", "BUILD\\out.o",
        "sub\\.Cache\\c.bin", "$Recycle.Bin\\S-1-5\\q", "System Volume Information\\tracking.log",
        "out\\Dist\\bundle.js", "résumé\\été.TXT"}) {
    // Paths are converted from UTF-8 so that résumé and été are created with their accented
    // letters.
    put(root / platform::path_from_utf8(file));
  }
  // An empty folder adds no entry to the listing.
  fs::create_directories(root / "empty");
  // Nothing under .GIT, Node_Modules, BUILD, .Cache, $Recycle.Bin, System Volume Information or
  // out\Dist is listed, whatever the letter case. The file named dist and the folders builds and
  // dist2 stay.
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
  // The same root spelled with forward slashes.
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
    // rfind(prefix, 0) == 0 is a starts-with test. The first sub/ entry is found, then the first
    // entry after it that is not under sub/, and no sub/ entry may follow that point.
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
  // Each triple is relative path, name and extension. The extension is the text after the last
  // dot, with its case kept; a name with no dot, or only a leading one, has an empty extension.
  test::expect_fields(*result, {
                                   {"Report.PDF", "Report.PDF", "PDF"},
                                   {".gitignore", ".gitignore", ""},
                                   {"archive.tar.gz", "archive.tar.gz", "gz"},
                                   {"dist", "dist", ""},
                                   {"sub/inner/a.txt", "a.txt", "txt"},
                                   {"résumé/été.TXT", "été.TXT", "TXT"},
                               });
}

TEST(Win32Scanner, StartingFolderRules) {
  TempDir tmp;
  put(tmp / "Build\\a.txt");
  put(tmp / "real\\f.txt");
  put(tmp / "file.txt");
  // The current folder is tmp\real, so . and ..\real both name it.
  CwdGuard cwd(tmp / "real");
  const std::string t = tmp.path().string();
  const std::string refused = "Source directory does not exist or is not a directory";
  // A skipped folder given as the start is not an error but lists nothing. A file, a missing path,
  // an empty string and a string with an embedded null are all refused with the same message.
  const std::vector<test::StartCase> cases = {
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
  test::check_start_cases(cases);
}

TEST(Win32Scanner, TreesDeeperThanTheClassicLimit) {
  TempDir tmp;
  std::wstring deep = L"\\\\?\\" + platform::win32::widen(test::win32::long_name(tmp.path()));
  std::string relative;
  // Six segments of 60 letters, a through f, add 6 * 61 = 366 characters, past the classic
  // 260-character limit whatever the temp folder's length.
  for (int i = 0; i < 6; ++i) {
    const std::string segment(60, static_cast<char>('a' + i));
    deep += L"\\" + platform::win32::widen(segment);
    // The expected relative path is built alongside, with / separators.
    relative += (relative.empty() ? "" : "/") + segment;
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  // CREATE_NEW fails if the file already exists. The four bytes written are what size_bytes is
  // checked against.
  HANDLE h = CreateFileW((deep + L"\\leaf.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, "leaf", 4, &written, nullptr);
  CloseHandle(h);

  // The scan starts from the plain root, so reaching the leaf depends on the scanner itself
  // handling the long paths.
  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].relative_path, relative + "/leaf.txt");
  EXPECT_EQ((*result)[0].size_bytes, 4);
}

// Names that Windows' path rules would change in a classic path: a trailing
// dot or blank is dropped there, so "d." would be read as its sibling "d".
// Files and folders made through the extended form, removed the same way
// (the standard library's removal reads "d." as "d").
class VerbatimTree {
 public:
  explicit VerbatimTree(std::wstring root) : root_(std::move(root)) {}
  ~VerbatimTree() {
    // Removal runs newest first, so files and inner folders go before the folders that hold them.
    // A path that DeleteFileW refuses is then removed as a folder.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    }
  }
  VerbatimTree(const VerbatimTree&) = delete;
  VerbatimTree& operator=(const VerbatimTree&) = delete;

  bool folder(const wchar_t* rel) {
    // The path is recorded before creation, so a failed creation is also tried at teardown.
    made_.push_back(root_ + rel);
    return CreateDirectoryW(made_.back().c_str(), nullptr) != 0;
  }
  bool file(const wchar_t* rel) {
    made_.push_back(root_ + rel);
    HANDLE h = CreateFileW(made_.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }

 private:
  std::wstring root_;
  std::vector<std::wstring> made_;
};

TEST(Win32Scanner, FoldersWhoseNamesEndInADotOrBlankAreListedApart) {
  TempDir tmp;
  VerbatimTree tree(L"\\\\?\\" + platform::win32::widen(test::win32::long_name(tmp.path())));
  // d., d.. and d-with-a-trailing-blank would all collapse to d in classic form; made verbatim,
  // they are four separate folders.
  for (const wchar_t* folder : {L"\\d", L"\\d.", L"\\d..", L"\\d ", L"\\d.\\e."}) {
    ASSERT_TRUE(tree.folder(folder)) << GetLastError();
  }
  for (const wchar_t* file : {L"\\d\\plain.txt", L"\\d.\\dotted.txt", L"\\d..\\two.txt",
                              L"\\d \\blank.txt", L"\\d.\\e.\\inner.txt", L"\\d.\\f."}) {
    ASSERT_TRUE(tree.file(file)) << GetLastError();
  }
  // Both the plain start and the extended start must list the six files under their exact names,
  // with no two folders merged.
  for (const std::string& start :
       {test::win32::long_name(tmp.path()), "\\\\?\\" + test::win32::long_name(tmp.path())}) {
    SCOPED_TRACE(start);
    auto result = scan_source_folder(start);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(sorted(relative_paths(*result)),
              (std::vector<std::string>{"d /blank.txt", "d../two.txt", "d./dotted.txt",
                                        "d./e./inner.txt", "d./f.", "d/plain.txt"}));
  }
  // A starting folder is read by the usual rules, as it was checked: "d."
  // given in the classic form is "d".
  auto classic = scan_source_folder(test::win32::long_name(tmp.path()) + "\\d.");
  // The classic start d. is read as d, so only d's own file appears.
  ASSERT_TRUE(classic.ok()) << classic.error();
  EXPECT_EQ(relative_paths(*classic), std::vector<std::string>{"plain.txt"});
  auto verbatim = scan_source_folder("\\\\?\\" + test::win32::long_name(tmp.path()) + "\\d.");
  ASSERT_TRUE(verbatim.ok()) << verbatim.error();
  EXPECT_EQ(sorted(relative_paths(*verbatim)),
            (std::vector<std::string>{"dotted.txt", "e./inner.txt", "f."}));
}

TEST(Win32Scanner, NamesThatAreNotUnicodeAreLeftOut) {
  TempDir tmp;
  // \xD800 is a lone high surrogate, which is not a valid UTF-16 character by itself.
  const std::wstring name = tmp.path().wstring() + L"\\bad\xD800name.txt";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // A file system that rejects such a name makes the test skip.
  if (h == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this file system stores no unpaired surrogate in a name (error "
                 << GetLastError() << ")";
  }
  CloseHandle(h);
  put(tmp / "good.txt");
  // The scan still succeeds and lists only the valid name.
  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  // The name would reach the page as "bad\ufffdname.txt", which opens nothing.
  EXPECT_EQ(relative_paths(*result), std::vector<std::string>{"good.txt"});
}

TEST(Win32Scanner, JunctionsAreNeitherListedNorFollowed) {
  TempDir tmp;
  put(tmp / "outside\\secret.txt");
  put(tmp / "src\\real\\f.txt");
  // Makes a junction at src\junction pointing to outside; a system that cannot make one skips the
  // test.
  if (!test::win32::make_junction(tmp / "outside", tmp / "src\\junction")) {
    GTEST_SKIP() << "this system makes no junctions (Wine 8 cannot)";
  }
  // Adds a file link in src that points at real\f.txt.
  test::win32::make_file_link(tmp / "src\\real\\f.txt", tmp / "src\\link.txt");
  auto result = scan_source_folder((tmp / "src").string());
  ASSERT_TRUE(result.ok()) << result.error();
  // Only the real file is listed. Neither the junction nor link.txt appears, and secret.txt is not
  // reached through the junction.
  EXPECT_EQ(relative_paths(*result), std::vector<std::string>{"real/f.txt"});

  // A junction as the starting folder is followed.
  auto through = scan_source_folder((tmp / "src\\junction").string());
  // Started at the junction itself, the scan walks outside's content, with paths relative to the
  // junction.
  ASSERT_TRUE(through.ok()) << through.error();
  EXPECT_EQ(relative_paths(*through), std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace kavri
