// The launcher started the way Windows shells, terminals and installers may
// start it: inside a job that kills everything in it when the job closes,
// and with no standard handles at all (a windowed program started from
// Explorer has none). The daemon it starts leaves the job where the job
// allows it, so it outlives its launcher; where the job forbids leaving, it
// is started inside the job all the same. Either way it finds its three
// standard streams open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health_exchange.h"
#include "launcher_fixture.h"
#include "test_support.h"
#include "win32_test_helpers.h"

namespace kavri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::install_test_daemon;
using test::wait_for;

// A value the stand-in wrote down beyond the common record.
std::string record_value(const fs::path& record, const std::string& key) {
  for (const auto& line : test::lines_of(test::read_settled(record))) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<none>";
}

// A job whose closing kills every process in it.
class KillOnCloseJob {
 public:
  explicit KillOnCloseJob(bool allow_breakaway) : job_(CreateJobObjectW(nullptr, nullptr)) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (allow_breakaway ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
    ok_ = job_ != nullptr &&
          SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  ~KillOnCloseJob() { close(); }
  KillOnCloseJob(const KillOnCloseJob&) = delete;
  KillOnCloseJob& operator=(const KillOnCloseJob&) = delete;

  bool ok() const { return ok_; }
  HANDLE get() const { return job_; }
  void close() {
    if (job_ != nullptr) CloseHandle(job_);
    job_ = nullptr;
  }

 private:
  HANDLE job_;
  bool ok_ = false;
};

// A program started suspended, put into the job, then let run; it gets no
// standard handles. Terminated when the test ends while it still runs.
class ProgramInJob {
 public:
  ProgramInJob(const fs::path& program, const std::vector<std::string>& args, HANDLE job) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& a : args) line += L" " + platform::win32::widen(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and all three null
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
      return;
    }
    process_ = info.hProcess;
    if (AssignProcessToJobObject(job, process_)) {
      ResumeThread(info.hThread);
      started_ = true;
    } else {
      TerminateProcess(process_, 1);
    }
    CloseHandle(info.hThread);
  }
  ~ProgramInJob() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  ProgramInJob(const ProgramInJob&) = delete;
  ProgramInJob& operator=(const ProgramInJob&) = delete;

  bool started() const { return started_; }
  bool ended_within(milliseconds limit) const {
    return WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

 private:
  HANDLE process_ = nullptr;
  bool started_ = false;
};

class Win32JobsTest : public test::LauncherTest {
 protected:
  Win32JobsTest() : mode_("KAVRI_TEST_MODE", "serve") {
    install_test_daemon(bin_ / "runtime" / "python.exe");
    put_file(bin_ / "scripts" / "desktop_daemon.py");
  }
  bool healthy() const { return probe_health(port_, kLauncherHealthProbe); }

  test::ScopedEnv mode_;
};

TEST_F(Win32JobsTest, TheDaemonOutlivesItsLaunchersKillOnCloseJob) {
  KillOnCloseJob job(/*allow_breakaway=*/true);
  ASSERT_TRUE(job.ok()) << GetLastError();
  ProgramInJob launcher(launcher_, {"127.0.0.1", port_text()}, job.get());
  ASSERT_TRUE(launcher.started()) << GetLastError();
  ASSERT_TRUE(wait_for([&] { return healthy(); }, test::kDaemonUpLimit));
  EXPECT_EQ(record_value(record_, "in_job"), "0");
  EXPECT_EQ(record_value(record_, "stdio"), "1,1,1");
  const DWORD daemon = test::read_record(record_).pid;

  // Closing the job ends the launcher, not the daemon.
  job.close();
  EXPECT_TRUE(launcher.ended_within(test::kLauncherEndLimit));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(test::win32::process_alive(daemon));
  EXPECT_TRUE(healthy());

  send_shutdown_request(port_);
  EXPECT_TRUE(wait_for([&] { return !test::win32::process_alive(daemon); }));
}

TEST_F(Win32JobsTest, AJobThatForbidsLeavingStillGetsItsDaemon) {
  KillOnCloseJob job(/*allow_breakaway=*/false);
  ASSERT_TRUE(job.ok()) << GetLastError();
  ProgramInJob launcher(launcher_, {"127.0.0.1", port_text()}, job.get());
  ASSERT_TRUE(launcher.started()) << GetLastError();
  ASSERT_TRUE(wait_for([&] { return healthy(); }, test::kDaemonUpLimit));
  EXPECT_EQ(record_value(record_, "in_job"), "1");
  EXPECT_EQ(record_value(record_, "stdio"), "1,1,1");
  const DWORD daemon = test::read_record(record_).pid;

  // That job's owner asked for everything in it to end with it.
  job.close();
  EXPECT_TRUE(launcher.ended_within(test::kLauncherEndLimit));
  EXPECT_TRUE(wait_for([&] { return !test::win32::process_alive(daemon); }));
}

}  // namespace
}  // namespace kavri
