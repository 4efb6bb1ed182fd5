// kavri_daemon: starts the local AI daemon (a Python script) with the right
// interpreter, working folder and environment, watches it until it answers
// its health probe, then lives exactly as long as it does. It never stops the
// daemon, and the daemon does not end with it. Started by the desktop host
// with "127.0.0.1" and the port, or by hand.
//
// Usage: kavri_daemon [host [port]]. Whatever happens, the exit code is 0.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bin/port_argument.h"
#include "development_script.h"
#include "health_exchange.h"
#include "platform/process.h"
#ifdef _WIN32
#include "platform/wide_text_win32.h"
#endif

namespace fs = std::filesystem;

namespace kavri {
namespace {

constexpr std::uint16_t kDefaultPort = 8765;
constexpr int kHealthPolls = 80;
constexpr auto kPollInterval = std::chrono::milliseconds(500);

constexpr std::array<std::string_view, 3> kInterpreterNames = {"python", "py", "python3"};

// One line on standard error, flushed with the line.
void say(const std::string& line) { std::cerr << line << std::endl; }

// A path as the UTF-8 text the platform layer takes. On Windows the narrow
// form would be in the ANSI code page, which cannot hold most names.
std::string utf8(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// The lexical parent, or nullopt for a path that is only a root (or empty):
// ".." stays as it is and nothing is made canonical.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

#ifdef KAVRI_LAUNCHER_TEST_BUILD
// Only the test build (kavri_daemon_testbuild) reads KAVRI_TEST_SYSTEM_FOLDERS:
// the folders that stand for the system's own when a bare interpreter name is
// looked up (separated as in PATH; empty: none), so a test can show what a
// machine without Python sees on a machine that has it.
void apply_test_system_folders(platform::ProgramSearch& search) {
  const char* folders = std::getenv("KAVRI_TEST_SYSTEM_FOLDERS");
  if (folders == nullptr) return;
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  search.system_folders.clear();
  std::string rest = folders;
  while (!rest.empty()) {
    const auto end = rest.find(kSeparator);
    if (end != 0) search.system_folders.emplace_back(rest.substr(0, end));
    if (end == std::string::npos) break;
    rest.erase(0, end + 1);
  }
}
#endif

fs::path executable_folder() {
  if (auto exe = platform::current_executable_path(); exe && exe->has_parent_path())
    return exe->parent_path();
  std::error_code ec;
  return fs::current_path(ec);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<std::string> find_interpreter(const fs::path& folder,
                                            const platform::ProgramSearch& search) {
#ifdef _WIN32
  const std::array<fs::path, 3> candidates = {folder / "runtime" / "python.exe",
                                              folder / ".venv" / "Scripts" / "python.exe",
                                              folder / ".." / ".venv" / "Scripts" / "python.exe"};
#else
  const std::array<fs::path, 3> candidates = {folder / "runtime" / "python",
                                              folder / ".venv" / "bin" / "python",
                                              folder / ".." / ".venv" / "bin" / "python"};
#endif
  for (const auto& c : candidates)
    if (entry_exists(c)) return utf8(c);

  // A bare name counts once it can be started and waited for, whatever it
  // prints or returns.
  for (std::string_view name : kInterpreterNames) {
    platform::StartOptions probe;
    probe.args = {"--version"};
    probe.stdio = platform::ChildStdio::kNull;
    auto child = platform::start_program(std::string(name), probe, search);
    if (child && child->wait()) return std::string(name);
  }
  return std::nullopt;
}

// The script, or nullopt after saying why none is run.
std::optional<fs::path> find_script(const fs::path& folder) {
  const std::array<fs::path, 3> candidates = {folder / "scripts" / "desktop_daemon.py",
                                              folder / "desktop_daemon.py",
                                              folder / ".." / "scripts" / "desktop_daemon.py"};
  for (const auto& c : candidates)
    if (entry_exists(c)) return c;
#ifdef _WIN32
  if (fs::path dev = "C:\\Vor_Laxis\\scripts\\desktop_daemon.py"; entry_exists(dev)) {
    auto trusted = development_script_trusted(dev);
    if (trusted) return dev;
    say("[KavriDaemon] Error: desktop_daemon.py script not found.");
    say("[KavriDaemon] Looked for it at " + utf8(candidates[0]) + ", " + utf8(candidates[1]) +
        " and " + utf8(candidates[2]) + "; " + utf8(dev) +
        " is not run, as another user could have put it there: " + trusted.error());
    return std::nullopt;
  }
#endif
  say("[KavriDaemon] Error: desktop_daemon.py script not found.");
  return std::nullopt;
}

// `args`: the command-line arguments after the program's own name, as UTF-8.
void run(const std::vector<std::string>& args) {
  std::string host = args.size() > 0 ? args[0] : "127.0.0.1";
  std::uint16_t port = kDefaultPort;
  if (args.size() > 1) port = read_port_argument(args[1]).value_or(kDefaultPort);

  // Someone already serves the daemon here: nothing to do.
  if (probe_health(port, kLauncherHealthProbe)) return;

  fs::path folder = executable_folder();
  platform::ProgramSearch search;
  search.own_folder = folder;
#ifdef KAVRI_LAUNCHER_TEST_BUILD
  apply_test_system_folders(search);
#endif

  auto interpreter = find_interpreter(folder, search);
  if (!interpreter) {
    say("[KavriDaemon] Error: Python runtime executable not found.");
    return;
  }
  auto script = find_script(folder);
  if (!script) return;

  platform::StartOptions options;
  options.args = {utf8(*script), host, std::to_string(port)};
  if (auto parent = parent_of(*script)) {
    if (auto grandparent = parent_of(*parent)) {
      options.working_folder = *grandparent;
      options.env.emplace_back("PYTHONPATH", utf8(*grandparent));
    }
  }
  options.env.emplace_back("KAVRI_PRODUCT_NAME", "Kavri");

  auto child = platform::start_program(*interpreter, options, search);
  if (!child) {
    say("[KavriDaemon] Failed to spawn child process: " + child.error());
    return;
  }

  for (int poll = 0; poll < kHealthPolls; ++poll) {
    std::this_thread::sleep_for(kPollInterval);
    if (probe_health(port, kLauncherHealthProbe)) {
      (void)child->wait();
      return;
    }
    auto state = child->try_wait();
    if (state && *state) {
      say("[KavriDaemon] Daemon exited unexpectedly: " + platform::format_exit_status(**state));
      return;
    }
  }
  // The daemon is left running; only its handle goes away with us.
  say("[KavriDaemon] Timeout waiting for daemon health check.");
}

}  // namespace
}  // namespace kavri

namespace {

int launch(int argc, const auto* const* argv) {
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
#ifdef _WIN32
      args.push_back(kavri::platform::win32::narrow(argv[i]));
#else
      args.emplace_back(argv[i]);
#endif
    }
    kavri::run(args);
  } catch (...) {
    // The exit code says nothing about what happened, by design.
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands a program its arguments in UTF-16. The narrow main would see
// them in the ANSI code page, which turns every character outside it into
// "?"; the wide entry takes them whole.
int wmain(int argc, wchar_t** argv) { return launch(argc, argv); }
#else
int main(int argc, char** argv) { return launch(argc, argv); }
#endif
