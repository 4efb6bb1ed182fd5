// The folder scanner on real trees built here: skipped folders in any case,
// links, unreadable folders, odd times and names, and the JSON record.
#include "scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scanner_support.h"
#include "test_support.h"

namespace fs = std::filesystem;
using kavri::scan_source_folder;
using kavri::ScannedFileInfo;
using kavri::test::CwdGuard;
using kavri::test::put;
using kavri::test::relative_paths;
using kavri::test::TempDir;
using kavri::test::write_file;

namespace {

// The walk order as std::filesystem lists the same folders: pre-order, each
// folder in the system's listing order.
void expected_order(const fs::path& dir, const std::string& prefix,
                    const std::function<bool(const std::string&)>& skipped,
                    std::vector<std::string>& out) {
  // The folder is iterated in the system's own listing order, with no sorting, so the expected
  // list matches the scanner only if the scanner visits entries in that same order.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Paths are joined with "/" onto the prefix, and top-level names get no separator: prefix
    // "sub" with name "b.md" gives "sub/b.md".
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    // Links are dropped before the folder check, because is_directory follows a link; without
    // this, "link-to-sub" would be descended and its files listed a second time.
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      // The skip rule gets the bare folder name, and a skipped folder is pruned whole: nothing
      // below it is visited.
      if (!skipped(name)) expected_order(entry.path(), rel, skipped, out);
    } else if (entry.is_regular_file()) {
      // Only regular files are kept, so the named pipe and any other entry that is neither a file
      // nor a folder are left out.
      out.push_back(rel);
    }
  }
}

}  // namespace

// Each name goes through is_dir_skipped on its own. The table pairs the skipped names, in several
// cases, with near misses that differ by a suffix, a leading space or a byte that is not text, and
// with the empty name.
TEST(Scanner, SkipsTheSevenNamesInAnyCase) {
  struct NameCase {
    const char* name;
    bool skipped;
  };
  const std::vector<NameCase> cases = {
      {".git", true},
      {".GIT", true},
      {"dist", true},
      {"Build", true},
      {"BUILD", true},
      {".Cache", true},
      {"NODE_MODULES", true},
      {"$Recycle.Bin", true},
      {"System Volume Information", true},
      {"builds", false},
      {"node_modules_old", false},
      {"dist2", false},
      {"git", false},
      {"", false},
      {"DİST", false},  // İ lowers to i̇
      {"dist\xff", false},
      {" build", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kavri::is_dir_skipped(c.name), c.skipped) << c.name;
}

TEST(Scanner, ListsRegularFilesInPreOrderAndPrunesSkippedFolders) {
  TempDir tmp;
  const fs::path root = tmp / "src";
  for (const char* file :
       {"a.txt", "Report.PDF", ".gitignore", "archive.tar.gz", "dist", "sub/inner/a.txt",
        "sub/b.md", "sub/inner/deeper/c.csv", "builds/ok.txt", "dist2/ok.txt", "z/y/x/w.txt",
        ".GIT/objects/x.txt", "deep/Node_Modules/pkg/y.js", "BUILD/out.o", "sub/.Cache/c.bin",
        "$Recycle.Bin/q", "System Volume Information/tracking.log", "name."}) {
    // put creates the parent folders, so nested entries build their own folders. "dist" is a plain
    // file here, and it stays listed because only folders are skipped by name.
    put(root / file);
  }
  fs::create_directories(root / "empty");
  // These are links to a folder, to a file, and to a target outside the tree that does not exist;
  // none of the three may appear in the listing.
  fs::create_symlink(root / "sub", root / "link-to-sub");
  fs::create_symlink(root / "a.txt", root / "link-file.txt");
  fs::create_symlink(tmp / "outside", root / "dangling");
  // The pipe carries a text file's name but is neither a file nor a folder; a reader that opened
  // it would wait for a writer.
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0644), 0);

  auto result = scan_source_folder(root.string());
  ASSERT_TRUE(result.ok()) << result.error();
  const auto paths = relative_paths(*result);

  std::vector<std::string> expected;
  expected_order(root, "", kavri::is_dir_skipped, expected);
  EXPECT_EQ(paths, expected);

  // expected_order shares the skip rule with the scanner, so both could be wrong the same way and
  // still match; the sorted, written-out list pins the content itself.
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  const std::vector<std::string> want = {".gitignore",
                                         "Report.PDF",
                                         "a.txt",
                                         "archive.tar.gz",
                                         "builds/ok.txt",
                                         "dist",
                                         "dist2/ok.txt",
                                         "name.",
                                         "sub/b.md",
                                         "sub/inner/a.txt",
                                         "sub/inner/deeper/c.csv",
                                         "z/y/x/w.txt"};
  EXPECT_EQ(sorted, want);

  // The extension is the text after the last dot, with case kept: "archive.tar.gz" gives "gz",
  // while ".gitignore" and "name." give an empty extension.
  kavri::test::expect_fields(*result, {
                                          {"Report.PDF", "Report.PDF", "PDF"},
                                          {".gitignore", ".gitignore", ""},
                                          {"archive.tar.gz", "archive.tar.gz", "gz"},
                                          {"dist", "dist", ""},
                                          {"name.", "name.", ""},
                                          {"sub/inner/a.txt", "a.txt", "txt"},
                                      });
}

TEST(Scanner, StartingFolderRules) {
  TempDir tmp;
  put(tmp / "Build/a.txt");
  put(tmp / "real/f.txt");
  put(tmp / "file.txt");
  // "via-link" shows that a link given as the start is followed. "plain-name" points at Build, but
  // it is judged by its own name, so its contents are listed.
  fs::create_symlink(tmp / "real", tmp / "via-link");
  fs::create_symlink(tmp / "Build", tmp / "plain-name");
  // The relative cases "." and "../real" resolve against tmp/real.
  CwdGuard cwd(tmp / "real");

  const std::string t = tmp.path().string();
  // A file, a missing path, the empty string and a path holding a null byte all give this same
  // refusal.
  const std::string refused = "Source directory does not exist or is not a directory";
  // The null-byte case builds its string with an explicit length of 4 so the embedded null is
  // kept; built from a plain C string it would stop at ".".
  const std::vector<kavri::test::StartCase> cases = {
      {"skipped starting folder gives an empty list", t + "/Build", "", {}},
      {"trailing separator still names Build", t + "/Build/", "", {}},
      {"a link as the start is followed", t + "/via-link", "", {"f.txt"}},
      {"a link is judged by its own name", t + "/plain-name", "", {"a.txt"}},
      {"dot is the current folder", ".", "", {"f.txt"}},
      {"relative path walked as passed", "../real", "", {"f.txt"}},
      {"a file", t + "/file.txt", refused, {}},
      {"missing", t + "/nothing", refused, {}},
      {"empty", "", refused, {}},
      {"null byte", std::string(".\0/x", 4), refused, {}},
  };
  kavri::test::check_start_cases(cases);
}

TEST(Scanner, DropsUnreadableFoldersSilently) {
  TempDir tmp;
  put(tmp / "src/open/a.txt");
  put(tmp / "src/locked/secret.txt");
  put(tmp / "src/z.txt");
  // Opening tmp to others lets a child that has dropped to another user still reach src.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // With mode 0, listing "locked" fails for an ordinary user. The scan must still succeed and
  // simply leave out what that folder holds.
  ASSERT_EQ(::chmod((tmp / "src/locked").c_str(), 0), 0);
  const std::string folder = (tmp / "src").string();

  std::string json;
  if (::geteuid() != 0) {
    auto result = scan_source_folder(folder);
    ASSERT_TRUE(result.ok()) << result.error();
    json = kavri::to_json_text(*result);
  } else {
    // Root reads a mode-000 folder anyway, so the scan runs in a child that
    // has become an ordinary user; it sends its JSON reply back on a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // The group is changed before the user, since a process that is no longer root cannot change
      // its group. A failed drop exits with 3, which the status check below rejects.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto result = scan_source_folder(folder);
      // An error is sent as text starting with "ERROR", so the searches below fail and print it.
      std::string out = result.ok() ? kavri::to_json_text(*result) : "ERROR " + result.error();
      ssize_t ignored = ::write(fds[1], out.data(), out.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    // read returns 0 only once every write end is closed; the parent closed its own copy above, so
    // the loop ends when the child exits.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) json.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_NE(json.find("\"relative_path\":\"open/a.txt\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"relative_path\":\"z.txt\""), std::string::npos) << json;
  // The JSON is searched, not parsed; "secret" anywhere in it would mean the locked folder was
  // read.
  EXPECT_EQ(json.find("secret"), std::string::npos) << json;
}

TEST(Scanner, WritesCompactRecordsWithKeysInOrder) {
  // The fields are given in the order name, relative_path, extension, size_bytes, modified_at, the
  // same order the keys must take in the output.
  std::vector<ScannedFileInfo> files = {
      {"Report \"Q1\".PDF", "sub/Report \"Q1\".PDF", "PDF", 42, 1700000000123},
      {"bad\xEF\xBF\xBD.txt", "bad\xEF\xBF\xBD.txt", "txt", 0, 0},
  };
  // Quotes come out escaped and the multi-byte sequence is passed through as it is, with no spaces
  // between keys or records.
  EXPECT_EQ(kavri::to_json_text(files),
            "[{\"name\":\"Report \\\"Q1\\\".PDF\",\"relative_path\":\"sub/Report \\\"Q1\\\".PDF\","
            "\"extension\":\"PDF\",\"size_bytes\":42,\"modified_at\":1700000000123},"
            "{\"name\":\"bad\xEF\xBF\xBD.txt\",\"relative_path\":\"bad\xEF\xBF\xBD.txt\","
            "\"extension\":\"txt\",\"size_bytes\":0,\"modified_at\":0}]");
  // An empty listing still gives a JSON array.
  EXPECT_EQ(kavri::to_json_text(std::vector<ScannedFileInfo>{}), "[]");
}

TEST(Scanner, NamesThatAreNotTextAreLeftOut) {
  // A Latin-1 export on a UTF-8 system: "résumé" and "résumè" would both
  // read as "r\ufffdsum\ufffd", a name that opens neither.
  TempDir tmp;
  // A byte that is not valid UTF-8 drops a file whether it sits in the stem, in a folder name
  // (taking the whole folder with it) or in the extension.
  put(tmp / "r\xe9sum\xe9.txt");
  put(tmp / "r\xe9sum\xe8.txt");
  put(tmp / "Soci\xe9t\xe9" / "bilan.csv");
  put(tmp / "ok" / "f\xfe.t\xfdt");
  // Accented names that are valid UTF-8 are kept.
  put(tmp / "ok" / "résumé.txt");
  put(tmp / "back\\slash.txt");
  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> paths = relative_paths(*result);
  std::sort(paths.begin(), paths.end());
  // A backslash is part of a Linux file name, not a separator.
  EXPECT_EQ(paths, (std::vector<std::string>{"back\\slash.txt", "ok/résumé.txt"}));
  // Every name listed opens the file it names.
  for (const auto& f : *result) {
    EXPECT_TRUE(fs::is_regular_file(tmp / f.relative_path)) << f.relative_path;
  }
  const std::string json = kavri::to_json_text(*result);
  // In JSON the backslash is doubled, so the text searched for is back\\slash.txt.
  EXPECT_NE(json.find("back\\\\slash.txt"), std::string::npos) << json;
}
