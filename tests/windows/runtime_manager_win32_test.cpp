// The runtime supervisor on Windows against real child processes: the
// stand-in daemon copied to kavri_daemon.exe beside the host's executable,
// or to python.exe, py.exe and python3.exe where the bare-name search looks;
// the spawning line with its escaped backslashes; exit statuses; and start
// errors in Windows' own words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "health_exchange.h"
#include "peers/loopback_peer.h"
#include "runtime_fixture.h"
#include "runtime_manager.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::install_test_daemon;
using test::install_unstartable;
using test::read_record;
using test::wait_for;
using test::win32::os_text;

// The program as the spawning line writes it: in quotes, each backslash and
// quote escaped.
std::string shown(const std::string& text) {
  // Example: C:\app\kavri_daemon.exe becomes "C:\\app\\kavri_daemon.exe", quotes included. Forward
  // slashes pass through unchanged.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The shared host install, under the name of the Windows suite.
class Win32RuntimeManagerTest : public test::RuntimeManagerTest {};

// Both the launcher and python.exe with a script are present, so this checks that the launcher is
// chosen over the interpreter.
TEST_F(Win32RuntimeManagerTest, LauncherBesideTheExecutableGetsTwoArgumentsAndNoConsole) {
  install_test_daemon(app_ / "kavri_daemon.exe");
  install_test_daemon(app_ / "python.exe");
  put_script("scripts/desktop_daemon.py");
  // The test daemon takes its exit code from this variable, and the stop message below expects 7.
  test::ScopedEnv exit_code("KAVRI_TEST_EXIT_CODE", "7");
  RuntimeManager manager(port_, layout());

  const std::string launcher = (app_ / "kavri_daemon.exe").string();
  // The capture covers only start_daemon, so it holds exactly the spawn line and the success line.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  // The printed program path has each backslash doubled. The args list is empty: the host and port
  // are passed to the child but are not shown.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Spawning daemon: " + shown(launcher) +
                " with args []\n[RuntimeManager] Daemon spawned successfully.\n");
  ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
  auto r = read_record(record_);
  // Unlike the printed form above, the real command line quotes the path without doubling
  // backslashes and then adds the host and port.
  EXPECT_EQ(r.cmdline, "\"" + launcher + "\" 127.0.0.1 " + std::to_string(port_));
  EXPECT_EQ(r.args, (std::vector<std::string>{"127.0.0.1", std::to_string(port_)}));
  // same_file compares the folders themselves, so another spelling of work_ still matches.
  EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.cwd), work_)) << r.cwd;
  EXPECT_TRUE(probed().empty()) << "no interpreter is probed when the launcher is there";

  // Stopping only once the daemon reports ready means the stop shuts down a child that is running.
  ASSERT_TRUE(wait_for([&] { return manager.get_status_info().is_ready; }));
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon exited cleanly with status: "
            "ExitStatus(ExitStatus(7))\n");
  // Once stop_daemon returns, the recorded process id must no longer name a live process.
  EXPECT_FALSE(test::win32::process_alive(r.pid));
}

TEST_F(Win32RuntimeManagerTest, ScriptAndInterpreterWithoutLauncher) {
  // This folder name contains a blank, to check that a quoted PATH entry with a space in it is
  // used.
  const fs::path on_path = tmp_ / "on path";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string program;  // as the spawning line and the child's argv[0] show it
    fs::path file;        // the file that was started
    std::string script;   // the script argument, exactly as written
    // In every case only the name that started appears, so an unstartable python.exe or py.exe
    // leaves no entry.
    std::vector<std::string> probed;
  };
  const std::vector<Case> cases = {
      {"python.exe beside the executable",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_test_daemon(app_ / "python.exe");
       },
       "python",
       app_ / "python.exe",
       "scripts/desktop_daemon.py",
       {"python"}},
      {"script only in ../scripts",
       [&] {
         // Only the ../scripts location holds the script, so that location is used, and the
         // argument keeps the ../ form as written.
         put_script("../scripts/desktop_daemon.py");
         install_test_daemon(app_ / "python.exe");
       },
       "python",
       app_ / "python.exe",
       "../scripts/desktop_daemon.py",
       {"python"}},
      {"python.exe is no program: py",
       [&] {
         put_script("scripts/desktop_daemon.py");
         // The unstartable python.exe makes the search fall through to py.exe even though
         // python3.exe is also present, which shows the order python, py, python3.
         install_unstartable(app_ / "python.exe");
         install_test_daemon(app_ / "py.exe");
         install_test_daemon(app_ / "python3.exe");
       },
       "py",
       app_ / "py.exe",
       "scripts/desktop_daemon.py",
       {"py"}},
      {"python.exe and py.exe are no programs: python3",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_unstartable(app_ / "python.exe");
         install_unstartable(app_ / "py.exe");
         install_test_daemon(app_ / "python3.exe");
       },
       "python3",
       app_ / "python3.exe",
       "scripts/desktop_daemon.py",
       {"python3"}},
      {"an interpreter on PATH, past a relative entry",
       [&] {
         put_script("scripts/desktop_daemon.py");
         // The python.exe in work_, the current folder during the start, would be taken if the
         // leading . of PATH were searched. The empty entry is passed over, and python.exe is
         // found in the quoted folder that contains a blank.
         install_test_daemon(work_ / "python.exe");
         install_test_daemon(on_path / "python.exe");
         SetEnvironmentVariableW(L"PATH", (L".;;\"" + on_path.wstring() + L"\"").c_str());
       },
       "python",
       on_path / "python.exe",
       "scripts/desktop_daemon.py",
       {"python"}},
  };
  // Windows lets go of an ended child's working folder and image file a
  // moment after the child has ended, so a folder is cleared once it can be.
  const auto clear = [](const fs::path& folder) {
    std::error_code ec;
    EXPECT_TRUE(wait_for([&] {
      fs::remove_all(folder, ec);
      return !ec;
    })) << folder
        << ": " << ec.message();
  };
  const fs::path own_cwd = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty folders, so nothing installed by an earlier case can be found.
    clear(app_);
    clear(work_.parent_path());
    clear(on_path);
    // The record and probe files are removed so that the checks below read only this case's child.
    fs::remove(record_);
    fs::remove(probes_);
    fs::create_directories(app_);
    fs::create_directories(work_);
    // PATH points at a folder under tmp_ before setup runs. Only the case that sets PATH itself
    // can therefore find an interpreter through it.
    SetEnvironmentVariableW(L"PATH", (tmp_ / "empty-path").c_str());
    c.setup();
    fs::current_path(work_);  // the working folder is never searched
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto started = manager.start_daemon();
    const std::string out = testing::internal::GetCapturedStdout();
    // The old working folder is restored before any ASSERT, because a failing ASSERT returns from
    // the test and would leave it changed.
    fs::current_path(own_cwd);
    ASSERT_TRUE(started.ok()) << started.error();
    // The bare interpreter name is quoted without escaping, while the script argument goes through
    // shown and keeps its forward slashes.
    EXPECT_EQ(out, "[RuntimeManager] Spawning daemon: \"" + c.program + "\" with args [" +
                       shown(c.script) + "]\n[RuntimeManager] Daemon spawned successfully.\n");
    EXPECT_EQ(probed(), c.probed);

    ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
    auto r = read_record(record_);
    // argv[0] keeps the bare name, while the recorded exe is the full path the name was resolved
    // to.
    EXPECT_EQ(r.argv0, c.program);
    EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.exe), c.file)) << r.exe;
    EXPECT_EQ(r.args, (std::vector<std::string>{c.script, "127.0.0.1", std::to_string(port_)}));
    ASSERT_TRUE(wait_for([&] { return manager.is_healthy(); }));

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    // Without KAVRI_TEST_EXIT_CODE set, the child exits with 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n"
              "[RuntimeManager] Child daemon exited cleanly with status: "
              "ExitStatus(ExitStatus(0))\n");
  }
}

// Machine-wide: it makes c:\Vor_Laxis for a moment, so it runs alone.
TEST_F(Win32RuntimeManagerTest, MachineWideAbsoluteDevelopmentScriptPath) {
  // No put_script call is made, so this path is the only script present. The expected args below
  // show that it is the one used.
  const fs::path dev = "c:\\Vor_Laxis\\scripts\\desktop_daemon.py";
  std::error_code ec;
  // An existing folder is left alone and the test is skipped, because the test removes
  // c:\Vor_Laxis afterwards.
  if (fs::exists(dev, ec)) GTEST_SKIP() << dev << " exists on this machine; it is not ours";
  if (!fs::create_directories(dev.parent_path(), ec) || ec) {
    GTEST_SKIP() << "cannot create " << dev.parent_path() << " here";
  }
  test::write_file(dev, "# stand-in\n");
  install_test_daemon(app_ / "python.exe");
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  auto started = manager.start_daemon();
  const std::string out = testing::internal::GetCapturedStdout();
  // Cleanup comes before the ASSERT so the folder is removed even when the start failed.
  fs::remove_all("c:\\Vor_Laxis", ec);
  ASSERT_TRUE(started.ok()) << started.error();
  // The printed argument doubles each backslash of the path, as shown() does.
  EXPECT_EQ(out,
            "[RuntimeManager] Spawning daemon: \"python\" with args "
            "[\"c:\\\\Vor_Laxis\\\\scripts\\\\desktop_daemon.py\"]\n"
            "[RuntimeManager] Daemon spawned successfully.\n");
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  // The stop output is captured and discarded so it stays out of the test log; its content is not
  // checked.
  testing::internal::GetCapturedStdout();
}

// Machine-wide, like the one above: a development script that another user
// could have put there is not run, and the error says where the host looked.
TEST_F(Win32RuntimeManagerTest, MachineWideDevelopmentScriptThatOthersCanChangeIsNotRun) {
  const fs::path root = "c:\\Vor_Laxis";
  const fs::path dev = root / "scripts" / "desktop_daemon.py";
  std::error_code ec;
  // Here the whole root must be absent, since the test both creates and removes it.
  if (fs::exists(root, ec)) GTEST_SKIP() << root << " exists on this machine; it is not ours";
  fs::create_directories(dev.parent_path(), ec);
  test::write_file(dev, "# stand-in\n");
  install_test_daemon(app_ / "python.exe");
  // Giving everyone change rights on the scripts folder is what makes the script count as
  // changeable by another user. Whether that worked is asserted only after cleanup.
  const bool opened = test::win32::let_everyone_change(dev.parent_path());
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  auto started = manager.start_daemon();
  const std::string out = testing::internal::GetCapturedStdout();
  // The folder is removed before any ASSERT, for the same reason as in the test above.
  fs::remove_all(root, ec);
  ASSERT_TRUE(opened);
  ASSERT_FALSE(started.ok());
  // Only the fixed prefix is compared exactly. The rest names, in the system's own account
  // wording, who may change the folder, so only its closing part is searched for.
  const std::string expected =
      "Failed to resolve Python interpreter or Kavri daemon executable (looked for "
      "scripts/desktop_daemon.py and ../scripts/desktop_daemon.py in the current folder; "
      "c:\\Vor_Laxis\\scripts\\desktop_daemon.py is not run, as another user could have put it "
      "there: ";
  EXPECT_EQ(started.error().substr(0, expected.size()), expected) << started.error();
  EXPECT_NE(started.error().find(" may change c:\\Vor_Laxis\\scripts)"), std::string::npos)
      << started.error();
  // The refusal comes before any spawn, so not even the spawn line is printed.
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(record_)) << "nothing was started";
}

TEST_F(Win32RuntimeManagerTest, NothingToStartIsAnErrorAndPrintsNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  // Each case leaves nothing startable: a launcher or interpreter without .exe is not picked,
  // every interpreter beside the executable is unstartable, or python.exe sits only in the working
  // folder.
  const std::vector<Case> cases = {
      {"no launcher and no script", [&] { install_test_daemon(app_ / "python.exe"); }},
      {"a launcher without .exe is not the launcher",
       [&] { install_test_daemon(app_ / "kavri_daemon"); }},
      {"script, but no interpreter that starts",
       [&] {
         put_script("scripts/desktop_daemon.py");
         put_script("../scripts/desktop_daemon.py");
         install_unstartable(app_ / "python.exe");
         install_unstartable(app_ / "py.exe");
         install_unstartable(app_ / "python3.exe");
       }},
      {"an interpreter only in the working folder",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_test_daemon(work_ / "python.exe");
       }},
      {"a bare name without .exe is not found",
       [&] {
         put_script("scripts/desktop_daemon.py");
         install_test_daemon(app_ / "python");
       }},
  };
  const fs::path own_cwd = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    fs::remove_all(work_.parent_path());
    fs::create_directories(app_);
    fs::create_directories(work_);
    c.setup();
    // The working folder is made current so the case with python.exe there shows that this folder
    // is not searched.
    fs::current_path(work_);
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto result = manager.start_daemon();
    fs::current_path(own_cwd);
    // A failed resolution prints nothing, not even the spawn line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result.ok());
    // This is the bare message, without the explanation added when a development script is
    // refused.
    EXPECT_EQ(result.error(), "Failed to resolve Python interpreter or Kavri daemon executable");
    EXPECT_FALSE(fs::exists(record_));
  }
}

TEST_F(Win32RuntimeManagerTest, SpawnFailureIsReportedInTheSystemsWords) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    DWORD code;
  };
  // Each case pairs a broken launcher with the Windows error code the start is expected to fail
  // with.
  const std::vector<Case> cases = {
      {"launcher is no program", [&] { install_unstartable(app_ / "kavri_daemon.exe"); },
       ERROR_BAD_EXE_FORMAT},
      {"launcher is a folder", [&] { fs::create_directories(app_ / "kavri_daemon.exe"); },
       ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    fs::create_directories(app_);
    c.setup();
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto result = manager.start_daemon();
    // The spawn line is printed before the attempt, but the success line is not, because the spawn
    // failed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Spawning daemon: " + shown((app_ / "kavri_daemon.exe").string()) +
                  " with args []\n");
    ASSERT_FALSE(result.ok());
    // os_text gives the system's message for the code, and the error must carry it after its
    // prefix.
    EXPECT_EQ(result.error(), "Failed to spawn daemon: " + os_text(c.code));

    testing::internal::CaptureStdout();
    // Stopping after a failed start prints only the first stop line, with no child exit status.
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n");
  }
}

}  // namespace
}  // namespace kavri
