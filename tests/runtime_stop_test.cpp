// The supervisor stopping the daemon it started, on either system: a child
// that leaves on the shutdown request, one that ignores it and is killed,
// one that had already ended, a launcher still watching its daemon, a new
// start that lets go of the old child without ending it, and the restart
// command's ways to fail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "health_exchange.h"
#include "peers/loopback_peer.h"
#include "runtime_fixture.h"
#include "runtime_manager.h"
#include "stand_in_daemon.h"
#include "stand_in_fixture.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::daemon_alive;
using test::install_test_daemon;
using test::ProcessId;
using test::read_record;
using test::Record;
using test::RuntimeManagerTest;
using test::wait_for;

// How much later than planned a pause of the stop may end when the machine
// is loaded (seen: 0.1 s under Wine with every core busy). Less than the
// checks' own 2 seconds, so a stop that waited twice as long still fails.
constexpr milliseconds kBusyMachineSlack(1000);

TEST_F(RuntimeManagerTest, StopOutcomes) {
  struct Case {
    const char* name;
    const char* mode;
    const char* exit_code;
    bool wait_until_exited;  // let the child end before the stop begins
    std::string last_line;
    // How long the stop takes: the 500 ms pause, then checks 100 ms apart,
    // ten at most (about 2 seconds in all).
    milliseconds shortest, longest;
  };
  const std::vector<Case> cases = {
      {"exits on the shutdown request", "serve", "0", false,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(0))",
       milliseconds(500), milliseconds(1500)},
      {"ignores the request", "sleep", "0", false,
       "[RuntimeManager] Child daemon did not exit within timeout, killing process.",
       milliseconds(1500), milliseconds(2500)},
#ifdef _WIN32
      // An exit status past 255 is whole on Windows (here an access violation).
      {"had crashed", "exit:3221225477", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: "
       "ExitStatus(ExitStatus(3221225477))",
       milliseconds(500), milliseconds(1500)},
#else
      {"had already exited", "exit:0", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(0))",
       milliseconds(500), milliseconds(1500)},
#endif
      {"had already failed: still 'cleanly'", "exit:3", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(3))",
       milliseconds(500), milliseconds(1500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_);
    fs::remove(record_);
    install_test_daemon(app_ / test::program_file("kavri_daemon"));
    test::ScopedEnv mode("KAVRI_TEST_MODE", c.mode);
    test::ScopedEnv code("KAVRI_TEST_EXIT_CODE", c.exit_code);
    RuntimeManager manager(port_, layout());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(manager.start_daemon().ok());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(wait_for([&] { return record_written(); }));
    const Record r = read_record(record_);
    if (c.wait_until_exited) {
      ASSERT_TRUE(wait_for([&] { return !daemon_alive(r.pid); }));
    } else if (std::string(c.mode) == "serve") {
      ASSERT_TRUE(wait_for([&] { return manager.is_healthy(); }));
    }

    testing::internal::CaptureStdout();
    const auto stop_began = std::chrono::steady_clock::now();
    manager.stop_daemon();
    const auto took = std::chrono::steady_clock::now() - stop_began;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n" + c.last_line + "\n");
    EXPECT_GE(took, c.shortest);
    // A busy machine only makes the pauses longer; what the upper bound
    // catches is a stop that waits well past its checks, or for ever.
    EXPECT_LE(took, c.longest + kBusyMachineSlack);
    EXPECT_TRUE(wait_for([&] { return !daemon_alive(r.pid); }))
        << "the child must be gone after the stop";

    // The slot is empty afterwards: a second stop has nothing to check.
    testing::internal::CaptureStdout();
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n");
  }
}

TEST_F(RuntimeManagerTest, NewStartLetsGoOfTheStoredChildWithoutEndingIt) {
  install_test_daemon(app_ / test::program_file("kavri_daemon"));
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  ASSERT_TRUE(wait_for([&] { return record_written(); }));
  const ProcessId first = read_record(record_).pid;
  fs::remove(record_);
  ASSERT_TRUE(manager.start_daemon().ok());
  ASSERT_TRUE(wait_for([&] { return record_written(); }));
  const ProcessId second = read_record(record_).pid;
  manager.stop_daemon();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("did not exit within timeout, killing process."), std::string::npos) << out;

  EXPECT_TRUE(wait_for([&] { return !daemon_alive(second); }));
  EXPECT_TRUE(daemon_alive(first)) << "the released child keeps running";
  test::end_daemon(first);
}

// The host stops while the launcher it started still waits for its daemon's
// first healthy answer: the shutdown request finds nobody listening, the
// launcher is still running after the checks and is terminated, and the
// daemon it started keeps running on its own.
TEST_F(RuntimeManagerTest, StopWhileTheLauncherStillWatchesLeavesItsDaemonRunning) {
  fs::copy_file(test::kLauncher, app_ / test::program_file("kavri_daemon"));
  install_test_daemon(app_ / "runtime" / test::program_file("python"));
  fs::create_directories(app_ / "scripts");
  test::write_file(app_ / "scripts" / "desktop_daemon.py", "# stand-in daemon script\n");
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(wait_for([&] { return record_written(); })) << "the launcher started its daemon";
  const ProcessId daemon = read_record(record_).pid;

  testing::internal::CaptureStdout();
  manager.stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon did not exit within timeout, killing process.\n");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(daemon_alive(daemon)) << "the launcher's daemon is not the supervisor's to end";
  test::end_daemon(daemon);
}

// restart_runtime_daemon is a stop, a start and a status. When the start
// fails, the command answers with its error, and the slot the stop emptied
// stays empty.
TEST_F(RuntimeManagerTest, RestartWhoseStartFailsLeavesNoChild) {
  install_test_daemon(app_ / test::program_file("python"));
  put_script("scripts/desktop_daemon.py");
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  AppState state;
  state.runtime = std::make_shared<RuntimeManager>(port_, layout());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(state.runtime->start_daemon().ok());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(wait_for([&] { return record_written(); }));
  const ProcessId first = read_record(record_).pid;

  // Nothing can be started any more: the script is gone.
  fs::remove(work_ / "scripts" / "desktop_daemon.py");
  testing::internal::CaptureStdout();
  auto reply = dispatch_command(state, "restart_runtime_daemon", "{}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon did not exit within timeout, killing process.\n");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to resolve Python interpreter or Kavri daemon executable");
  EXPECT_TRUE(wait_for([&] { return !daemon_alive(first); }));

  testing::internal::CaptureStdout();
  state.runtime->stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RuntimeManager] Stopping Kavri runtime...\n")
      << "no child is left to check";
}

// A daemon that still answers after the shutdown request and the pause: the
// start finds it healthy and starts nothing, and the reply's readiness comes
// from one more probe made right after.
TEST_F(RuntimeManagerTest, RestartWhileTheDaemonStillAnswersStartsNothing) {
  test::LoopbackPeer lingering(test::reply_with({test::kHealthyReply}));
  install_test_daemon(app_ / test::program_file("kavri_daemon"));
  AppState state;
  state.runtime = std::make_shared<RuntimeManager>(lingering.port(), layout());
  testing::internal::CaptureStdout();
  auto reply = dispatch_command(state, "restart_runtime_daemon", "{}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Kavri daemon already healthy on port " +
                std::to_string(lingering.port()) + "\n");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "{\"is_ready\":true,\"port\":" + std::to_string(lingering.port()) +
                        ",\"message\":\"Kavri local runtime is ready and verified\"}");
  EXPECT_EQ(lingering.received(), shutdown_request(lingering.port()) +
                                      health_request(lingering.port()) +
                                      health_request(lingering.port()));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(record_written()) << "nothing may be started";
}

// The start never waits for the daemon: right after it, the status still
// says offline; the daemon answers a little later.
TEST_F(RuntimeManagerTest, StatusRightAfterAStartIsNotReady) {
  install_test_daemon(app_ / test::program_file("kavri_daemon"));
  test::ScopedEnv mode("KAVRI_TEST_MODE", "serve-after:1500");
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  testing::internal::GetCapturedStdout();
  const RuntimeStatusInfo right_after = manager.get_status_info();
  EXPECT_FALSE(right_after.is_ready);
  EXPECT_EQ(right_after.message, "Kavri local runtime is initializing or offline");
  EXPECT_TRUE(wait_for([&] { return manager.get_status_info().is_ready; }));

  testing::internal::CaptureStdout();
  manager.stop_daemon();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[RuntimeManager] Stopping Kavri runtime...\n"
            "[RuntimeManager] Child daemon exited cleanly with status: "
            "ExitStatus(ExitStatus(0))\n");
}

}  // namespace
}  // namespace kavri
