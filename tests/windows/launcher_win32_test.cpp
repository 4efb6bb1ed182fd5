// The launcher kavri_daemon.exe where Windows differs from Linux: ending it
// from outside (no job object ties its daemon to it). The rest of its
// behaviour is the shared launcher suite's (launcher_layout_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health_exchange.h"
#include "launcher_fixture.h"
#include "peers/loopback_peer.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::install_test_daemon;
using test::read_record;
using test::wait_for;
using test::win32::ProgramRun;

// The shared install layout, under the name of the Windows suite.
class Win32LauncherTest : public test::LauncherTest {};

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
