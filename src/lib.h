// Start-up and lifetime of `kavri`: `run` performs the whole start-up on the
// main thread in its fixed order and hands the thread to the framework's
// event loop; `handle_window_event` stops the local AI daemon it started when
// the window is destroyed.
#pragma once

#include <memory>

#include "framework/framework.h"
#include "runtime_manager.h"

namespace kavri {

// The daemon's fixed loopback port.
inline constexpr std::uint16_t kDaemonPort = 8765;

// Never returns: the process ends inside the framework when the application
// exits, or with status 101 when start-up fails.
[[noreturn]] void run();

// Ignores every event but the window's destruction, on which it stops the
// daemon through the handler's own supervisor handle (about 2 s at most) if
// this program started it; a daemon it found running is left running.
void handle_window_event(RuntimeManager& runtime, framework::Window& window,
                         const framework::WindowEvent& event);

}  // namespace kavri
