// The stand-in daemon (kavri_test_daemon) as the process suites of both
// systems use it: placed where a test needs a program, told through the
// environment where to write down how it was started and which program
// names it was probed under, and that record read back.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kavri::test {

#ifdef _WIN32
using ProcessId = DWORD;
inline constexpr ProcessId kNoProcess = 0;
inline const std::filesystem::path kTestDaemon = KAVRI_TEST_DAEMON_BINARY;
#else
using ProcessId = pid_t;
inline constexpr ProcessId kNoProcess = -1;
inline const std::filesystem::path kTestDaemon =
    std::filesystem::path(KAVRI_DAEMON_BINARY).parent_path() / "kavri_test_daemon";
#endif
inline const std::filesystem::path kLauncher = KAVRI_DAEMON_BINARY;
// The launcher's test build, which takes its system folders from
// KAVRI_TEST_SYSTEM_FOLDERS.
inline const std::filesystem::path kLauncherTestBuild = KAVRI_DAEMON_TESTBUILD_BINARY;

// The stand-in under the given name. Windows finds programs by their file,
// so there it is a copy; elsewhere a link does.
inline void install_test_daemon(const std::filesystem::path& where) {
  std::filesystem::create_directories(where.parent_path());
#ifdef _WIN32
  std::filesystem::copy_file(kTestDaemon, where, std::filesystem::copy_options::overwrite_existing);
#else
  std::filesystem::create_symlink(kTestDaemon, where);
#endif
}

// A file that carries a program's name and looks startable but is no
// program (on Linux: executable, its interpreter line names nothing).
inline void install_unstartable(const std::filesystem::path& where) {
  std::filesystem::create_directories(where.parent_path());
#ifdef _WIN32
  write_file(where, "not a program");
#else
  write_file(where, "#!/nonexistent/interpreter\n");
  namespace fs = std::filesystem;
  fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
#endif
}

// How the stand-in was started, as it wrote it down. Fields it writes on
// one system only stay empty on the other.
struct Record {
  std::string cmdline;
  std::string argv0;
  std::vector<std::string> args;
  std::string cwd;
  std::string exe;
  std::string pythonpath;
  std::string product;
  std::string handle;
  int pythonpath_count = 0;
  ProcessId pid = kNoProcess;
};

// The file's content once it can be opened. A file that has just been
// renamed into place may still be held, for a moment, by the handle that
// renamed it (Wine keeps it a little longer than Windows), so a failed open
// is tried again for up to two seconds.
inline std::string read_settled(const std::filesystem::path& file) {
  for (int attempt = 0;; ++attempt) {
    try {
      return read_file(file);
    } catch (const std::exception&) {
      if (attempt >= 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

inline Record read_record(const std::filesystem::path& file) {
  Record r;
  for (const auto& line : lines_of(read_settled(file))) {
    auto value = [&](const char* key) { return line.substr(std::string(key).size()); };
    if (line.rfind("cmdline=", 0) == 0) r.cmdline = value("cmdline=");
    if (line.rfind("argv0=", 0) == 0) r.argv0 = value("argv0=");
    if (line.rfind("arg=", 0) == 0) r.args.push_back(value("arg="));
    if (line.rfind("cwd=", 0) == 0) r.cwd = value("cwd=");
    if (line.rfind("exe=", 0) == 0) r.exe = value("exe=");
    if (line.rfind("PYTHONPATH", 0) == 0) r.pythonpath = line;
    if (line.rfind("KAVRI_PRODUCT_NAME=", 0) == 0) r.product = value("KAVRI_PRODUCT_NAME=");
    if (line.rfind("handle=", 0) == 0) r.handle = value("handle=");
    if (line.rfind("pythonpath_count=", 0) == 0)
      r.pythonpath_count = std::stoi(value("pythonpath_count="));
    if (line.rfind("pid=", 0) == 0) r.pid = static_cast<ProcessId>(std::stoll(value("pid=")));
  }
  return r;
}

// The program names the stand-in was probed under, in order (the file name
// of each probe, without its folder); empty when it never was.
inline std::vector<std::string> probed_names(const std::filesystem::path& probes) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(probes)) return names;
  for (const auto& line : lines_of(read_file(probes)))
    names.push_back(std::filesystem::path(line.substr(0, line.find(' '))).filename().string());
  return names;
}

}  // namespace kavri::test
