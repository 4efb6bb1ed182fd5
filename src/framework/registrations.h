// What the application builder collected, handed to the backend that builds
// the application. Internal to the framework.
#pragma once

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/framework.h"

namespace kavri::framework {

struct Builder::Registrations {
  std::vector<Plugin> plugins;  // in registration order
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  SetupHandler setup;
  WindowEventHandler on_window_event;
  CommandHandler invoke_handler;
  DownloadGuard download_guard;
};

// One toolkit's implementation of the application.
class Backend {
 public:
  virtual ~Backend() = default;
  // Runs the event loop until the application exits; returns the exit code.
  virtual int run() = 0;
};

// Implemented by the backend compiled into the program.
Result<std::unique_ptr<Backend>> make_backend(Builder::Registrations registrations,
                                              AppConfig config);

}  // namespace kavri::framework
