// The path guard on a real temp tree: existing and new targets, links that
// disguise their target, sensitive folders (by whole folder name, in any
// case) and every refusal text.
#include "path_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "path_guard_cases.h"
#include "platform/process.h"
#include "test_support.h"

namespace fs = std::filesystem;
using kavri::validate_safe_path;
using kavri::test::CwdGuard;
using kavri::test::GuardCase;
using kavri::test::TempDir;
using kavri::test::write_file;

// Builds one temp tree holding every kind of target the guard must tell apart, then runs the whole
// case table against it in a single pass, so the cases share one working folder and one set of
// links.
TEST(PathGuard, DecidesEveryCaseOnARealTree) {
  TempDir tmp;
  // The cases expect resolved, link-free paths back, so "$R" must be the canonical form of the
  // temp folder; if the temp location itself sat behind a link, the raw path would never match the
  // guard's answers.
  const std::string root = fs::canonical(tmp.path()).string();
  kavri::test::make_files(tmp.path(), {"docs/report.PDF",
                                       "docs/notes.txt",
                                       "docs/noext",
                                       "docs/.gitignore",
                                       "docs/archive.tar.gz",
                                       "docs/deck.pptx",
                                       "docs/page.htm",
                                       "docs/run.exe",
                                       "docs/setup.MSI",
                                       "docs/data.xls",
                                       "docs/pic.jpeg",
                                       "docs/scan.tiff",
                                       "docs/img.bmp",
                                       "docs/name.",
                                       "docs/résumé.ÉPUB",
                                       "docs/dotted.İ",
                                       ".ssh/id.txt",
                                       ".sshkeys/k.txt",
                                       ".awsome/a.txt",
                                       ".AWS/credentials.txt",
                                       "docs/.ssh",
                                       "c/windows/config/ok.txt",
                                       "System Volume Information/x.txt",
                                       "c/Windows/System32/CONFIG/sam.txt",
                                       "c/windows/system32/configuration/ok.txt",
                                       "docs/ssh.txt",
                                       "docs/spaced name.md"});
  // A folder with a readable-looking extension, used to show that a folder passes the guard.
  fs::create_directories(tmp / "folder.pdf");
  // A real, empty folder, so "plain/.." in the dot-dot cases climbs out of something that exists.
  fs::create_directories(tmp / "plain");
  // The link's name says pdf but its target is an exe; the cases expect the refusal text for
  // '.exe', so the extension is judged on the resolved target, not on the name given.
  fs::create_symlink(tmp / "docs/run.exe", tmp / "docs/notes.pdf");
  fs::create_symlink(tmp / "docs/deck.pptx", tmp / "docs/deck-link.pdf");
  fs::create_symlink(tmp / ".ssh/id.txt", tmp / "docs/keys.txt");
  fs::create_symlink(tmp / ".ssh", tmp / "sshdir");
  // A dangling link: its target is never created, and the case expects the plain "File does not
  // exist" text quoting the link path.
  fs::create_symlink(tmp / "docs/gone.pdf", tmp / "docs/broken.pdf");
  // A relative link target is read against the link's own folder, so docs-link reaches tmp/docs
  // whatever the working folder is.
  fs::create_symlink("docs", tmp / "docs-link");
  // Makes the temp root the working folder, so relative inputs such as "docs/notes.txt" and
  // "docs-link/notes.txt" resolve under $R.
  CwdGuard cwd(tmp.path());

  // The null-byte paths are built with an explicit length because a literal would end at the first
  // NUL: "$R/docs/notes.txt\0.exe" is 2 + 6 + 9 + 1 + 4 = 22 bytes before $R is expanded, and
  // "nothing\0" is 7 + 1 = 8.
  const std::vector<GuardCase> cases = {
      // Input checks come first, in both modes.
      {"empty", "", false, false, "Path cannot be empty"},
      {"empty export", "", true, false, "Path cannot be empty"},
      {"null byte", std::string("$R/docs/notes.txt\0.exe", 22), false, false,
       "Null bytes forbidden in path"},
      {"null byte in a missing path", std::string("nothing\0", 8), true, false,
       "Null bytes forbidden in path"},

      // Reading rules on existing files.
      {"upper-case extension keeps the stored case", "$R/docs/report.PDF", false, true,
       "$R/docs/report.PDF"},
      {"no extension", "$R/docs/noext", false, true, "$R/docs/noext"},
      {"leading dot only", "$R/docs/.gitignore", false, true, "$R/docs/.gitignore"},
      {"last extension counts", "$R/docs/archive.tar.gz", false, false,
       "Reading extension '.gz' is not permitted by policy"},
      {"pptx is no reading type", "$R/docs/deck.pptx", false, false,
       "Reading extension '.pptx' is not permitted by policy"},
      {"htm is not html", "$R/docs/page.htm", false, false,
       "Reading extension '.htm' is not permitted by policy"},
      {"trailing dot: empty extension", "$R/docs/name.", false, false,
       "Reading extension '.' is not permitted by policy"},
      {"xls readable", "$R/docs/data.xls", false, true, "$R/docs/data.xls"},
      {"jpeg readable", "$R/docs/pic.jpeg", false, true, "$R/docs/pic.jpeg"},
      {"tiff readable", "$R/docs/scan.tiff", false, true, "$R/docs/scan.tiff"},
      {"bmp readable", "$R/docs/img.bmp", false, true, "$R/docs/img.bmp"},
      {"executable", "$R/docs/run.exe", false, false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {"executable in capitals", "$R/docs/setup.MSI", false, false,
       "Access to executable extension '.msi' is strictly prohibited"},
      {"non-ASCII extension lower-cased", "$R/docs/résumé.ÉPUB", false, false,
       "Reading extension '.épub' is not permitted by policy"},
      {"full case mapping lengthens", "$R/docs/dotted.İ", false, false,
       "Reading extension '.i̇' is not permitted by policy"},
      {"a folder passes the guard", "$R/folder.pdf", false, true, "$R/folder.pdf"},
      {"blank in the name", "$R/docs/spaced name.md", false, true, "$R/docs/spaced name.md"},

      // Resolution: relative, "..", links.
      {"relative path is made absolute", "docs/notes.txt", false, true, "$R/docs/notes.txt"},
      {"dot-dot is resolved", "$R/plain/../docs/notes.txt", false, true, "$R/docs/notes.txt"},
      {"through a linked folder", "docs-link/notes.txt", false, true, "$R/docs/notes.txt"},
      {"link named pdf to an exe", "$R/docs/notes.pdf", false, false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {"link named pdf to a pptx", "$R/docs/deck-link.pdf", false, false,
       "Reading extension '.pptx' is not permitted by policy"},
      {"link into .ssh", "$R/docs/keys.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"path through a link to .ssh", "$R/sshdir/id.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"broken link reads as missing", "$R/docs/broken.pdf", false, false,
       "File does not exist: $R/docs/broken.pdf"},
      {"missing relative quoted as passed", "missing/../x.pdf", false, false,
       "File does not exist: missing/../x.pdf"},
      {"bare name that exists nowhere", "report.pdf", false, false,
       "File does not exist: report.pdf"},

      // Sensitive locations: whole folder names, in any case.
      {".ssh", "$R/.ssh/id.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {".sshkeys is no key folder", "$R/.sshkeys/k.txt", false, true, "$R/.sshkeys/k.txt"},
      {".awsome is no key folder", "$R/.awsome/a.txt", false, true, "$R/.awsome/a.txt"},
      {".AWS in capitals", "$R/.AWS/credentials.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"a file named like a key folder", "$R/docs/.ssh", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"system volume information", "$R/System Volume Information/x.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"config folder in mixed case", "$R/c/Windows/System32/CONFIG/sam.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"the hive folder itself", "$R/c/Windows/System32/CONFIG", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"configuration is no config folder", "$R/c/windows/system32/configuration/ok.txt", false,
       true, "$R/c/windows/system32/configuration/ok.txt"},
      {"config elsewhere is no hive folder", "$R/c/windows/config/ok.txt", false, true,
       "$R/c/windows/config/ok.txt"},
      {"ssh without the dot is fine", "$R/docs/ssh.txt", false, true, "$R/docs/ssh.txt"},
      {"missing file in .ssh: existence first", "$R/.ssh/none.txt", false, false,
       "File does not exist: $R/.ssh/none.txt"},
      {"new export in .ssh", "$R/.ssh/new.txt", true, false,
       "Access to sensitive system paths is strictly prohibited"},

      // Export rules.
      {"existing allowed file", "$R/docs/notes.txt", true, true, "$R/docs/notes.txt"},
      {"new file", "$R/docs/out.pdf", true, true, "$R/docs/out.pdf"},
      {"new file keeps the given name", "docs-link/Out.PDF", true, true, "$R/docs/Out.PDF"},
      {"new file under dot-dot parent", "$R/plain/../docs/new.csv", true, true, "$R/docs/new.csv"},
      {"new file without extension", "$R/docs/newfile", true, false,
       "Export files must have an authorized file extension"},
      {"existing file without extension", "$R/docs/noext", true, false,
       "Export files must have an authorized file extension"},
      {"new exe in capitals", "$R/docs/tool.EXE", true, false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {"new xls", "$R/docs/book.xls", true, false,
       "Exporting to extension '.xls' is not permitted"},
      {"new jpeg", "$R/docs/p.jpeg", true, false,
       "Exporting to extension '.jpeg' is not permitted"},
      {"new tiff", "$R/docs/p.tiff", true, false,
       "Exporting to extension '.tiff' is not permitted"},
      {"new bmp", "$R/docs/p.bmp", true, false, "Exporting to extension '.bmp' is not permitted"},
      {"new trailing dot", "$R/docs/report.", true, false,
       "Exporting to extension '.' is not permitted"},
      {"pptx not exportable", "$R/docs/deck.pptx", true, false,
       "Exporting to extension '.pptx' is not permitted"},
      {"missing folder", "$R/nowhere/out.pdf", true, false, "Target directory does not exist"},
      {"bare file name", "report.pdf", true, false, "Target directory does not exist"},
      {"dot-dot as the last component", "$R/docs/notes.txt/..", true, false, "Invalid file name"},
      {"link to exe as destination", "$R/docs/notes.pdf", true, false,
       "Access to executable extension '.exe' is strictly prohibited"},
  };

  // "$R" is filled in both in each path and in each expected text; an ASSERT failure inside the
  // helper returns only from the helper, so the check below still runs after a failing case.
  kavri::test::check_guard_cases(cases, {{"$R", root}});

  // The guard only looks: nothing was created for any export target.
  for (const char* never : {"docs/out.pdf", "docs/newfile", "docs/tool.EXE", "docs/report.",
                            ".ssh/new.txt", "nowhere", "report.pdf", "docs/Out.PDF"}) {
    // symlink_status rather than exists on the path itself, so that even a dangling link created
    // at the target would count; "nowhere" checks that the missing target folder was not made
    // either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / never))) << never;
  }
}

// Needs a target that exists yet whose full resolved path is too long for the system, so the
// guard's existence check passes and only its resolution step fails.
TEST(PathGuard, ExistingTargetThatCannotBeResolvedCarriesTheSystemText) {
  // A target that exists but whose canonical form cannot be built: the path
  // is longer than the system allows for one resolved path, reached by a
  // relative name from deep inside the tree.
  TempDir tmp;
  // The deep chdir chain below would otherwise leave the working folder buried at a depth the rest
  // of the suite cannot use.
  CwdGuard cwd(tmp.path());
  std::string relative;
  // Each component is 200 bytes, under the usual per-name limit, so every mkdir and chdir succeeds
  // on its own; 24 of them plus separators make 24 × 201 = 4824 bytes, more than the 4096 a
  // resolved path may hold on Linux.
  const std::string segment(200, 'd');
  for (int i = 0; i < 24; ++i) {
    // mkdir and chdir with a relative name never build the long absolute path, which is how the
    // tree can get deeper than any path that names it.
    ASSERT_EQ(::mkdir(segment.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(segment.c_str()), 0);
  }
  // Written by relative name into the deepest folder, so "f.txt" below is a short name for a file
  // whose absolute path is over the limit.
  write_file("f.txt", "x");
  auto result = validate_safe_path("f.txt", false);
  ASSERT_FALSE(result.ok());
  // The refusal text is the guard's "Path resolution error: " prefix followed by the system's own
  // message and error number for the failed resolution.
  EXPECT_EQ(result.error(), "Path resolution error: File name too long (os error 36)");
}

// The web view's profile and the program's own folder hold what is loaded at
// the next start (site storage, the launcher, libraries): a page may read a
// deliverable anywhere, but it writes into neither, under any name.
TEST(PathGuard, KeepsExportsOutOfTheWebViewProfileAndTheInstallFolder) {
  // The link cases below resolve to canonical paths, so both the temp root and the install folder
  // are taken in canonical form for the expected texts.
  TempDir tmp;
  const std::string root = fs::canonical(tmp.path()).string();
  // The running test program stands for the installed program here: its folder is the install
  // folder that exports must stay out of.
  const auto exe = kavri::platform::current_executable_path();
  ASSERT_TRUE(exe.has_value());
  const std::string install = fs::canonical(exe->parent_path()).string();
  const std::string program = fs::canonical(*exe).string();
  kavri::test::make_files(tmp.path(),
                          {"share/com.kavriworks.kavri/EBWebView/Local Storage/leveldb/000003.txt",
                           "share/com.kavriworks.kavri/EBWebView/report.pdf",
                           "share/com.kavriworks.kavri-old/report.pdf", "share/notes.txt"});
  // A link from outside the profile into it, so the refusal has to be decided on the resolved
  // path, not on the spelling of the input.
  fs::create_symlink(tmp / "share/com.kavriworks.kavri/EBWebView", tmp / "profile-link");
  // A link to the program's folder, for the same reason as the profile link.
  fs::create_symlink(install, tmp / "install-link");
  // Built from the canonical root, so it already matches the guard's resolved form without another
  // canonical call.
  const std::string web_view = root + "/share/com.kavriworks.kavri";

  const std::string own_data = "Exporting into the application's own data folders is not permitted";
  const std::string own_install =
      "Exporting into the application's install folder is not permitted";
  // Before any profile folder is registered, an export inside it is accepted; this case holds the
  // contrast with the refusals after registration.
  const std::vector<GuardCase> before = {
      {"a guard without a window knows no profile", "$W/EBWebView/new.html", true, true,
       "$W/EBWebView/new.html"},
  };
  kavri::test::check_guard_cases(before, {{"$W", web_view}});

  // The registered folder is the whole framework data folder, not only its EBWebView child: the
  // settings.json case next to EBWebView is refused too.
  kavri::refuse_exports_into_web_view_data(web_view);
  // The refusals are decided by whole folder names after resolution: "kavri-old" is only a shared
  // name prefix and passes, dot-dot through it back into the profile is refused, reading the
  // profile is still allowed, and only the install folder and what lies under it are closed, not
  // the folder above it.
  const std::vector<GuardCase> cases = {
      {"a new page in the profile", "$W/EBWebView/index.html", true, false, own_data},
      {"an existing file deep in the profile", "$W/EBWebView/Local Storage/leveldb/000003.txt",
       true, false, own_data},
      {"the framework's data folder itself", "$W/settings.json", true, false, own_data},
      {"through a link to the profile", "$R/profile-link/planted.html", true, false, own_data},
      {"through dot-dot into the profile",
       "$R/share/com.kavriworks.kavri-old/../"
       "com.kavriworks.kavri/EBWebView/x.md",
       true, false, own_data},
      {"the profile is still read", "$W/EBWebView/report.pdf", false, true,
       "$W/EBWebView/report.pdf"},
      {"a folder whose name only begins like it", "$R/share/com.kavriworks.kavri-old/report.pdf",
       true, true, "$R/share/com.kavriworks.kavri-old/report.pdf"},
      {"beside the framework's data folder", "$R/share/notes.txt", true, true,
       "$R/share/notes.txt"},
      {"a new file beside the program", "$I/planted.html", true, false, own_install},
      {"the program itself", "$P", true, false, own_install},
      {"through a link to the program's folder", "$R/install-link/loader.json", true, false,
       own_install},
      {"the folder above the program's", "$I/../export.csv", true, true,
       fs::path(install).parent_path().string() + "/export.csv"},
  };
  // None of the placeholders is a prefix of another, so the order of the pairs does not change how
  // the texts expand.
  kavri::test::check_guard_cases(
      cases, {{"$W", web_view}, {"$I", install}, {"$P", program}, {"$R", root}});
  kavri::refuse_exports_into_web_view_data("");
  // The refused export target was never written: the guard decided on the path alone.
  EXPECT_FALSE(fs::exists(tmp / "share/com.kavriworks.kavri/EBWebView/index.html"));
}
