// The launcher kavri_daemon.exe run as a real Windows program: copied into
// temp layouts with the stand-in daemon as runtime\python.exe,
// .venv\Scripts\python.exe, ..\.venv\Scripts\python.exe or a python.exe
// beside it, its standard error kept, its exit code always 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health_exchange.h"
#include "launcher_fixture.h"
#include "peers/loopback_peer.h"
#include "platform/process.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::install_test_daemon;
using test::install_unstartable;
using test::read_record;
using test::wait_for;
using test::win32::os_text;
using test::win32::ProgramRun;

using test::kExited3;

// The shared install layout, under the name of the Windows suite.
class Win32LauncherTest : public test::LauncherTest {};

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

}  // namespace
}  // namespace kavri
