// The path guard on a real Windows tree: drive letters, backslashes and
// forward slashes, results in the extended-length \\?\ form with the letter
// case the file system keeps, executable extensions in any case, the
// sensitive folders (\.ssh, \.aws, System Volume Information,
// Windows\System32\config), paths past the classic 260-character limit, and
// links where the system can make them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_guard_cases.h"
#include "platform/fs.h"
#include "test_support.h"
#include "win32_links.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::CwdGuard;
using test::GuardCase;
using test::TempDir;
using test::write_file;
using test::win32::long_name;

// A drive letter that names no drive on this system.
std::string missing_drive() {
  // GetLogicalDrives returns one bit per drive, with bit 0 for A:, so letter - 'A' picks that
  // letter's bit; 'Q' tests bit 16. Only Q through Y are tried, and the first letter whose bit is
  // clear is returned with its colon, e.g. "R:".
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":";
  }
  // Reached only when all nine letters from Q to Y name a drive; check() then drops every case
  // whose path uses "$D".
  return "";
}

// "$R" stands for the canonical temp root (\\?\C:\...), "$P" for the plain
// root (C:\...), "$F" for the plain root written with forward slashes, "$D"
// for a drive that does not exist; cases on a missing drive are passed over
// where every letter names one.
void check(const std::vector<GuardCase>& cases, const std::string& r, const std::string& p) {
  // "$F" is the plain root with every backslash turned into a forward slash, so C:\Temp\x becomes
  // C:/Temp/x; the guard must give the same result for both spellings.
  std::string f = p;
  for (char& c : f) {
    if (c == '\\') c = '/';
  }
  // Looked up once per call, so all "$D" cases in one batch name the same missing drive.
  const std::string d = missing_drive();
  std::vector<GuardCase> runnable;
  for (const auto& c : cases) {
    // Only the path is searched for "$D"; an expected text quoting "$D" belongs to a case whose
    // path uses it too, so it is dropped along with it.
    if (d.empty() && c.path.find("$D") != std::string::npos) continue;
    runnable.push_back(c);
  }
  // The four placeholders and their texts go to check_guard_cases in path_guard_cases.h, which
  // runs each case against the guard.
  test::check_guard_cases(runnable, {{"$R", r}, {"$P", p}, {"$F", f}, {"$D", d}});
}

// One temp tree holds a file or folder for every reading and export case, so each case is judged
// against real names on disk.
TEST(Win32PathGuard, DecidesEveryCaseOnAWindowsTree) {
  TempDir tmp;
  const std::string plain = long_name(tmp.path());
  const std::string root = "\\\\?\\" + plain;
  // Names are stored in mixed case on purpose: report.PDF and run.EXE show that the stored case is
  // reported while the extension is lower-cased; .sshkeys, .awsome and configuration are near
  // misses of the sensitive folder names; résumé.ÉPUB and dotted.İ test lower-casing beyond ASCII.
  test::make_files(tmp.path(), {"docs\\report.PDF",
                                "docs\\notes.txt",
                                "docs\\noext",
                                "docs\\.gitignore",
                                "docs\\archive.tar.gz",
                                "docs\\deck.pptx",
                                "docs\\page.htm",
                                "docs\\run.EXE",
                                "docs\\setup.MSI",
                                "docs\\tool.Bat",
                                "docs\\data.xls",
                                "docs\\pic.jpeg",
                                "docs\\scan.tiff",
                                "docs\\img.bmp",
                                "docs\\résumé.ÉPUB",
                                "docs\\dotted.İ",
                                "docs\\spaced name.md",
                                "docs\\ssh.txt",
                                ".ssh\\id.txt",
                                ".sshkeys\\k.txt",
                                ".AWS\\credentials.txt",
                                ".awsome\\a.txt",
                                "System Volume Information\\x.txt",
                                "c\\Windows\\System32\\CONFIG\\sam.txt",
                                "c\\windows\\system32\\configuration\\ok.txt"});
  // folder.pdf is a folder with a readable extension, showing a folder passes on reading; plain
  // stays empty and only serves as the detour in the dot-dot cases.
  fs::create_directories(tmp / "folder.pdf");
  fs::create_directories(tmp / "plain");
  // The temp folder becomes the current folder, so relative cases such as "docs\\notes.txt" and
  // "report.pdf" resolve inside it.
  CwdGuard cwd(tmp.path());

  // Each case gives a name, the path, export mode, whether it is accepted, and the expected result
  // or error text. Only the last extension is judged, so archive.tar.gz is refused as '.gz'.
  // Lower-casing uses full case mapping: İ becomes i followed by a combining dot, two code points.
  // Missing paths are quoted as passed, before placeholders are canonicalised, and the existence
  // check comes before the sensitive-folder check when reading, but a new export inside .ssh is
  // refused as sensitive.
  const std::vector<GuardCase> cases = {
      // Input checks come first, in both modes.
      {"empty", "", false, false, "Path cannot be empty"},
      {"empty export", "", true, false, "Path cannot be empty"},
      {"null byte", "$P\\docs\\notes.txt" + std::string(1, '\0') + ".exe", false, false,
       "Null bytes forbidden in path"},
      {"null byte in a missing path", std::string("nothing\0", 8), true, false,
       "Null bytes forbidden in path"},

      // Reading rules: results in the \\?\ form, whatever form was passed.
      {"backslashes", "$P\\docs\\notes.txt", false, true, "$R\\docs\\notes.txt"},
      {"forward slashes", "$F/docs/notes.txt", false, true, "$R\\docs\\notes.txt"},
      {"mixed separators, doubled", "$P\\docs//notes.txt", false, true, "$R\\docs\\notes.txt"},
      {"already extended-length", "$R\\docs\\notes.txt", false, true, "$R\\docs\\notes.txt"},
      {"stored case kept, extension seen as pdf", "$P\\DOCS\\REPORT.pdf", false, true,
       "$R\\docs\\report.PDF"},
      {"relative path made absolute", "docs\\notes.txt", false, true, "$R\\docs\\notes.txt"},
      {"dot-dot resolved", "$P\\plain\\..\\docs\\notes.txt", false, true, "$R\\docs\\notes.txt"},
      {"no extension", "$P\\docs\\noext", false, true, "$R\\docs\\noext"},
      {"leading dot only", "$P\\docs\\.gitignore", false, true, "$R\\docs\\.gitignore"},
      {"a folder passes the guard", "$P\\folder.pdf", false, true, "$R\\folder.pdf"},
      {"blank in the name", "$P\\docs\\spaced name.md", false, true, "$R\\docs\\spaced name.md"},
      {"xls, jpeg, tiff, bmp readable", "$P\\docs\\img.bmp", false, true, "$R\\docs\\img.bmp"},
      {"last extension counts", "$P\\docs\\archive.tar.gz", false, false,
       "Reading extension '.gz' is not permitted by policy"},
      {"pptx is no reading type", "$P\\docs\\deck.pptx", false, false,
       "Reading extension '.pptx' is not permitted by policy"},
      {"htm is not html", "$P\\docs\\page.htm", false, false,
       "Reading extension '.htm' is not permitted by policy"},
      {".EXE", "$P\\docs\\run.EXE", false, false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {".exe asked in lower case, stored in upper", "$P\\docs\\run.exe", false, false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {".MSI", "$P\\docs\\setup.MSI", false, false,
       "Access to executable extension '.msi' is strictly prohibited"},
      {".Bat", "$P\\docs\\tool.Bat", false, false,
       "Access to executable extension '.bat' is strictly prohibited"},
      {"non-ASCII extension lower-cased", "$P\\docs\\résumé.ÉPUB", false, false,
       "Reading extension '.épub' is not permitted by policy"},
      {"full case mapping lengthens", "$P\\docs\\dotted.İ", false, false,
       "Reading extension '.i̇' is not permitted by policy"},
      {"missing, quoted as passed", "$F/docs/gone.pdf", false, false,
       "File does not exist: $F/docs/gone.pdf"},
      {"missing relative, quoted as passed", "missing\\..\\x.pdf", false, false,
       "File does not exist: missing\\..\\x.pdf"},
      {"missing drive", "$D\\x.pdf", false, false, "File does not exist: $D\\x.pdf"},

      // Sensitive locations: whole folder names of the resolved path, in any case.
      {"\\.ssh", "$P\\.ssh\\id.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {".sshkeys is no key folder", "$P\\.sshkeys\\k.txt", false, true, "$R\\.sshkeys\\k.txt"},
      {"\\.AWS in capitals", "$F/.aws/credentials.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {".awsome is no key folder", "$P\\.awsome\\a.txt", false, true, "$R\\.awsome\\a.txt"},
      {"System Volume Information", "$P\\system volume information\\x.txt", false, false,
       "Access to sensitive system paths is strictly prohibited"},
      {"Windows\\System32\\config below any folder", "$P\\c\\WINDOWS\\system32\\Config\\sam.txt",
       false, false, "Access to sensitive system paths is strictly prohibited"},
      {"configuration is no hive folder", "$P\\c\\windows\\system32\\configuration\\ok.txt", false,
       true, "$R\\c\\Windows\\System32\\configuration\\ok.txt"},
      {"ssh without the dot is fine", "$P\\docs\\ssh.txt", false, true, "$R\\docs\\ssh.txt"},
      {"missing file in .ssh: existence first", "$P\\.ssh\\none.txt", false, false,
       "File does not exist: $P\\.ssh\\none.txt"},
      {"new export in .ssh", "$P\\.ssh\\new.txt", true, false,
       "Access to sensitive system paths is strictly prohibited"},

      // Export rules.
      {"existing allowed file", "$P\\docs\\notes.txt", true, true, "$R\\docs\\notes.txt"},
      {"new file: canonical folder and the name as given", "$F/DOCS/Out.PDF", true, true,
       "$R\\docs\\Out.PDF"},
      {"new file under a dot-dot parent", "$P\\plain\\..\\docs\\new.csv", true, true,
       "$R\\docs\\new.csv"},
      {"new file, relative", "docs\\new.json", true, true, "$R\\docs\\new.json"},
      {"new file without extension", "$P\\docs\\newfile", true, false,
       "Export files must have an authorized file extension"},
      {"new .EXE", "$P\\docs\\tool.EXE", true, false,
       "Access to executable extension '.exe' is strictly prohibited"},
      {"new .Dll", "$P\\docs\\lib.Dll", true, false,
       "Access to executable extension '.dll' is strictly prohibited"},
      {"new xls", "$P\\docs\\book.xls", true, false,
       "Exporting to extension '.xls' is not permitted"},
      {"new bmp", "$P\\docs\\p.bmp", true, false, "Exporting to extension '.bmp' is not permitted"},
      // A colon names an alternate stream: this would write into tool.exe.
      {"stream of an executable", "$P\\docs\\tool.exe:.pdf", true, false, "Invalid file name"},
      {"stream of a new file", "$P\\docs\\out.pdf:x.pdf", true, false, "Invalid file name"},
      {"new name ending in a dot", "$P\\docs\\report.", true, false,
       "Exporting to extension '.' is not permitted"},
      {"missing folder", "$P\\nowhere\\out.pdf", true, false, "Target directory does not exist"},
      {"bare file name", "report.pdf", true, false, "Target directory does not exist"},
      {"root of a missing drive has no parent", "$D\\", true, false, "Invalid destination path"},
      {"file on a missing drive", "$D\\out.pdf", true, false, "Target directory does not exist"},
      // Windows resolves ".." by the text before it looks at the disk, so this
      // is the folder docs itself, not a missing target.
      {"a file followed by dot-dot", "$P\\docs\\notes.txt\\..", true, false,
       "Export files must have an authorized file extension"},
  };
  // Only the two roots are passed; "$F" and "$D" are worked out inside check().
  check(cases, root, plain);

  // The guard only looks: nothing was created for any export target.
  for (const char* never : {"docs\\Out.PDF", "docs\\newfile", "docs\\tool.EXE", "docs\\report",
                            ".ssh\\new.txt", "nowhere", "report.pdf", "docs\\new.json"}) {
    // Covers accepted and refused export targets alike: the guard only validates and never creates
    // the file or folder it is asked about.
    EXPECT_FALSE(fs::exists(tmp / never)) << never;
  }
}

// Builds a folder chain too long for classic paths and checks that the file functions and the
// guard both handle it.
TEST(Win32PathGuard, PathsPastTheClassicLimit) {
  TempDir tmp;
  const std::string plain = long_name(tmp.path());
  // A folder chain well past 260 characters, made through the extended form.
  std::wstring deep = L"\\\\?\\" + platform::win32::widen(plain);
  // relative gathers the same segments in plain form, so cases can write "$P" + relative.
  std::string relative;
  // Six segments of 60 letters, 'a' repeated 60 times up to 'f' repeated 60 times, each with its
  // backslash, add 6 × 61 = 366 characters.
  for (int i = 0; i < 6; ++i) {
    const std::string segment = std::string(60, static_cast<char>('a' + i));
    deep += L"\\" + platform::win32::widen(segment);
    relative += "\\" + segment;
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  // CREATE_NEW fails if the file already exists, so a leftover can't pass for this run's file; the
  // name is stored as Deep.TXT so the later cases can check that the stored case is reported.
  HANDLE h = CreateFileW((deep + L"\\Deep.TXT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The segments alone give 366, so this holds for any root; it confirms the length the later
  // cases depend on.
  ASSERT_GT(plain.size() + relative.size(), 360u);

  const std::string root = "\\\\?\\" + plain;
  // Asked for in lower case while stored as Deep.TXT, so is_regular_file must match the name
  // without regard to case.
  const std::string file = plain + relative + "\\deep.txt";
  // The file functions reach it in its plain form.
  EXPECT_TRUE(platform::is_regular_file(file));
  ASSERT_TRUE(platform::write_whole_file(plain + relative + "\\written.txt", "long").ok());
  auto read = platform::read_whole_file(plain + relative + "\\written.txt");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "long");
  // Runs before the possible skip, so the missing-file text for a long path is checked on every
  // system.
  check({{"missing", "$P" + relative + "\\gone.pdf", false, false,
          "File does not exist: $P" + relative + "\\gone.pdf"}},
        root, plain);

  // The canonical results below need the final-path query, which under running_under_wine cannot
  // report a path this long; everything above has already run by then.
  if (test::win32::running_under_wine()) {
    GTEST_SKIP() << "Wine 8's GetFinalPathNameByHandleW cannot report a path longer than "
                    "MAX_PATH (it fails with ERROR_MORE_DATA whatever the buffer)";
  }
  // A plain input written in lower case comes back with the stored Deep.TXT, an extended input
  // comes back unchanged, and a new export keeps its name as given.
  check(
      {
          {"existing file, plain form", "$P" + relative + "\\deep.txt", false, true,
           "$R" + relative + "\\Deep.TXT"},
          {"existing file, extended form", "$R" + relative + "\\Deep.TXT", false, true,
           "$R" + relative + "\\Deep.TXT"},
          {"new export", "$P" + relative + "\\out.pdf", true, true, "$R" + relative + "\\out.pdf"},
      },
      root, plain);
}

// Symbolic links and junctions are judged by what they point to, and writing through a dangling
// link is refused.
TEST(Win32PathGuard, LinksAreJudgedByTheirTargets) {
  TempDir tmp;
  // Link targets are made first; .ssh\id.txt gives a sensitive target for the link cases.
  for (const char* file : {"docs\\run.exe", "docs\\deck.pptx", "docs\\ok.txt", ".ssh\\id.txt"}) {
    fs::create_directories((tmp / file).parent_path());
    write_file(tmp / file, "x");
  }
  // The probe link decides whether this system can make links at all; if it can't, the whole test
  // is skipped. The probe is used again at the end.
  if (!test::win32::make_file_link(tmp / "docs\\ok.txt", tmp / "docs\\probe.txt")) {
    GTEST_SKIP() << "this system makes no symbolic links (Wine 8 reports success and makes none; "
                    "Windows needs developer mode)";
  }
  // Links named .pdf pointing at an .exe and a .pptx, so the refusal must name the target's
  // extension, not the link's.
  ASSERT_TRUE(test::win32::make_file_link(tmp / "docs\\run.exe", tmp / "docs\\notes.pdf"));
  ASSERT_TRUE(test::win32::make_file_link(tmp / "docs\\deck.pptx", tmp / "docs\\deck-link.pdf"));
  ASSERT_TRUE(test::win32::make_file_link(tmp / ".ssh\\id.txt", tmp / "docs\\keys.txt"));
  // docs\gone.pdf is never created, so broken.pdf dangles from the start.
  ASSERT_TRUE(test::win32::make_file_link(tmp / "docs\\gone.pdf", tmp / "docs\\broken.pdf"));
  // Junctions are folder links: sshdir leads into .ssh, docs-link into docs.
  ASSERT_TRUE(test::win32::make_junction(tmp / ".ssh", tmp / "sshdir"));
  ASSERT_TRUE(test::win32::make_junction(tmp / "docs", tmp / "docs-link"));

  // plain is the long form of the temp path; the expected "$R" results name the link targets under
  // it, such as docs\ok.txt for a path through docs-link.
  const std::string plain = long_name(tmp.path());
  // A broken link reads as missing and is quoted as passed; a path through a junction resolves to
  // the real folder, for reading and for a new export alike.
  check(
      {
          {"link named pdf to an exe", "$P\\docs\\notes.pdf", false, false,
           "Access to executable extension '.exe' is strictly prohibited"},
          {"link named pdf to a pptx", "$P\\docs\\deck-link.pdf", false, false,
           "Reading extension '.pptx' is not permitted by policy"},
          {"link into .ssh", "$P\\docs\\keys.txt", false, false,
           "Access to sensitive system paths is strictly prohibited"},
          {"through a junction to .ssh", "$P\\sshdir\\id.txt", false, false,
           "Access to sensitive system paths is strictly prohibited"},
          {"broken link reads as missing", "$P\\docs\\broken.pdf", false, false,
           "File does not exist: $P\\docs\\broken.pdf"},
          {"through a junction, resolved", "$P\\docs-link\\ok.txt", false, true,
           "$R\\docs\\ok.txt"},
          {"new export through a junction", "$P\\docs-link\\new.pdf", true, true,
           "$R\\docs\\new.pdf"},
      },
      "\\\\?\\" + plain, plain);

  // A dangling link passes the guard as a new export target; the write and
  // the copy then refuse to go through it, and its target is not created.
  ASSERT_TRUE(test::win32::make_file_link(tmp / ".ssh\\authorized_keys", tmp / "docs\\out.pdf"));
  // A second dangling link, named .txt but pointing at an .exe path that doesn't exist.
  ASSERT_TRUE(test::win32::make_file_link(tmp / "docs\\run2.exe", tmp / "docs\\out2.txt"));
  for (const char* name : {"out.pdf", "out2.txt"}) {
    SCOPED_TRACE(name);
    // Accepted in export mode because the target does not exist, so the link is judged as a new
    // file under its own name.
    auto resolved = validate_safe_path(plain + "\\docs\\" + name, true);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    // The refusal text is built from the path the guard returned, so the write functions must
    // report that exact path.
    const std::string refusal =
        *resolved + " is a symbolic link, which is not followed for writing";
    auto written = platform::write_whole_file(*resolved, "data");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refusal);
    // copy_file_replacing refuses in the same words as write_whole_file.
    auto copied = platform::copy_file_replacing(plain + "\\docs\\ok.txt", *resolved);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), refusal);
  }
  // Neither target exists afterwards, so neither the write nor the copy followed the link.
  EXPECT_FALSE(fs::exists(tmp / ".ssh\\authorized_keys"));
  EXPECT_FALSE(fs::exists(tmp / "docs\\run2.exe"));
  // A link to an existing file is judged by that file, and writing through
  // its resolved path writes the file.
  auto through = validate_safe_path(plain + "\\docs\\probe.txt", true);
  // The resolved path is the target ok.txt, not probe.txt, since the link's target exists.
  ASSERT_TRUE(through.ok()) << through.error();
  EXPECT_EQ(*through, "\\\\?\\" + plain + "\\docs\\ok.txt");
  // Writing to the resolved path changes ok.txt itself, which read_file then shows.
  ASSERT_TRUE(platform::write_whole_file(*through, "new").ok());
  EXPECT_EQ(test::read_file(tmp / "docs\\ok.txt"), "new");
}

}  // namespace
}  // namespace kavri
