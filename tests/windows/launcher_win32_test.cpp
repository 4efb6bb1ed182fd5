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

// Machine-wide: it makes C:\\Vor_Laxis for a moment, so it runs alone. Any
// user may make a folder at the root of C:, so a script there is run only
// while nobody but an administrator or this user can change it.
TEST_F(Win32LauncherTest, MachineWideDevelopmentScriptOnlyWhereNoOtherUserCanChangeIt) {
  const fs::path root = "C:\\Vor_Laxis";
  const fs::path dev = root / "scripts" / "desktop_daemon.py";
  std::error_code ec;
  if (fs::exists(root, ec)) GTEST_SKIP() << root << " exists on this machine; it is not ours";
  put_file(dev);
  install_test_daemon(bin_ / "runtime" / "python.exe");

  // Made by this user, changeable by no one else: run, with the folder
  // above the script as working folder.
  EXPECT_EQ(run({"127.0.0.1", port_text()}), test::kExited3);
  ASSERT_TRUE(fs::exists(record_));
  EXPECT_EQ(read_record(record_).args,
            (std::vector<std::string>{dev.string(), "127.0.0.1", port_text()}));
  fs::remove(record_);

  struct Case {
    const char* name;
    fs::path opened;  // the entry everyone is let change
  };
  for (const auto& c : std::vector<Case>{
           {"the script", dev}, {"its folder", dev.parent_path()}, {"the folder above", root}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root, ec);
    put_file(dev);
    ASSERT_TRUE(test::win32::let_everyone_change(c.opened));
    const std::string out = run({"127.0.0.1", port_text()});
    const std::string looked =
        "[KavriDaemon] Error: desktop_daemon.py script not found.\n"
        "[KavriDaemon] Looked for it at " +
        (bin_ / "scripts" / "desktop_daemon.py").string() + ", " +
        (bin_ / "desktop_daemon.py").string() + " and " +
        (bin_ / ".." / "scripts" / "desktop_daemon.py").string() + "; " + dev.string() +
        " is not run, as another user could have put it there: ";
    EXPECT_EQ(out.substr(0, looked.size()), looked) << out;
    EXPECT_NE(out.find(" may change " + c.opened.string() + "\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(record_)) << "nothing was started";
  }
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kavri
