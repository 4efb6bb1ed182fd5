#include "tray.h"

namespace kavri {

namespace {

constexpr const char* kMainWindow = "main";

void show_main_window(framework::AppHandle& app) {
  framework::Window* window = app.get_window(kMainWindow);
  if (window == nullptr) return;
  // Requests to the framework; a failure of either changes nothing here.
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace

Result<void> setup_app(framework::AppHandle& app) {
  framework::TrayConfig tray;
  tray.id = "kavri";
  tray.menu = {
      {"open", "Open Kavri", true},
      {"new_chat", "New Conversation", true},
      // Fixed text: nothing updates it, whatever the daemon's state.
      {"status", "Runtime: Connected", false},
      {"quit", "Quit Kavri", true},
  };
  tray.tooltip = "Kavri AI Workstation";
  tray.on_menu_event = on_tray_menu_event;
  if (auto created = app.create_tray(std::move(tray)); !created) return created;
  show_main_window(app);
  return {};
}

void on_tray_menu_event(framework::AppHandle& app, const framework::MenuEvent& event) {
  if (event.id == "open" || event.id == "new_chat") {
    // "New Conversation" only brings the window forward; the page is told
    // nothing.
    show_main_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

}  // namespace kavri
