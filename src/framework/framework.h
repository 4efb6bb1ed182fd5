// Our desktop web-view framework, as the host sees it: an application builder
// that takes plug-ins, one managed state, a setup step, a window-event handler
// and a command handler, then runs the event loop. Nothing here names the
// toolkit: the GTK 3 + WebKitGTK backend implements it, and a WebView2
// backend could sit beside it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/config.h"
#include "result.h"

namespace kavri::framework {

enum class Theme { Light, Dark };

// A window the framework created. Valid only while the window exists; the
// framework hands it out, the caller never keeps it.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
};

struct WindowEvent {
  enum class Kind {
    CloseRequested,  // informational: the framework does not wait for an answer
    Destroyed,
    Resized,
    Moved,
    Focused,
    ThemeChanged,
    ScaleFactorChanged,
    DragDrop,  // files dropped on the window, taken by the framework
  };
  Kind kind = Kind::Resized;
  int x = 0, y = 0, width = 0, height = 0;
  bool focused = false;
  Theme theme = Theme::Light;
  double scale_factor = 1.0;
  std::vector<std::string> paths;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct MenuEvent {
  std::string id;
};

class AppHandle;

struct TrayConfig {
  std::string id;
  std::vector<MenuItem> menu;
  std::string tooltip;
  std::function<void(AppHandle&, const MenuEvent&)> on_menu_event;
};

// What setup steps and handlers are given: window lookup, the tray, exit,
// and the managed state.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nullptr.
  virtual Window* get_window(std::string_view label) = 0;
  // The tray entry lives until the application exits.
  virtual Result<void> create_tray(TrayConfig config) = 0;
  // Ends the event loop and then the process with this code. Windows are
  // hidden, not destroyed, so no Destroyed event is sent.
  virtual void exit(int code) = 0;

  // The managed state registered with Builder::manage.
  template <typename T>
  T& state() {
    return *static_cast<T*>(state_ptr(std::type_index(typeid(T))));
  }

 protected:
  virtual void* state_ptr(std::type_index type) = 0;
};

// The answer of the command handler: nothing when it does not know the name
// (the framework then rejects the call as not found), else the reply's JSON
// text or the message that rejects the call.
using CommandReply = std::optional<Result<std::string>>;
using CommandHandler =
    std::function<CommandReply(AppHandle&, std::string_view name, std::string_view args_json)>;
using SetupHandler = std::function<Result<void>(AppHandle&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
// Judges where the user chose to save a file the page downloads: the path to
// write, or the refusal. Without one, the page's downloads are refused.
using DownloadGuard = std::function<Result<std::string>(const std::string& chosen_path)>;

// A plug-in of the framework, registered with its default settings.
struct Plugin {
  std::string name;
};
Plugin dialog_plugin();  // native open, save and message dialogs
Plugin fs_plugin();      // scoped file-system access
Plugin shell_plugin();   // opening links in the system's handler

class Backend;

class App {
 public:
  explicit App(std::unique_ptr<Backend> backend);
  App(App&&) noexcept;
  ~App();
  // Runs the event loop on the calling (main) thread and ends the process
  // when the application exits; never returns.
  [[noreturn]] void run();

 private:
  std::unique_ptr<Backend> backend_;
};

// Makes this process the desktop session's one instance of the application
// named `identifier`. False when another instance already runs: it has been
// asked to bring its window to the front, and this process should end.
bool claim_single_instance(const std::string& identifier);

// The per-user folder where the framework keeps the data of the application
// named `identifier`, the web view's profile (site storage, cache) inside it.
std::string web_view_data_folder(const std::string& identifier);

class Builder {
 public:
  Builder();
  ~Builder();
  Builder& plugin(Plugin plugin);
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::move(state));
  }
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& download_guard(DownloadGuard guard);
  // Brings the toolkit up and prepares the application; windows are created
  // only when the event loop runs.
  Result<App> build(AppConfig config);

  struct Registrations;

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::unique_ptr<Registrations> reg_;
};

}  // namespace kavri::framework
