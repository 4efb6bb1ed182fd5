// The setup step that builds the tray entry and brings the window `main`
// forward, and the tray-menu handler.
#pragma once

#include "framework/framework.h"
#include "result.h"

namespace kavri {

// Runs once, after the framework created the window `main`. Fails only when
// the tray entry or its menu cannot be created.
Result<void> setup_app(framework::AppHandle& app);

// "open" and "new_chat" show and focus `main`; "quit" exits with code 0
// without stopping the daemon; other ids do nothing.
void on_tray_menu_event(framework::AppHandle& app, const framework::MenuEvent& event);

}  // namespace kavri
