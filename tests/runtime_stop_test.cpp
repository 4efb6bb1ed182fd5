// The supervisor stopping the daemon it started, on either system: a child
// that leaves on the shutdown request, one that ignores it and is killed,
// one that had already ended, and a new start that lets go of the old child
// without ending it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "runtime_manager.h"
#include "stand_in_daemon.h"
#include "stand_in_fixture.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::daemon_alive;
using test::install_test_daemon;
using test::ProcessId;
using test::read_record;
using test::Record;
using test::RuntimeManagerTest;
using test::wait_for;

TEST_F(RuntimeManagerTest, StopOutcomes) {
  struct Case {
    const char* name;
    const char* mode;
    const char* exit_code;
    bool wait_until_exited;  // let the child end before the stop begins
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"exits on the shutdown request", "serve", "0", false,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(0))"},
      {"ignores the request", "sleep", "0", false,
       "[RuntimeManager] Child daemon did not exit within timeout, killing process."},
#ifdef _WIN32
      // An exit status past 255 is whole on Windows (here an access violation).
      {"had crashed", "exit:3221225477", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: "
       "ExitStatus(ExitStatus(3221225477))"},
#else
      {"had already exited", "exit:0", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(0))"},
#endif
      {"had already failed: still 'cleanly'", "exit:3", "0", true,
       "[RuntimeManager] Child daemon exited cleanly with status: ExitStatus(ExitStatus(3))"},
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
    manager.stop_daemon();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[RuntimeManager] Stopping Kavri runtime...\n" + c.last_line + "\n");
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

}  // namespace
}  // namespace kavri
