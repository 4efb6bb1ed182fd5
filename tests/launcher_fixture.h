// The launcher's install laid out in a temp folder, for the launcher suites
// of both systems: the launcher copied to root/bin (a copy, since it finds
// its folder through its own resolved path), stand-in interpreters placed by
// each test, nothing on PATH, and the launcher run with its standard error
// kept. The few ways the systems differ (how long Wine takes, what a failed
// start says, how a working folder is compared) are named here once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_daemon.h"
#include "stand_in_fixture.h"
#include "test_support.h"
#ifdef _WIN32
#include "win32_test_helpers.h"
#endif

namespace kavri::test {

inline const std::string kExited3 =
    "[KavriDaemon] Daemon exited unexpectedly: ExitStatus(ExitStatus(3))\n";

// How long a launcher run may take, how long a daemon takes to answer, how
// long the launcher takes to follow its daemon, and the whole health watch
// (80 polls of 500 ms) with room to spare. Wine starts processes slowly.
#ifdef _WIN32
inline constexpr std::chrono::milliseconds kLauncherRunLimit{20000};
inline constexpr std::chrono::milliseconds kDaemonUpLimit{20000};
inline constexpr std::chrono::milliseconds kLauncherEndLimit{10000};
inline constexpr std::chrono::milliseconds kFullWatchLimit{90000};
#else
inline constexpr std::chrono::milliseconds kLauncherRunLimit{15000};
inline constexpr std::chrono::milliseconds kDaemonUpLimit{10000};
inline constexpr std::chrono::milliseconds kLauncherEndLimit{5000};
inline constexpr std::chrono::milliseconds kFullWatchLimit{70000};
#endif

// What the test sets PYTHONPATH to, for the launcher to replace.
#ifdef _WIN32
inline constexpr const char* kInheritedPythonPath = "C:\\inherited\\python\\path";
#else
inline constexpr const char* kInheritedPythonPath = "/inherited/python/path";
#endif

// The system's text for a program file that exists but cannot be started
// (on Linux a script whose interpreter is missing, on Windows no program).
inline std::string unstartable_error_text() {
#ifdef _WIN32
  return win32::os_text(ERROR_BAD_EXE_FORMAT);
#else
  return "No such file or directory (os error 2)";
#endif
}

// Whether the working folder a stand-in wrote down is `folder`. Windows may
// write it in another form (8.3 names, letter case), so there the two are
// compared as files.
inline ::testing::AssertionResult names_folder(const std::string& recorded,
                                               const std::filesystem::path& folder) {
#ifdef _WIN32
  const bool same = win32::same_file(platform::path_from_utf8(recorded), folder);
#else
  const bool same = recorded == folder.string();
#endif
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << recorded << "' is not " << folder.string();
}

// A program run with its standard error in a file, ended when it goes out
// of scope while still running.
class LaunchedProgram {
 public:
#ifdef _WIN32
  LaunchedProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& stderr_file)
      : run_(program, args, stderr_file) {}
  bool started() const { return run_.started(); }
  bool running() { return run_.running(); }
  std::optional<int> finish(std::chrono::milliseconds limit) {
    const auto code = run_.finish(limit);
    if (!code) return std::nullopt;
    return static_cast<int>(*code);
  }

 private:
  win32::ProgramRun run_;
#else
  LaunchedProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& stderr_file)
      : run_(ProgramRun::start(program, args, stderr_file)) {}
  bool started() const { return run_.pid > 0; }
  bool running() { return run_.running(); }
  std::optional<int> finish(std::chrono::milliseconds limit) { return run_.finish(limit); }

 private:
  ProgramRun run_;
#endif
};

class LauncherTest : public StandInTest {
 protected:
  LauncherTest()
      : StandInTest("exit:3"),
        root_(tmp_ / "root"),
        bin_(root_ / "bin"),
        launcher_(bin_ / program_file("kavri_daemon")),
        stderr_(tmp_ / "stderr.txt"),
        pythonpath_env_("PYTHONPATH", kInheritedPythonPath),
        product_env_("KAVRI_PRODUCT_NAME", "Inherited") {
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(kLauncher, launcher_);
  }

  void put_file(const std::filesystem::path& where) {
    std::filesystem::create_directories(where.parent_path());
    write_file(where, "# stand-in daemon script\n");
  }

  // Runs the launcher to its end and returns its standard error.
  std::string run(const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = kLauncherRunLimit) {
    LaunchedProgram launcher(launcher_, args, stderr_);
    EXPECT_TRUE(launcher.started());
    EXPECT_EQ(launcher.finish(limit), std::optional<int>(0))
        << "the launcher always exits with 0 (and in time)";
    return read_file(stderr_);
  }

  std::filesystem::path root_, bin_, launcher_, stderr_;
  ScopedEnv pythonpath_env_, product_env_;
};

}  // namespace kavri::test
