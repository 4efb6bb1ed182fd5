// The folder scanner on real trees built here: skipped folders in any case,
// links, unreadable folders, odd times and names, and the JSON record.
#include "scanner.h"

#include <fcntl.h>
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

#include "test_support.h"

namespace fs = std::filesystem;
using kavri::scan_source_folder;
using kavri::ScannedFileInfo;
using kavri::test::TempDir;
using kavri::test::write_file;

namespace {

void put(const fs::path& path, const std::string& content = "x") {
  fs::create_directories(path.parent_path());
  write_file(path, content);
}

void set_mtime(const fs::path& path, time_t seconds, long nanos) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> relative_paths(const std::vector<ScannedFileInfo>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.relative_path);
  return out;
}

class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The walk order as std::filesystem lists the same folders: pre-order, each
// folder in the system's listing order.
void expected_order(const fs::path& dir, const std::string& prefix,
                    const std::function<bool(const std::string&)>& skipped,
                    std::vector<std::string>& out) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      if (!skipped(name)) expected_order(entry.path(), rel, skipped, out);
    } else if (entry.is_regular_file()) {
      out.push_back(rel);
    }
  }
}

}  // namespace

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
    put(root / file);
  }
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "sub", root / "link-to-sub");
  fs::create_symlink(root / "a.txt", root / "link-file.txt");
  fs::create_symlink(tmp / "outside", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0644), 0);

  auto result = scan_source_folder(root.string());
  ASSERT_TRUE(result.ok()) << result.error();
  const auto paths = relative_paths(*result);

  std::vector<std::string> expected;
  expected_order(root, "", kavri::is_dir_skipped, expected);
  EXPECT_EQ(paths, expected);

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
           {"name.", "name.", ""},
           {"sub/inner/a.txt", "a.txt", "txt"},
       }) {
    EXPECT_EQ(by_path[c.path].name, c.name) << c.path;
    EXPECT_EQ(by_path[c.path].extension, c.extension) << c.path;
  }
}

TEST(Scanner, ReportsSizeAndMillisecondTimes) {
  TempDir tmp;
  put(tmp / "now.txt", std::string(1234, 'a'));
  put(tmp / "old.txt");
  put(tmp / "epoch.txt", "");
  put(tmp / "late.txt");
  set_mtime(tmp / "now.txt", 1700000000, 123456789);
  set_mtime(tmp / "old.txt", -86400 * 400, 500000000);  // 1968
  set_mtime(tmp / "epoch.txt", 0, 999999);
  set_mtime(tmp / "late.txt", 4102444800, 1000000);  // 2100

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

TEST(Scanner, StartingFolderRules) {
  TempDir tmp;
  put(tmp / "Build/a.txt");
  put(tmp / "real/f.txt");
  put(tmp / "file.txt");
  fs::create_symlink(tmp / "real", tmp / "via-link");
  fs::create_symlink(tmp / "Build", tmp / "plain-name");
  CwdGuard cwd(tmp / "real");

  struct StartCase {
    const char* name;
    std::string folder;
    std::string error;               // expected failure, or empty
    std::vector<std::string> paths;  // expected listing
  };
  const std::string t = tmp.path().string();
  const std::string refused = "Source directory does not exist or is not a directory";
  const std::vector<StartCase> cases = {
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

TEST(Scanner, DropsUnreadableFoldersSilently) {
  TempDir tmp;
  put(tmp / "src/open/a.txt");
  put(tmp / "src/locked/secret.txt");
  put(tmp / "src/z.txt");
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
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
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      auto result = scan_source_folder(folder);
      std::string out = result.ok() ? kavri::to_json_text(*result) : "ERROR " + result.error();
      ssize_t ignored = ::write(fds[1], out.data(), out.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) json.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_NE(json.find("\"relative_path\":\"open/a.txt\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"relative_path\":\"z.txt\""), std::string::npos) << json;
  EXPECT_EQ(json.find("secret"), std::string::npos) << json;
}

TEST(Scanner, WritesCompactRecordsWithKeysInOrder) {
  std::vector<ScannedFileInfo> files = {
      {"Report \"Q1\".PDF", "sub/Report \"Q1\".PDF", "PDF", 42, 1700000000123},
      {"bad\xEF\xBF\xBD.txt", "bad\xEF\xBF\xBD.txt", "txt", 0, 0},
  };
  EXPECT_EQ(kavri::to_json_text(files),
            "[{\"name\":\"Report \\\"Q1\\\".PDF\",\"relative_path\":\"sub/Report \\\"Q1\\\".PDF\","
            "\"extension\":\"PDF\",\"size_bytes\":42,\"modified_at\":1700000000123},"
            "{\"name\":\"bad\xEF\xBF\xBD.txt\",\"relative_path\":\"bad\xEF\xBF\xBD.txt\","
            "\"extension\":\"txt\",\"size_bytes\":0,\"modified_at\":0}]");
  EXPECT_EQ(kavri::to_json_text(std::vector<ScannedFileInfo>{}), "[]");
}

TEST(Scanner, NamesThatAreNotUnicodeCarryReplacementCharacters) {
  TempDir tmp;
  put(tmp / "d\xff" / "f\xfe.t\xfdt");
  put(tmp / "back\\slash.txt");
  auto result = scan_source_folder(tmp.path().string());
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> paths = relative_paths(*result);
  std::sort(paths.begin(), paths.end());
  // A backslash is part of a Linux file name, not a separator.
  EXPECT_EQ(paths, (std::vector<std::string>{"back\\slash.txt",
                                             "d\xEF\xBF\xBD/f\xEF\xBF\xBD.t\xEF\xBF\xBDt"}));
  for (const auto& f : *result) {
    if (f.relative_path.front() == 'd') {
      EXPECT_EQ(f.name, "f\xEF\xBF\xBD.t\xEF\xBF\xBDt");
      EXPECT_EQ(f.extension, "t\xEF\xBF\xBDt");
    }
  }
  // And the whole reply is valid JSON text.
  const std::string json = kavri::to_json_text(*result);
  EXPECT_NE(json.find("back\\\\slash.txt"), std::string::npos) << json;
}
