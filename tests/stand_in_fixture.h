// A fixture base of the process suites of both systems: every test gets its
// own temp folder, the stand-in daemon's record and probe files named in the
// environment, a free loopback port, and a PATH that holds nothing, so only
// what a test puts there can be found. Also how such a process is watched
// and ended.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/loopback_peer.h"
#include "stand_in_daemon.h"
#include "test_support.h"
#ifdef _WIN32
#include "win32_test_helpers.h"
#endif

namespace kavri::test {

// True while the process with this id exists and has not ended.
inline bool daemon_alive(ProcessId pid) {
#ifdef _WIN32
  return win32::process_alive(pid);
#else
  return process_alive(pid);
#endif
}

// Ends the process at once (and reaps it where it is a child of the tests).
inline void end_daemon(ProcessId pid) {
#ifdef _WIN32
  win32::kill_process(pid);
#else
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
#endif
}

// A temp folder with the stand-in's record and probe files named in the
// environment, its mode set, a free loopback port, and a PATH that holds
// nothing.
class StandInTest : public ::testing::Test {
 protected:
  explicit StandInTest(const char* mode)
      : record_(tmp_ / "record.txt"),
        probes_(tmp_ / "probes.txt"),
        port_(free_loopback_port()),
        path_env_("PATH", (tmp_ / "empty-path").string().c_str()),
        record_env_("KAVRI_TEST_RECORD", record_.string().c_str()),
        probes_env_("KAVRI_TEST_PROBES", probes_.string().c_str()),
        mode_env_("KAVRI_TEST_MODE", mode) {
    std::filesystem::create_directories(tmp_ / "empty-path");
  }

  std::vector<std::string> probed() const { return probed_names(probes_); }
  std::string port_text() const { return std::to_string(port_); }

  TempDir tmp_;
  std::filesystem::path record_, probes_;
  std::uint16_t port_;
  ScopedEnv path_env_, record_env_, probes_env_, mode_env_;
};

}  // namespace kavri::test
