// The launcher kavri_daemon.exe run as a real Windows program: copied into
// temp layouts with the stand-in daemon as runtime\python.exe,
// .venv\Scripts\python.exe, ..\.venv\Scripts\python.exe or a python.exe
// beside it, its standard error kept, its exit code always 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health_exchange.h"
#include "peers/loopback_peer.h"
#include "platform/process.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::win32::install_test_daemon;
using test::win32::install_unstartable;
using test::win32::os_text;
using test::win32::ProgramRun;
using test::win32::read_record;
using test::win32::wait_for;

const std::string kExited3 =
    "[KavriDaemon] Daemon exited unexpectedly: ExitStatus(ExitStatus(3))\n";

// An install laid out in a temp folder: the launcher copied to root\bin,
// stand-ins placed by each test, and nothing on PATH.
class Win32LauncherTest : public ::testing::Test {
 protected:
  Win32LauncherTest()
      : root_(tmp_ / "root"),
        bin_(root_ / "bin"),
        record_(tmp_ / "record.txt"),
        probes_(tmp_ / "probes.txt"),
        stderr_(tmp_ / "stderr.txt"),
        port_(test::free_loopback_port()),
        path_env_("PATH", (tmp_ / "empty-path").string().c_str()),
        record_env_("KAVRI_TEST_RECORD", record_.string().c_str()),
        probes_env_("KAVRI_TEST_PROBES", probes_.string().c_str()),
        mode_env_("KAVRI_TEST_MODE", "exit:3"),
        pythonpath_env_("PYTHONPATH", "C:\\inherited\\python\\path"),
        product_env_("KAVRI_PRODUCT_NAME", "Inherited") {
    fs::create_directories(bin_);
    fs::create_directories(tmp_ / "empty-path");
    fs::copy_file(test::win32::kLauncher, bin_ / "kavri_daemon.exe");
  }

  void put_file(const fs::path& where) {
    fs::create_directories(where.parent_path());
    test::write_file(where, "# stand-in daemon script\n");
  }

  // Runs the launcher to its end and returns its standard error.
  std::string run(const std::vector<std::string>& args, milliseconds limit = milliseconds(20000)) {
    ProgramRun launcher(bin_ / "kavri_daemon.exe", args, stderr_);
    EXPECT_TRUE(launcher.started());
    EXPECT_EQ(launcher.finish(limit), std::optional<DWORD>(0))
        << "the launcher always exits with 0 (and in time)";
    return test::read_file(stderr_);
  }

  std::string port_text() const { return std::to_string(port_); }

  test::TempDir tmp_;
  fs::path root_, bin_, record_, probes_, stderr_;
  std::uint16_t port_;
  test::ScopedEnv path_env_, record_env_, probes_env_, mode_env_, pythonpath_env_, product_env_;
};

TEST_F(Win32LauncherTest, InterpreterCandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> stand_ins;    // relative to bin
    std::vector<std::string> unstartable;  // relative to bin
    std::string interpreter;               // argv[0] the daemon sees; empty: no start
    std::vector<std::string> probed;
  };
  const std::string b = bin_.string();
  const std::vector<Case> cases = {
      {"runtime\\python.exe first",
       {"runtime\\python.exe", ".venv\\Scripts\\python.exe", "..\\.venv\\Scripts\\python.exe",
        "python.exe"},
       {},
       b + "\\runtime\\python.exe",
       {}},
      {"then .venv\\Scripts",
       {".venv\\Scripts\\python.exe", "..\\.venv\\Scripts\\python.exe", "python.exe"},
       {},
       b + "\\.venv\\Scripts\\python.exe",
       {}},
      {"then ..\\.venv\\Scripts, the path kept as joined",
       {"..\\.venv\\Scripts\\python.exe", "python.exe"},
       {},
       b + "\\..\\.venv\\Scripts\\python.exe",
       {}},
      {"an unstartable runtime\\python.exe still wins: it exists",
       {"python.exe"},
       {"runtime\\python.exe"},
       "",
       {}},
      {"then the bare name python, found as python.exe beside the launcher",
       {"python.exe", "py.exe"},
       {},
       "python",
       {"python"}},
      {"python.exe cannot start: py", {"py.exe", "python3.exe"}, {"python.exe"}, "py", {"py"}},
      {"python.exe and py.exe cannot start: python3",
       {"python3.exe"},
       {"python.exe", "py.exe"},
       "python3",
       {"python3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / ".venv");
    for (const char* d : {"runtime", ".venv", "scripts"}) fs::remove_all(bin_ / d);
    for (const char* f : {"python.exe", "py.exe", "python3.exe"}) fs::remove(bin_ / f);
    fs::remove(record_);
    fs::remove(probes_);
    for (const auto& s : c.stand_ins) install_test_daemon(bin_ / s);
    for (const auto& s : c.unstartable) install_unstartable(bin_ / s);
    put_file(bin_ / "scripts" / "desktop_daemon.py");

    const std::string err = run({"127.0.0.1", port_text()});
    if (c.interpreter.empty()) {
      EXPECT_EQ(err, "[KavriDaemon] Failed to spawn child process: " +
                         os_text(ERROR_BAD_EXE_FORMAT) + "\n");
      EXPECT_FALSE(fs::exists(record_));
      continue;
    }
    EXPECT_EQ(err, kExited3);
    ASSERT_TRUE(fs::exists(record_));
    auto r = read_record(record_);
    EXPECT_EQ(r.argv0, c.interpreter);
    EXPECT_EQ(r.args, (std::vector<std::string>{(bin_ / "scripts" / "desktop_daemon.py").string(),
                                                "127.0.0.1", port_text()}));
    std::vector<std::string> probed;
    if (fs::exists(probes_))
      for (const auto& line : test::win32::lines_of(test::read_file(probes_)))
        probed.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(probed, c.probed);
  }
}

TEST_F(Win32LauncherTest, ScriptPlacesAndTheGrandparentRule) {
  struct Case {
    const char* name;
    std::vector<fs::path> scripts;
    fs::path script;    // the path the daemon is given
    fs::path folder;    // PYTHONPATH, exactly
    fs::path real_cwd;  // the working folder, as the daemon sees it
  };
  const std::vector<Case> cases = {
      {"scripts\\ beside the launcher",
       {bin_ / "scripts" / "desktop_daemon.py"},
       bin_ / "scripts" / "desktop_daemon.py",
       bin_,
       bin_},
      {"directly beside the launcher",
       {bin_ / "desktop_daemon.py"},
       bin_ / "desktop_daemon.py",
       root_,
       root_},
      {"..\\scripts",
       {root_ / "scripts" / "desktop_daemon.py"},
       bin_ / ".." / "scripts" / "desktop_daemon.py",
       bin_ / "..",
       root_},
      {"scripts\\ wins over the others",
       {bin_ / "scripts" / "desktop_daemon.py", bin_ / "desktop_daemon.py",
        root_ / "scripts" / "desktop_daemon.py"},
       bin_ / "scripts" / "desktop_daemon.py",
       bin_,
       bin_},
  };
  install_test_daemon(bin_ / "runtime" / "python.exe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin_ / "scripts");
    fs::remove_all(root_ / "scripts");
    fs::remove(bin_ / "desktop_daemon.py");
    fs::remove(record_);
    for (const auto& s : c.scripts) put_file(s);

    EXPECT_EQ(run({"0.0.0.0", port_text(), "ignored", "also ignored"}), kExited3);
    ASSERT_TRUE(fs::exists(record_));
    auto r = read_record(record_);
    EXPECT_EQ(r.args, (std::vector<std::string>{c.script.string(), "0.0.0.0", port_text()}));
    EXPECT_EQ(r.pythonpath, "PYTHONPATH=" + c.folder.string());
    EXPECT_EQ(r.pythonpath_count, 1);
    EXPECT_TRUE(test::win32::same_file(platform::path_from_utf8(r.cwd), c.real_cwd)) << r.cwd;
    EXPECT_EQ(r.product, "Kavri");
  }
}

TEST_F(Win32LauncherTest, ResolveErrors) {
  // No script anywhere (root\.. is the temp folder, which has no scripts\).
  install_test_daemon(bin_ / "runtime" / "python.exe");
  EXPECT_EQ(run({"127.0.0.1", port_text()}),
            "[KavriDaemon] Error: desktop_daemon.py script not found.\n");
  EXPECT_FALSE(fs::exists(record_));

  // No interpreter anywhere, and no script either: the interpreter is
  // reported first.
  fs::remove_all(bin_ / "runtime");
  for (const char* name : {"python", "py", "python3"}) {
    platform::ProgramSearch search;
    search.own_folder = bin_;
    if (platform::find_program(name, search)) {
      GTEST_SKIP() << "this system has " << name
                   << ".exe in its system folders, so the launcher always finds an interpreter";
    }
  }
  EXPECT_EQ(run({"127.0.0.1", port_text()}),
            "[KavriDaemon] Error: Python runtime executable not found.\n");
}

TEST_F(Win32LauncherTest, AHealthyDaemonMeansASilentExit) {
  test::LoopbackPeer peer(test::reply_with({test::kHealthyReply}));
  install_test_daemon(bin_ / "runtime" / "python.exe");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  EXPECT_EQ(run({"127.0.0.1", std::to_string(peer.port())}), "");
  EXPECT_FALSE(fs::exists(record_)) << "nothing may be started";
  EXPECT_EQ(peer.received(), health_request(peer.port()));

  // Healthy for the host, not for the launcher: it starts its own daemon.
  test::LoopbackPeer status_only(
      test::reply_with({"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"BUSY\"}"}));
  EXPECT_EQ(run({"127.0.0.1", std::to_string(status_only.port())}), kExited3);
  EXPECT_TRUE(fs::exists(record_));
}

// Machine-wide: without a usable port argument the port is 8765, which this
// test then needs free of any daemon, so it runs alone.
TEST_F(Win32LauncherTest, MachineWideDefaultsWhenArgumentsAreMissingOrUnreadable) {
  if (probe_health(8765, kLauncherHealthProbe))
    GTEST_SKIP() << "a daemon already answers on port 8765";
  install_test_daemon(bin_ / "runtime" / "python.exe");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  const std::string script = (bin_ / "scripts" / "desktop_daemon.py").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> daemon_args;
  };
  const std::vector<Case> cases = {
      {{}, {script, "127.0.0.1", "8765"}},
      {{"my-host"}, {script, "my-host", "8765"}},
      {{"", "abc"}, {script, "", "8765"}},
      {{"127.0.0.1", "-1"}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", "65536"}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", " 1"}, {script, "127.0.0.1", "8765"}},
      {{"127.0.0.1", "+08765"}, {script, "127.0.0.1", "8765"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(record_);
    EXPECT_EQ(run(c.args), kExited3);
    ASSERT_TRUE(fs::exists(record_));
    EXPECT_EQ(read_record(record_).args, c.daemon_args);
  }
}

TEST_F(Win32LauncherTest, WaitsForTheDaemonAndEndsWithIt) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "serve");
  install_test_daemon(bin_ / "runtime" / "python.exe");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  ProgramRun launcher(bin_ / "kavri_daemon.exe", {"127.0.0.1", port_text()}, stderr_);
  ASSERT_TRUE(launcher.started());
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(20)));
  // Past its first poll it has seen the daemon healthy and waits for it.
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_TRUE(launcher.running());

  send_shutdown_request(port_);
  EXPECT_EQ(launcher.finish(milliseconds(10000)), std::optional<DWORD>(0));
  EXPECT_EQ(test::read_file(stderr_), "");
  EXPECT_FALSE(probe_health(port_, kHostHealthProbe));
}

TEST_F(Win32LauncherTest, EndingTheLauncherLeavesTheDaemonRunning) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "serve");
  install_test_daemon(bin_ / "runtime" / "python.exe");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  ProgramRun launcher(bin_ / "kavri_daemon.exe", {"127.0.0.1", port_text()}, stderr_);
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(20)));
  const DWORD daemon = read_record(record_).pid;

  // No job object ties the daemon to the launcher.
  launcher.terminate();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(test::win32::process_alive(daemon));
  EXPECT_TRUE(probe_health(port_, kLauncherHealthProbe));

  send_shutdown_request(port_);
  EXPECT_TRUE(wait_for([&] { return !test::win32::process_alive(daemon); }));
}

// The one run of the full watch: 80 polls of 500 ms, about 40 seconds.
TEST_F(Win32LauncherTest, NoHealthyAnswerWithinTheWatchLeavesTheDaemonRunning) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  install_test_daemon(bin_ / "runtime" / "python.exe");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"127.0.0.1", port_text()}, milliseconds(90000)),
            "[KavriDaemon] Timeout waiting for daemon health check.\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(40));
  const DWORD pid = read_record(record_).pid;
  EXPECT_TRUE(test::win32::process_alive(pid)) << "the daemon is left running";
  test::win32::kill_process(pid);
}

}  // namespace
}  // namespace kavri
