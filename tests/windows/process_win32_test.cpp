// The Windows process layer with real programs: the command line that
// CreateProcessW receives and how the child's C runtime splits it, program
// search with ".exe" appended, exit statuses, start errors in Windows' own
// words, handle inheritance and the environment block.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::install_test_daemon;
using test::install_unstartable;
using test::read_record;
using test::TempDir;
using test::wait_for;
using test::win32::os_text;

// A temp folder with the stand-in as "stand-in.exe", recording each start.
class Win32ProcessTest : public ::testing::Test {
 protected:
  // Members are built in their declaration order, so tmp_ exists before program_ and record_ are
  // formed from it. KAVRI_TEST_RECORD tells the installed program where to write its record, and
  // KAVRI_TEST_MODE defaults to exit:0 until a test overrides it.
  Win32ProcessTest()
      : program_(tmp_ / "bin" / "stand-in.exe"),
        record_(tmp_ / "record.txt"),
        record_env_("KAVRI_TEST_RECORD", record_.string().c_str()),
        mode_env_("KAVRI_TEST_MODE", "exit:0") {
    install_test_daemon(program_);
  }

  // Starts the program, waits for it and returns its record.
  test::Record run(const std::string& program, platform::StartOptions options,
                   const platform::ProgramSearch& search = {}) {
    // Removed first, so a record left by an earlier start can't be read as this start's.
    fs::remove(record_);
    auto child = platform::start_program(program, options, search);
    EXPECT_TRUE(child.ok()) << child.error();
    // On a failed start the test records the failure and gets an empty Record, so later
    // comparisons fail instead of touching a missing child.
    if (!child.ok()) return {};
    EXPECT_TRUE(child->wait().ok());
    EXPECT_TRUE(fs::exists(record_));
    // A missing record also yields an empty Record, after the failed expectation above.
    return fs::exists(record_) ? read_record(record_) : test::Record{};
  }

  // Declared first, so the temp folder is made before the paths that use it and removed only after
  // the environment settings are undone.
  TempDir tmp_;
  fs::path program_, record_;
  test::ScopedEnv record_env_, mode_env_;
};

// Every argument list must survive being joined into one command line and split again by the
// child's C runtime. The hard cases are backslashes: they are literal unless they come before a
// quote, including the closing quote added around an argument with a blank.
TEST_F(Win32ProcessTest, EachArgumentArrivesExactlyAsGiven) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"with blank"},
      {"tab\there"},
      {""},
      {"", "", "x"},
      {"quote\"inside"},
      {"\"quoted\""},
      {"trailing\\"},
      {"trailing blank\\"},
      {"trailing blank\\\\"},
      {"back\\\\\"quote"},
      {"C:\\Program Files\\Kavri\\"},
      {"\\\\server\\share\\a b.pdf"},
      {"ünïcödé", "日本語 文書", "emoji 💰"},
      {"a&b|c<d>e^f", "%PATH%", "!x!"},
      {"127.0.0.1", "8765"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    platform::StartOptions options;
    options.args = args;
    auto r = run(program_.string(), options);
    EXPECT_EQ(r.args, args);
    // argv[0] is the program as passed to start_program, not a path the system worked out.
    EXPECT_EQ(r.argv0, program_.string()) << "argv[0] is the program as it was named";
  }
}

// The program name is always quoted, and each argument is quoted only if it has a blank or is
// empty. "C:\\dir with blank\\" gets quotes, and its final backslash is doubled so it doesn't
// escape the closing quote; a"b has no blank, so it stays bare and only its quote is escaped as
// \".
TEST_F(Win32ProcessTest, TheCommandLineQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;  // the command line after the quoted program name
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1", "8765"}, " 127.0.0.1 8765"},
      {{"C:\\my report.pdf"}, " \"C:\\my report.pdf\""},
      {{"C:\\dir with blank\\"}, " \"C:\\dir with blank\\\\\""},
      {{"a\"b"}, " a\\\"b"},
      {{""}, " \"\""},
  };
  for (const auto& c : cases) {
    platform::StartOptions options;
    options.args = c.args;
    auto r = run(program_.string(), options);
    EXPECT_EQ(r.cmdline, "\"" + program_.string() + "\"" + c.tail);
  }
}

// find_program searches the own folder, then each system folder in order, then PATH, appending
// ".exe" when the name lacks it.
TEST_F(Win32ProcessTest, BareNamesAreSearchedWithExeAppendedNeverInTheCurrentFolder) {
  const fs::path own = tmp_ / "own";
  const fs::path system = tmp_ / "system";
  const fs::path windows = tmp_ / "windows";
  const fs::path on_path = tmp_ / "on path";
  const fs::path cwd = tmp_ / "cwd";
  struct Case {
    const char* name;
    std::vector<fs::path> programs;  // stand-ins to place
    std::vector<fs::path> folders;   // folders named python.exe
    std::string path_env;            // PATH for the case
    std::string lookup;
    std::optional<fs::path> found;
  };
  // A PATH entry in quotes must be used without its quotes; the case below also puts empty entries
  // around it.
  const std::string quoted_path = "\"" + on_path.string() + "\"";
  const std::vector<Case> cases = {
      {"own folder first",
       {own / "python.exe", system / "python.exe"},
       {},
       "",
       "python",
       own / "python.exe"},
      {"then the system folder",
       {system / "python.exe", windows / "python.exe"},
       {},
       "",
       "python",
       system / "python.exe"},
      {"then the Windows folder",
       {windows / "python.exe", on_path / "python.exe"},
       {},
       on_path.string(),
       "python",
       windows / "python.exe"},
      {"then PATH, quoted entries too",
       {on_path / "python3.exe"},
       {},
       ";;" + quoted_path + ";",
       "python3",
       on_path / "python3.exe"},
      {"relative PATH entries mean the current folder: skipped",
       {cwd / "py.exe"},
       {},
       ".;cwd;;",
       "py",
       std::nullopt},
      {"the current folder is never searched",
       {cwd / "python.exe"},
       {},
       "",
       "python",
       std::nullopt},
      {"a folder under the name is no program",
       {system / "python.exe"},
       {own / "python.exe"},
       "",
       "python",
       system / "python.exe"},
      {".exe is not appended twice",
       {own / "python.exe"},
       {},
       "",
       "python.exe",
       own / "python.exe"},
      {"names are compared without case",
       {own / "python.exe"},
       {},
       "",
       "PYTHON",
       own / "PYTHON.exe"},
      {"a name with a folder part is not searched",
       {own / "python.exe"},
       {},
       "",
       "own\\python",
       std::nullopt},
      {"nothing anywhere", {}, {}, on_path.string(), "python", std::nullopt},
  };
  // The real current folder is kept so it can be put back after each lookup.
  const fs::path here = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All five folders are emptied and remade per case, so programs placed by an earlier case
    // can't be found.
    for (const auto& dir : {own, system, windows, on_path, cwd}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    for (const auto& p : c.programs) install_test_daemon(p);
    for (const auto& f : c.folders) fs::create_directories(f);
    // Scoped to the loop body, so each case's PATH is undone before the next case sets its own.
    test::ScopedEnv path_env("PATH", c.path_env.c_str());
    // The current folder holds the program in the cases that must not find it, so any search of
    // the current folder would show.
    fs::current_path(cwd);
    platform::ProgramSearch search;
    search.own_folder = own;
    search.system_folders = {system, windows};
    auto found = platform::find_program(c.lookup, search);
    // Restored before the assertions, since a failing ASSERT_EQ leaves the test at once and would
    // leave the current folder changed.
    fs::current_path(here);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << (found ? found->string() : "none");
    if (found) {
      // The file system keeps the stored case; compare as Windows would.
      EXPECT_TRUE(test::win32::same_file(*found, *c.found)) << found->string();
      // The folder must match exactly; the file is compared with same_file because "PYTHON" finds
      // the file stored as python.exe.
      EXPECT_EQ(found->parent_path(), c.found->parent_path());
    }
  }
}

// The found file is started, but argv[0] and the command line keep the bare name as passed; only
// the recorded exe shows the real file.
TEST_F(Win32ProcessTest, ABareNameStartsTheFoundFileUnderItsOwnName) {
  const fs::path own = tmp_ / "own";
  install_test_daemon(own / "python.exe");
  platform::ProgramSearch search;
  search.own_folder = own;
  search.system_folders = {};
  test::ScopedEnv path_env("PATH", "");
  platform::StartOptions options;
  options.args = {"--not-version", "x y"};
  auto r = run("python", options, search);
  EXPECT_EQ(r.argv0, "python");
  EXPECT_EQ(r.cmdline, "\"python\" --not-version \"x y\"");
  EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.exe), own / "python.exe")) << r.exe;
}

// 3221225477 is above the largest 32-bit signed value, 2147483647, so it shows the status is
// printed unsigned rather than as a negative number.
TEST_F(Win32ProcessTest, ExitStatusesAreWrittenAsUnsignedCodes) {
  struct Case {
    const char* mode;
    std::string line;
  };
  for (const auto& c : std::vector<Case>{
           {"exit:0", "ExitStatus(ExitStatus(0))"},
           {"exit:3", "ExitStatus(ExitStatus(3))"},
           {"exit:3221225477", "ExitStatus(ExitStatus(3221225477))"},
       }) {
    test::ScopedEnv mode("KAVRI_TEST_MODE", c.mode);
    auto child = platform::start_program(program_.string(), {});
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(platform::format_exit_status(*status), c.line) << c.mode;
    // The status is kept: asking again, or terminating, changes nothing.
    EXPECT_TRUE(child->terminate().ok());
    EXPECT_EQ(platform::format_exit_status(child->try_wait()->value()), c.line);
  }
}

TEST_F(Win32ProcessTest, TerminatingARunningChild) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  auto child = platform::start_program(program_.string(), {});
  ASSERT_TRUE(child.ok()) << child.error();
  // ok with an empty optional means the child is still running.
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(running->has_value());
  // Waiting for the record ensures the child has started and written its pid before the pids are
  // compared.
  ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
  const DWORD pid = read_record(record_).pid;
  EXPECT_EQ(static_cast<DWORD>(child->pid()), pid);
  ASSERT_TRUE(child->terminate().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  // A child ended by terminate reports exit status 1.
  EXPECT_EQ(platform::format_exit_status(*status), "ExitStatus(ExitStatus(1))");
  EXPECT_FALSE(test::win32::process_alive(pid));
}

// The child object is released at the end of the block while the child sleeps; the child must keep
// running.
TEST_F(Win32ProcessTest, ReleasingTheHandleLeavesTheChildRunning) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  DWORD pid = 0;
  {
    auto child = platform::start_program(program_.string(), {});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = static_cast<DWORD>(child->pid());
  }
  EXPECT_TRUE(test::win32::process_alive(pid));
  // Ended here, as nothing else would end the sleeping child.
  test::win32::kill_process(pid);
}

TEST_F(Win32ProcessTest, StartErrorsCarryTheSystemText) {
  install_unstartable(tmp_ / "garbage.exe");
  fs::create_directories(tmp_ / "folder.exe");
  platform::ProgramSearch search;
  // The own folder doesn't exist and PATH is empty, so the bare name is found nowhere and fails
  // with file-not-found.
  search.own_folder = tmp_ / "nowhere";
  search.system_folders = {};
  test::ScopedEnv path_env("PATH", "");
  struct Case {
    std::string program;
    DWORD code;
  };
  // A folder named .exe fails with access denied, and a file install_unstartable writes fails with
  // a bad-format error.
  const std::vector<Case> cases = {
      {"kavri-no-such-program", ERROR_FILE_NOT_FOUND},
      {(tmp_ / "missing.exe").string(), ERROR_FILE_NOT_FOUND},
      {(tmp_ / "garbage.exe").string(), ERROR_BAD_EXE_FORMAT},
      {(tmp_ / "folder.exe").string(), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    auto started = platform::start_program(c.program, {}, search);
    ASSERT_FALSE(started.ok()) << c.program;
    EXPECT_EQ(started.error(), os_text(c.code)) << c.program;
    // start_detached reports the same system text as start_program for each failure.
    auto detached = platform::start_detached(c.program, {}, search);
    ASSERT_FALSE(detached.ok()) << c.program;
    EXPECT_EQ(detached.error(), os_text(c.code)) << c.program;
  }
}

TEST_F(Win32ProcessTest, OnlyTheStandardHandlesAreInherited) {
  // An inheritable handle the parent holds: without the handle list every
  // child would receive it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // An inheritable, manual-reset event created signalled; its handle value goes to the child
  // through KAVRI_TEST_HANDLE so the child can check whether it holds it.
  HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  test::ScopedEnv handle_env("KAVRI_TEST_HANDLE",
                             std::to_string(reinterpret_cast<std::uintptr_t>(event)).c_str());
  auto r = run(program_.string(), {});
  EXPECT_EQ(r.handle, "closed");

  // The check itself: a child that inherits everything does hold it.
  fs::remove(record_);
  {
    // inherit_all starts the same program with every inheritable handle, so "open" here proves the
    // child's check can see an inherited handle. The block ends the run before the event is
    // closed.
    test::win32::ProgramRun all(program_, {}, tmp_ / "stderr.txt", /*inherit_all=*/true);
    ASSERT_TRUE(all.started());
    EXPECT_EQ(all.finish(milliseconds(10000)), std::optional<DWORD>(0));
  }
  // Closed only after the second child has finished, so the handle existed during its whole run.
  CloseHandle(event);
  EXPECT_EQ(read_record(record_).handle, "open");
}

// A value the stand-in wrote down beyond the common record.
std::string record_value(const fs::path& record, const std::string& key) {
  for (const auto& line : test::lines_of(test::read_settled(record))) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<none>";
}

// The parent's three standard handles taken away for a while, as a windowed
// program started from Explorer has none.
class NoStandardHandles {
 public:
  NoStandardHandles()
      : saved_{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
               GetStdHandle(STD_ERROR_HANDLE)} {
    // All three are cleared, so a child started meanwhile finds no standard handles in the parent.
    for (DWORD which : kWhich) SetStdHandle(which, nullptr);
  }
  ~NoStandardHandles() {
    // kWhich[i] matches the slot saved_[i] was filled from, so each handle goes back where it came
    // from.
    for (int i = 0; i < 3; ++i) SetStdHandle(kWhich[i], saved_[i]);
  }
  // Copying is deleted so the saved handles are put back only once.
  NoStandardHandles(const NoStandardHandles&) = delete;
  NoStandardHandles& operator=(const NoStandardHandles&) = delete;

 private:
  static constexpr DWORD kWhich[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3];
};

TEST_F(Win32ProcessTest, EveryChildHasThreeStreamsAndNoBusyCursor) {
  const fs::path own = tmp_ / "own";
  install_test_daemon(own / "explorer.exe");
  platform::ProgramSearch search;
  search.own_folder = own;
  search.system_folders = {};
  // STARTF_USESTDHANDLES (0x100) and STARTF_FORCEOFFFEEDBACK (0x80), with or
  // without standard handles of our own: a child's streams are ours or the
  // null device, never missing.
  for (const bool parent_has_streams : {true, false}) {
    SCOPED_TRACE(parent_has_streams ? "parent with streams" : "parent without streams");
    // Active only in the pass without streams, and ended with that pass, which restores the
    // handles.
    std::optional<NoStandardHandles> none;
    if (!parent_has_streams) none.emplace();
    // Both stdio modes must give the child all three streams, whether or not the parent has any.
    for (const auto stdio : {platform::ChildStdio::kInherit, platform::ChildStdio::kNull}) {
      platform::StartOptions options;
      options.stdio = stdio;
      run(program_.string(), options);
      // "1,1,1" is the child reporting each of the three streams as present.
      EXPECT_EQ(record_value(record_, "stdio"), "1,1,1");
      // The two flags in the comment above, 0x100 | 0x80, are 0x180, which the child writes as
      // 180.
      EXPECT_EQ(record_value(record_, "startup_flags"), "180");
    }
    fs::remove(record_);
    // Starts the program installed as explorer.exe in the own folder, so the shell path is checked
    // the same way.
    ASSERT_TRUE(platform::open_with_shell("C:\\x.pdf", search).ok());
    ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
    EXPECT_EQ(record_value(record_, "stdio"), "1,1,1");
    EXPECT_EQ(record_value(record_, "startup_flags"), "180");
  }
}

TEST_F(Win32ProcessTest, EnvironmentChangesReplaceTheVariableWhateverItsLetterCase) {
  // The parent holds pythonpath in lower case; the change must replace it, so exactly one entry
  // remains, spelled as the change gives it.
  test::ScopedEnv old_value("pythonpath", "C:\\old");
  test::ScopedEnv product("KAVRI_PRODUCT_NAME", "Inherited");
  platform::StartOptions options;
  options.env = {{"PYTHONPATH", "C:\\new\\données"}, {"KAVRI_PRODUCT_NAME", "Kavri"}};
  auto r = run(program_.string(), options);
  EXPECT_EQ(r.pythonpath, "PYTHONPATH=C:\\new\\données");
  EXPECT_EQ(r.pythonpath_count, 1);
  EXPECT_EQ(r.product, "Kavri");

  // Without changes the child sees the parent's environment as it is.
  r = run(program_.string(), {});
  // Without changes the lower-case name shows as PYTHONPATH in the child's record.
  EXPECT_EQ(r.pythonpath, "PYTHONPATH=C:\\old");
  EXPECT_EQ(r.product, "Inherited");
}

// The working folder has a blank and non-ASCII letters, and the child reports where it actually
// ran.
TEST_F(Win32ProcessTest, WorkingFolderWithAnyName) {
  const fs::path folder = tmp_ / "données de travail";
  fs::create_directories(folder);
  platform::StartOptions options;
  options.working_folder = folder;
  auto r = run(program_.string(), options);
  EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.cwd), folder)) << r.cwd;

  // A missing working folder fails the start with the system's ERROR_DIRECTORY text.
  options.working_folder = tmp_ / "missing";
  auto failed = platform::start_program(program_.string(), options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), os_text(ERROR_DIRECTORY));
}

// Explorer is handed the classic form of a path whenever that names the same
// file; the extended form (which the shell may mis-read) only where nothing
// else reaches the file.
TEST_F(Win32ProcessTest, TheShellGetsTheClassicFormAsOneArgument) {
  const fs::path own = tmp_ / "own";
  install_test_daemon(own / "explorer.exe");
  platform::ProgramSearch search;
  search.own_folder = own;
  search.system_folders = {};
  // The command lines below begin with kShellProgram, quoted like any program name.
  EXPECT_STREQ(platform::kShellProgram, "explorer");
  const std::string long_tail = std::string(130, 'a') + "\\" + std::string(130, 'b') + ".pdf";
  struct Case {
    std::string target;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {"\\\\?\\C:\\Users\\me\\my report.pdf", "C:\\Users\\me\\my report.pdf"},
      {"\\\\?\\C:\\plain.pdf", "C:\\plain.pdf"},
      {"\\\\?\\D:\\", "D:\\"},
      {"\\\\?\\C:\\Users\\me\\Données\\日本.pdf", "C:\\Users\\me\\Données\\日本.pdf"},
      {"\\\\?\\UNC\\server\\share\\dir\\a.pdf", "\\\\server\\share\\dir\\a.pdf"},
      {"\\\\?\\C:\\" + long_tail.substr(0, 200) + ".pdf",
       "C:\\" + long_tail.substr(0, 200) + ".pdf"},
      // Names the classic rules would change, and lengths past their limit.
      {"\\\\?\\C:\\dir\\name.", "\\\\?\\C:\\dir\\name."},
      {"\\\\?\\C:\\dir \\x.pdf", "\\\\?\\C:\\dir \\x.pdf"},
      {"\\\\?\\C:\\dir\\..\\x.pdf", "\\\\?\\C:\\dir\\..\\x.pdf"},
      {"\\\\?\\C:\\dir\\NUL.txt", "\\\\?\\C:\\dir\\NUL.txt"},
      {"\\\\?\\C:\\dir\\\\x.pdf", "\\\\?\\C:\\dir\\\\x.pdf"},
      {"\\\\?\\C:\\" + long_tail, "\\\\?\\C:\\" + long_tail},
      {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.pdf",
       "\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.pdf"},
      // A classic path is passed on as it is.
      {"C:\\already\\classic.pdf", "C:\\already\\classic.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove(record_);
    ASSERT_TRUE(platform::open_with_shell(c.target, search).ok());
    ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
    auto r = read_record(record_);
    EXPECT_EQ(r.args, std::vector<std::string>{c.argument});
    // The expected line quotes the argument only when it has a blank, as with any other argument.
    const bool blank = c.argument.find(' ') != std::string::npos;
    EXPECT_EQ(r.cmdline, "\"explorer\" " + (blank ? "\"" + c.argument + "\"" : c.argument));
  }

  // With no own folder and an empty PATH, explorer is found nowhere and the error is
  // file-not-found.
  search.own_folder = tmp_ / "none";
  test::ScopedEnv path_env("PATH", "");
  auto missing = platform::open_with_shell("C:\\x.pdf", search);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), os_text(ERROR_FILE_NOT_FOUND));
}

TEST(Win32ProcessPaths, OwnExecutableAndSystemFolders) {
  auto exe = platform::current_executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->filename(), "kavri_tests.exe");
  EXPECT_TRUE(fs::exists(*exe));
  wchar_t system[MAX_PATH];
  wchar_t windows[MAX_PATH];
  // GetSystemDirectoryW gives the system folder that default_system_folders must list first.
  GetSystemDirectoryW(system, MAX_PATH);
  // The shared Windows folder, which a Remote Desktop server may not report
  // as "the Windows folder" of the user.
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // The expected order is system folder, then Windows folder, the order find_program searches them
  // in.
  EXPECT_EQ(platform::default_system_folders(),
            (std::vector<fs::path>{fs::path(system), fs::path(windows)}));
}

}  // namespace
}  // namespace kavri
