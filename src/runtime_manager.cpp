// The runtime supervisor. Every operation is synchronous and runs on the
// host's main thread; the only lock is the child slot's.
#include "runtime_manager.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "development_script.h"
#include "health_exchange.h"

namespace kavri {

namespace {

constexpr std::string_view kReadyMessage = "Kavri local runtime is ready and verified";
constexpr std::string_view kOfflineMessage = "Kavri local runtime is initializing or offline";

// One text for the log line, the start error and the status message, so all three read alike.
std::string port_taken_message(std::uint16_t port) {
  return "Port " + std::to_string(port) +
         " is in use by another program, not the Kavri local runtime";
}

#ifdef _WIN32
constexpr std::string_view kLauncherName = "kavri_daemon.exe";
#else
constexpr std::string_view kLauncherName = "kavri_daemon";
#endif

// Taken exactly as written, the relative ones against the current folder.
#ifdef _WIN32
constexpr std::array<std::string_view, 3> kScriptPaths = {
    "scripts/desktop_daemon.py", "../scripts/desktop_daemon.py",
    "c:\\Vor_Laxis\\scripts\\desktop_daemon.py"};
#else
constexpr std::array<std::string_view, 2> kScriptPaths = {"scripts/desktop_daemon.py",
                                                          "../scripts/desktop_daemon.py"};
#endif

// Tried in this order for each script path. The first name that starts and whose wait succeeds is
// used.
constexpr std::array<std::string_view, 3> kInterpreterNames = {"python", "py", "python3"};

// One diagnostic line on standard output, flushed at once: the host has no
// console, and a line lost in a buffer when the process ends tells nobody
// anything.
void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Escapes only backslashes and double quotes for the log, so C:\a prints as "C:\\a". Other bytes
// pass through unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Shared through a pointer, so the slot's address holds wherever the manager is moved. `started`
// can be true while `child` is empty only between a store and the next stop.
struct RuntimeManager::ChildSlot {
  std::mutex mutex;
  std::optional<platform::ChildProcess> child;
  bool started = false;  // a start spawned the daemon since the last stop
};

// `program` is either the launcher's full path or a bare interpreter name left to the program
// search. `args` holds what comes before the address and port.
struct RuntimeManager::LaunchPlan {
  std::string program;
  std::vector<std::string> args;
};

// ordered_json keeps keys in insertion order; plain json would sort them alphabetically.
std::string to_json_text(const RuntimeStatusInfo& info) {
  nlohmann::ordered_json j;
  j["is_ready"] = info.is_ready;
  j["port"] = info.port;
  j["message"] = info.message;
  return j.dump();
}

RuntimeLayout RuntimeLayout::of_running_host() {
  RuntimeLayout layout;
  layout.executable_path = platform::current_executable_path();
  return layout;
}

RuntimeManager::RuntimeManager(std::uint16_t port)
    : RuntimeManager(port, RuntimeLayout::of_running_host()) {}

RuntimeManager::RuntimeManager(std::uint16_t port, RuntimeLayout layout)
    : process_(std::make_shared<ChildSlot>()), port_(port), layout_(std::move(layout)) {
  // Filled in only when the caller left it empty and the executable's path is known.
  if (layout_.search.own_folder.empty() && layout_.executable_path)
    layout_.search.own_folder = layout_.executable_path->parent_path();
}

// Releasing the supervisor sends nothing and ends nothing: a daemon outlives
// the host unless a stop was asked for.
RuntimeManager::~RuntimeManager() = default;

bool RuntimeManager::is_healthy() const { return probe_health(port_, kHostHealthProbe); }

std::optional<RuntimeManager::LaunchPlan> RuntimeManager::resolve_launch(
    [[maybe_unused]] std::string& passed_over) const {
  // The launcher beside the executable wins over every script and takes no arguments of its own.
  if (layout_.executable_path && layout_.executable_path->has_parent_path()) {
    auto launcher = layout_.executable_path->parent_path() / std::string(kLauncherName);
    std::error_code ec;
    // With an error_code, a failed check counts as absent instead of throwing.
    if (std::filesystem::exists(launcher, ec)) return LaunchPlan{launcher.string(), {}};
  }

  for (std::string_view script : kScriptPaths) {
    std::filesystem::path where(script);
    // For the absolute script path, operator/ yields that path alone, so the working folder
    // affects only the relative ones.
    if (!layout_.working_folder.empty()) where = layout_.working_folder / where;
    std::error_code ec;
    if (!std::filesystem::exists(where, ec)) continue;
#ifdef _WIN32
    // The absolute development path is run only where no other user can
    // have put the script.
    if (std::filesystem::path(script).is_absolute()) {
      // Each refusal overwrites `passed_over`, so only the last reason reaches the error.
      if (auto trusted = development_script_trusted(where); !trusted) {
        passed_over = std::string(script) +
                      " is not run, as another user could have put it there: " + trusted.error();
        continue;
      }
    }
#endif
    for (std::string_view name : kInterpreterNames) {
      platform::StartOptions probe;
      // Each interpreter is checked by running it with --version, no output, in the child's own
      // folder. A name that cannot start or whose wait fails is skipped.
      probe.args = {"--version"};
      probe.stdio = platform::ChildStdio::kNull;
      probe.working_folder = layout_.working_folder.empty()
                                 ? std::nullopt
                                 : std::optional<std::filesystem::path>(layout_.working_folder);
      auto child = platform::start_program(std::string(name), probe, layout_.search);
      if (!child) continue;
      if (!child->wait()) continue;
      // The script goes in as written, not as `where`; the child starts in the same working
      // folder, so a relative path names the same file.
      return LaunchPlan{std::string(name), {std::string(script)}};
    }
  }
  return std::nullopt;
}

// Probes the port once and acts on the answer: healthy means nothing is spawned, another program
// means an error, and only silence goes on to resolve and spawn. Success means the child was
// spawned, not that it answers yet.
Result<void> RuntimeManager::start_daemon() {
  const HealthAnswer answer = probe_health_answer(port_, kHostHealthProbe);
  if (answer == HealthAnswer::kHealthy) {
    say("[RuntimeManager] Kavri daemon already healthy on port " + std::to_string(port_));
    return {};
  }
  // A daemon started now could not listen there, and the page would talk to
  // whatever does.
  if (answer == HealthAnswer::kOther) {
    say("[RuntimeManager] " + port_taken_message(port_) + "; no daemon is started.");
    return make_error(port_taken_message(port_));
  }

  std::string passed_over;
  auto plan = resolve_launch(passed_over);
  if (!plan) {
    std::string error = "Failed to resolve Python interpreter or Kavri daemon executable";
    if (!passed_over.empty()) {
      error +=
          " (looked for scripts/desktop_daemon.py and ../scripts/desktop_daemon.py in the "
          "current folder; " +
          passed_over + ")";
    }
    return make_error(error);
  }

  std::string listed = "[";
  for (std::size_t i = 0; i < plan->args.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += debug_quoted(plan->args[i]);
  }
  listed += "]";
  say("[RuntimeManager] Spawning daemon: " + debug_quoted(plan->program) + " with args " + listed);

  platform::StartOptions options;
  options.args = plan->args;
  options.args.push_back("127.0.0.1");
  options.args.push_back(std::to_string(port_));
  if (!layout_.working_folder.empty()) options.working_folder = layout_.working_folder;
  auto child = platform::start_program(plan->program, options, layout_.search);
  if (!child) return make_error("Failed to spawn daemon: " + child.error());

  // The lock covers only the store. Probing and spawning run unlocked.
  std::lock_guard lock(process_->mutex);
  // A child still stored here is only let go of: it keeps running.
  process_->child = std::move(*child);
  process_->started = true;
  say("[RuntimeManager] Daemon spawned successfully.");
  return {};
}

void RuntimeManager::stop_daemon() {
  say("[RuntimeManager] Stopping Kavri runtime...");
  send_shutdown_request(port_);
  // A fixed pause before the slot is read, whatever the request achieved.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::lock_guard lock(process_->mutex);
  // Cleared even when no child is held, so a later stop_started_daemon leaves the port alone.
  process_->started = false;
  if (!process_->child) return;
  // Taken out of the slot, so a second stop finds no child to wait on.
  platform::ChildProcess child = std::move(*process_->child);
  process_->child.reset();

  // Up to ten checks 100 ms apart, so about 1.5 s in all after the request. A failed check skips
  // straight to terminating.
  for (int check = 0; check < 10; ++check) {
    auto state = child.try_wait();
    if (!state) break;
    if (*state) {
      say("[RuntimeManager] Child daemon exited cleanly with status: " +
          platform::format_exit_status(**state));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  say("[RuntimeManager] Child daemon did not exit within timeout, killing process.");
  (void)child.terminate();
}

void RuntimeManager::stop_started_daemon() {
  {
    std::lock_guard lock(process_->mutex);
    // The lock is released before stop_daemon, which takes the same non-recursive mutex; holding
    // it across the call would deadlock.
    if (!process_->started) {
      say("[RuntimeManager] The daemon on port " + std::to_string(port_) +
          " was not started by this program; it is left running.");
      return;
    }
  }
  stop_daemon();
}

RuntimeStatusInfo RuntimeManager::get_status_info() const {
  // Each probe answer maps to a status. Only a healthy daemon reports ready, and a silent port
  // reads as offline.
  switch (probe_health_answer(port_, kHostHealthProbe)) {
    case HealthAnswer::kHealthy:
      return {true, port_, std::string(kReadyMessage)};
    case HealthAnswer::kOther:
      return {false, port_, port_taken_message(port_)};
    case HealthAnswer::kSilent:
      break;
  }
  return {false, port_, std::string(kOfflineMessage)};
}

}  // namespace kavri
