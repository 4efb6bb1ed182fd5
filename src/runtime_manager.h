// The runtime supervisor: starts, probes and stops the local AI daemon on
// 127.0.0.1 at a fixed port. It prefers the launcher kavri_daemon beside the
// host's executable and otherwise runs a Python interpreter on the daemon
// script itself; it never waits for the daemon to become healthy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"
#include "result.h"

namespace kavri {

struct RuntimeStatusInfo {
  bool is_ready = false;
  std::uint16_t port = 0;
  std::string message;
};

// Compact JSON with the keys in the order is_ready, port, message.
std::string to_json_text(const RuntimeStatusInfo& info);

// Where the supervisor looks for what it starts. The default is the running
// host: its own executable, its current working folder and the standard
// program search; tests lay the same things out in temp folders.
struct RuntimeLayout {
  // nullopt: the executable's path cannot be had, so no launcher is looked for.
  std::optional<std::filesystem::path> executable_path;
  // Where the relative script paths are taken and the child starts; empty:
  // the process's own current folder.
  std::filesystem::path working_folder;
  // Bare interpreter names are looked up here; an empty own folder means the
  // folder of executable_path.
  platform::ProgramSearch search;

  static RuntimeLayout of_running_host();
};

class RuntimeManager {
 public:
  explicit RuntimeManager(std::uint16_t port);
  RuntimeManager(std::uint16_t port, RuntimeLayout layout);
  ~RuntimeManager();

  bool is_healthy() const;
  Result<void> start_daemon();
  void stop_daemon();
  // The window's end: stops the daemon only when this supervisor started
  // it. One it found already answering belongs to whoever started it
  // (another instance of the program), which still needs it.
  void stop_started_daemon();
  RuntimeStatusInfo get_status_info() const;
  std::uint16_t port() const { return port_; }

 private:
  struct ChildSlot;
  struct LaunchPlan;
  // `passed_over` tells why a script that was found is not run, if one was.
  std::optional<LaunchPlan> resolve_launch(std::string& passed_over) const;

  std::shared_ptr<ChildSlot> process_;
  std::uint16_t port_;
  RuntimeLayout layout_;
};

}  // namespace kavri
