// Children leave no zombie behind: one the supervisor kills is reaped before
// the stop returns, and one it lets go of while it still runs is reaped as
// soon as it exits, without waiting for the host's next child or its exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "runtime_fixture.h"
#include "runtime_manager.h"
#include "stand_in_daemon.h"
#include "test_support.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using test::RuntimeManagerTest;

// The process table still holds an entry for this pid (a zombie counts).
bool has_process_entry(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

platform::StartOptions with_args(std::vector<std::string> args) {
  platform::StartOptions options;
  options.args = std::move(args);
  return options;
}

TEST(ChildReaping, AKilledChildIsReapedBeforeTerminateReturns) {
  auto child = platform::start_program("/bin/sleep", with_args({"30"}));
  ASSERT_TRUE(child.ok()) << child.error();
  const pid_t pid = child->pid();
  ASSERT_TRUE(child->terminate().ok());
  // Nothing is left to wait for: the entry is gone, not a zombie.
  EXPECT_FALSE(has_process_entry(pid));
  auto state = child->try_wait();
  ASSERT_TRUE(state.ok()) << state.error();
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->signal, SIGKILL);
}

TEST(ChildReaping, AReleasedChildIsReapedWhenItExits) {
  pid_t pid = -1;
  {
    auto child = platform::start_program("/bin/sh", with_args({"-c", "sleep 0.3"}));
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->pid();
  }  // released while it still runs; no later call of the module follows
  EXPECT_TRUE(has_process_entry(pid)) << "released, not ended";
  EXPECT_TRUE(test::wait_for([pid] { return !has_process_entry(pid); }))
      << "the released child stayed behind as a zombie";
}

TEST_F(RuntimeManagerTest, StopLeavesNoZombieOfTheChildItKilledOrLetGo) {
  test::install_test_daemon(app_ / test::program_file("kavri_daemon"));
  test::ScopedEnv mode("KAVRI_TEST_MODE", "sleep");
  RuntimeManager manager(port_, layout());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(manager.start_daemon().ok());
  ASSERT_TRUE(test::wait_for([&] { return record_written(); }));
  const pid_t first = test::read_record(record_).pid;
  fs::remove(record_);
  // A second start lets go of the first child, which keeps running.
  ASSERT_TRUE(manager.start_daemon().ok());
  ASSERT_TRUE(test::wait_for([&] { return record_written(); }));
  const pid_t second = test::read_record(record_).pid;

  // The stop kills the child in the slot (it ignores the request).
  manager.stop_daemon();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(has_process_entry(second)) << "the killed child is reaped by the stop";

  // The child that was let go of ends later, on its own.
  ASSERT_TRUE(test::daemon_alive(first));
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  EXPECT_TRUE(test::wait_for([first] { return !has_process_entry(first); }))
      << "the released child stayed behind as a zombie";
}

}  // namespace
}  // namespace kavri
