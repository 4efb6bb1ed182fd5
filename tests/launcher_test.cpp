// The launcher kavri_daemon run as a real program: copied into temp layouts
// with stand-in interpreters that write down how they were started, and once
// against the real daemon.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bin/port_argument.h"
#include "health_exchange.h"
#include "launcher_fixture.h"
#include "peers/loopback_peer.h"
#include "runtime_manager.h"
#include "stand_in_daemon.h"
#include "stand_in_fixture.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::install_test_daemon;
using test::kLauncher;
using test::LauncherTest;
using test::read_record;
using test::Record;
using test::wait_for;

const fs::path kRealScript = fs::path(KAVRI_SOURCE_DIR) / "scripts" / "desktop_daemon.py";

TEST(LauncherPortArgumentTest, StrictDecimalReading) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Case> cases = {
      {"8765", 8765},   {"+8765", 8765},  {"08765", 8765}, {"0", 0},
      {"65535", 65535}, {"000001", 1},    {"-1", {}},      {"65536", {}},
      {"abc", {}},      {"", {}},         {" 1", {}},      {"1 ", {}},
      {"+", {}},        {"++1", {}},      {"+-1", {}},     {"99999999999999999999", {}},
      {"12a", {}},      {"\xD9\xA1", {}},  // Arabic-Indic one
  };
  for (const auto& c : cases) EXPECT_EQ(read_port_argument(c.text), c.port) << "'" << c.text << "'";
}

TEST_F(LauncherTest, AnInterpreterThatCannotBeExecutedIsASpawnError) {
  put_file(bin_ / "runtime" / "python");  // a file without the right to run it
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  EXPECT_EQ(run({"127.0.0.1", port_text()}),
            "[KavriDaemon] Failed to spawn child process: Permission denied (os error 13)\n");
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(LauncherTest, EndingTheLauncherLeavesTheDaemonRunning) {
  test::ScopedEnv mode("KAVRI_TEST_MODE", "serve");
  install_test_daemon(bin_ / "runtime" / "python");
  put_file(bin_ / "scripts" / "desktop_daemon.py");
  auto launcher = test::ProgramRun::start(launcher_, {"127.0.0.1", port_text()}, stderr_);
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(10)));
  pid_t daemon = read_record(record_).pid;

  // Signal the launcher's whole process group, as a terminal would.
  ::kill(-launcher.pid, SIGKILL);
  launcher.finish(milliseconds(5000));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(test::process_alive(daemon));
  EXPECT_TRUE(probe_health(port_, kLauncherHealthProbe));

  send_shutdown_request(port_);
  EXPECT_TRUE(wait_for([&] { return !test::process_alive(daemon); }, seconds(5)));
}

// The launcher with the real daemon script: it starts it, the daemon
// answers, and the shutdown request ends both.
class RealDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::copy_file(kLauncher, bin_ / "kavri_daemon");
    fs::create_directory_symlink(kRealScript.parent_path(), bin_ / "scripts");
  }

  test::TempDir tmp_;
  fs::path bin_ = tmp_ / "bin";
  std::uint16_t port_ = test::free_loopback_port();
  test::ScopedEnv data_env_{"KAVRI_DAEMON_DATA_DIR", (tmp_ / "data").c_str()};
};

TEST_F(RealDaemonTest, LauncherStartsItAndShutdownEndsBoth) {
  auto launcher = test::ProgramRun::start(bin_ / "kavri_daemon",
                                          {"127.0.0.1", std::to_string(port_)}, tmp_ / "err.txt");
  ASSERT_TRUE(wait_for([&] { return probe_health(port_, kLauncherHealthProbe); }, seconds(30)))
      << test::read_file(tmp_ / "err.txt");
  // Past its next poll the launcher has seen the daemon healthy too.
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_TRUE(launcher.running());

  send_shutdown_request(port_);
  EXPECT_EQ(launcher.finish(milliseconds(15000)), std::optional<int>(0));
  EXPECT_FALSE(probe_health(port_, kHostHealthProbe));
}

TEST_F(RealDaemonTest, SupervisorStartsTheRealLauncherAndStopsBoth) {
  RuntimeLayout layout;
  layout.executable_path = bin_ / "kavri";
  layout.working_folder = tmp_.path();
  RuntimeManager manager(port_, layout);
  testing::internal::CaptureStdout();
  auto started = manager.start_daemon();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(out, "[RuntimeManager] Spawning daemon: \"" + (bin_ / "kavri_daemon").string() +
                     "\" with args []\n[RuntimeManager] Daemon spawned successfully.\n");
  ASSERT_TRUE(wait_for([&] { return manager.get_status_info().is_ready; }, seconds(30)));
  // Let the launcher's own next poll see it healthy, so that it is waiting
  // for the daemon (and not still watching) when the daemon ends.
  std::this_thread::sleep_for(milliseconds(1200));

  // The daemon exits on the request; the launcher, waiting for it, follows
  // within the checks.
  testing::internal::CaptureStdout();
  manager.stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon exited cleanly with status: "
            "ExitStatus(ExitStatus(0))\n");
  EXPECT_FALSE(manager.is_healthy());
}

}  // namespace
}  // namespace kavri
