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
#include "runtime_manager.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::win32::install_test_daemon;
using test::win32::install_unstartable;
using test::win32::os_text;
using test::win32::read_record;
using test::win32::wait_for;

// The program as the spawning line writes it: in quotes, each backslash and
// quote escaped.
std::string shown(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A host install in a temp folder: the host's executable folder `app`, its
// working folder `work` (so "../scripts" is work\..\scripts), a PATH with
// nothing on it and no system folders, so that only what a test puts there
// can be found.
class Win32RuntimeManagerTest : public ::testing::Test {
 protected:
  Win32RuntimeManagerTest()
      : app_(tmp_ / "app"),
        work_(tmp_ / "host" / "cwd"),
        record_(tmp_ / "record.txt"),
        probes_(tmp_ / "probes.txt"),
        port_(test::free_loopback_port()),
        path_env_("PATH", (tmp_ / "empty-path").string().c_str()),
        record_env_("KAVRI_TEST_RECORD", record_.string().c_str()),
        probes_env_("KAVRI_TEST_PROBES", probes_.string().c_str()),
        mode_env_("KAVRI_TEST_MODE", "serve"),
        exit_env_("KAVRI_TEST_EXIT_CODE", nullptr) {
    fs::create_directories(app_);
    fs::create_directories(work_);
    fs::create_directories(tmp_ / "empty-path");
  }

  RuntimeLayout layout() const {
    RuntimeLayout l;
    l.executable_path = app_ / "kavri.exe";
    l.working_folder = work_;
    l.search.system_folders.clear();
    return l;
  }

  void put_script(const std::string& relative) {
    fs::path p = work_ / relative;
    fs::create_directories(p.parent_path());
    test::write_file(p, "# stand-in daemon script\n");
  }

  std::vector<std::string> probed() const {
    std::vector<std::string> names;
    if (!fs::exists(probes_)) return names;
    for (const auto& line : test::win32::lines_of(test::read_file(probes_)))
      names.push_back(line.substr(0, line.find(' ')));
    return names;
  }

  test::TempDir tmp_;
  fs::path app_, work_, record_, probes_;
  std::uint16_t port_;
  test::ScopedEnv path_env_, record_env_, probes_env_, mode_env_, exit_env_;
};

TEST_F(Win32RuntimeManagerTest, LauncherBesideTheExecutableGetsTwoArgumentsAndNoConsole) {
  install_test_daemon(app_ / "kavri_daemon.exe");
  install_test_daemon(app_ / "python.exe");
  put_script("scripts/desktop_daemon.py");
  test::ScopedEnv exit_code("KAVRI_TEST_EXIT_CODE", "7");
  RuntimeManager manager(port_, layout());

  const std::string launcher = (app_ / "kavri_daemon.exe").string();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Spawning daemon: " + shown(launcher) +
                " with args []\n[RuntimeManager] Daemon spawned successfully.\n");
  ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
  auto r = read_record(record_);
  EXPECT_EQ(r.cmdline, "\"" + launcher + "\" 127.0.0.1 " + std::to_string(port_));
  EXPECT_EQ(r.args, (std::vector<std::string>{"127.0.0.1", std::to_string(port_)}));
  EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.cwd), work_)) << r.cwd;
  EXPECT_TRUE(probed().empty()) << "no interpreter is probed when the launcher is there";

  ASSERT_TRUE(wait_for([&] { return manager.get_status_info().is_ready; }));
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon exited cleanly with status: "
            "ExitStatus(ExitStatus(7))\n");
  EXPECT_FALSE(test::win32::process_alive(r.pid));
}

TEST_F(Win32RuntimeManagerTest, ScriptAndInterpreterWithoutLauncher) {
  const fs::path on_path = tmp_ / "on path";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string program;  // as the spawning line and the child's argv[0] show it
    fs::path file;        // the file that was started
    std::string script;   // the script argument, exactly as written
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
         install_test_daemon(work_ / "python.exe");
         install_test_daemon(on_path / "python.exe");
         SetEnvironmentVariableW(L"PATH", (L".;;\"" + on_path.wstring() + L"\"").c_str());
       },
       "python",
       on_path / "python.exe",
       "scripts/desktop_daemon.py",
       {"python"}},
  };
  const fs::path own_cwd = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    fs::remove_all(work_.parent_path());
    fs::remove_all(on_path);
    fs::remove(record_);
    fs::remove(probes_);
    fs::create_directories(app_);
    fs::create_directories(work_);
    SetEnvironmentVariableW(L"PATH", (tmp_ / "empty-path").c_str());
    c.setup();
    fs::current_path(work_);  // the working folder is never searched
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto started = manager.start_daemon();
    const std::string out = testing::internal::GetCapturedStdout();
    fs::current_path(own_cwd);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(out, "[RuntimeManager] Spawning daemon: \"" + c.program + "\" with args [" +
                       shown(c.script) + "]\n[RuntimeManager] Daemon spawned successfully.\n");
    EXPECT_EQ(probed(), c.probed);

    ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
    auto r = read_record(record_);
    EXPECT_EQ(r.argv0, c.program);
    EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.exe), c.file)) << r.exe;
    EXPECT_EQ(r.args, (std::vector<std::string>{c.script, "127.0.0.1", std::to_string(port_)}));
    ASSERT_TRUE(wait_for([&] { return manager.is_healthy(); }));

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n"
              "[RuntimeManager] Child daemon exited cleanly with status: "
              "ExitStatus(ExitStatus(0))\n");
  }
}

// Machine-wide: it makes c:\Vor_Laxis for a moment, so it runs alone.
TEST_F(Win32RuntimeManagerTest, MachineWideAbsoluteDevelopmentScriptPath) {
  const fs::path dev = "c:\\Vor_Laxis\\scripts\\desktop_daemon.py";
  std::error_code ec;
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
  fs::remove_all("c:\\Vor_Laxis", ec);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(out,
            "[RuntimeManager] Spawning daemon: \"python\" with args "
            "[\"c:\\\\Vor_Laxis\\\\scripts\\\\desktop_daemon.py\"]\n"
            "[RuntimeManager] Daemon spawned successfully.\n");
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  testing::internal::GetCapturedStdout();
}

TEST_F(Win32RuntimeManagerTest, NothingToStartIsAnErrorAndPrintsNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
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
    fs::current_path(work_);
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    auto result = manager.start_daemon();
    fs::current_path(own_cwd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result.ok());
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
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Spawning daemon: " + shown((app_ / "kavri_daemon.exe").string()) +
                  " with args []\n");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Failed to spawn daemon: " + os_text(c.code));

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n");
  }
}

TEST_F(Win32RuntimeManagerTest, StopOutcomes) {
  struct Case {
    const char* name;
    const char* mode;
    const char* exit_code;
    bool wait_until_exited;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"exits on the shutdown request", "serve", "0", false,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(0))"},
      {"ignores the request", "sleep", "0", false,
       "[RuntimeManager] Child daemon did not exit within timeout, killing process."},
      {"had already failed: still 'cleanly'", "exit:3", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(3))"},
      {"had crashed", "exit:3221225477", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: "
       "ExitStatus(ExitStatus(3221225477))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    fs::remove(record_);
    install_test_daemon(app_ / "kavri_daemon.exe");
    test::ScopedEnv mode("KAVRI_TEST_MODE", c.mode);
    test::ScopedEnv code("KAVRI_TEST_EXIT_CODE", c.exit_code);
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(manager.start_daemon().ok());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
    auto r = read_record(record_);
    if (c.wait_until_exited) {
      ASSERT_TRUE(wait_for([&] { return !test::win32::process_alive(r.pid); }));
    } else if (std::string(c.mode) == "serve") {
      ASSERT_TRUE(wait_for([&] { return manager.is_healthy(); }));
    }

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n" + c.last_line + "\n");
    EXPECT_TRUE(wait_for([&] { return !test::win32::process_alive(r.pid); }))
        << "the child must be gone after the stop";

    testing::internal::CaptureStdout();
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n");
  }
}

TEST_F(Win32RuntimeManagerTest, ANewStartLetsGoOfTheStoredChildWithoutEndingIt) {
  install_test_daemon(app_ / "kavri_daemon.exe");
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
  const DWORD first = read_record(record_).pid;
  fs::remove(record_);
  ASSERT_TRUE(manager.start_daemon().ok());
  ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
  const DWORD second = read_record(record_).pid;
  manager.stop_daemon();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("did not exit within timeout, killing process."), std::string::npos) << out;
  EXPECT_TRUE(wait_for([&] { return !test::win32::process_alive(second); }));
  EXPECT_TRUE(test::win32::process_alive(first)) << "the released child keeps running";
  test::win32::kill_process(first);
}

}  // namespace
}  // namespace kavri
