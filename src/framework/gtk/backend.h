// The GTK 3 + WebKitGTK 4.1 backend of the framework: the application, its
// windows with their web views, the IPC channel and the operations the page
// may call. Private to src/framework.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.h"
#include "framework/registrations.h"

namespace kavri::framework::gtk {

class GtkBackend;
class WebWindow;

// --- The exception barrier. GTK and WebKit call us through C frames; a C++
// exception unwinding into them ends the program. Every callback the toolkit
// makes runs its body through `shielded`, and every IPC call turns what was
// thrown into its rejection, so one failing call never takes the host down.

// One line on standard error naming the callback and what was thrown; it
// allocates nothing, so it works when memory has run out.
void report_callback_failure(const char* where, const char* what) noexcept;

// What the exception being handled says; call it only inside a catch block.
std::string current_exception_text() noexcept;

// Runs `body` so that no exception leaves it; a thrown one is reported.
template <typename F>
void shielded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    report_callback_failure(where, e.what());
  } catch (...) {
    report_callback_failure(where, "an unknown exception");
  }
}

// The same for a callback with a result: `fallback` when `body` threw.
template <typename F, typename R>
R shielded(const char* where, F&& body, R fallback) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    report_callback_failure(where, e.what());
  } catch (...) {
    report_callback_failure(where, "an unknown exception");
  }
  return fallback;
}

// Text for the page: valid UTF-8 as it stands, or with every ill-formed
// sequence replaced by U+FFFD. JavaScriptCore turns invalid UTF-8 into an
// empty string, so nothing else may reach it.
std::string valid_utf8(std::string_view text);

// The per-user folders the framework provides, named by the identifier.
struct AppFolders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path log;
  std::filesystem::path profile;  // the web view's profile, inside local data
};
AppFolders resolve_app_folders(const std::string& identifier);

// The answer to one IPC call; it must be answered exactly once, on the main
// thread. Dropping it unanswered rejects the call. Answered inside the call's
// handler, the value goes back on WebKit's reply; a reply moved out of the
// handler (a dialog's, answered when the user is done) is deferred first and
// its outcome delivered to the page's script.
class Reply {
 public:
  // `message` is borrowed: it lives as long as the call's handler runs.
  Reply(WebKitScriptMessageReply* reply, JSCValue* message, WebWindow& window);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&&) = delete;
  ~Reply();
  void resolve_json(const std::string& json_text);
  // Text in `value` that is not UTF-8 is sent with U+FFFD in its place.
  void resolve(const nlohmann::json& value);
  void reject(const std::string& message);

 private:
  void defer();
  void return_now(JSCValue* value);  // takes the value
  void settle_late(bool ok, const std::string& text);

  WebKitScriptMessageReply* reply_ = nullptr;
  JSCValue* message_ = nullptr;
  WebWindow* window_ = nullptr;
  std::uint64_t late_id_ = 0;  // the ticket of a deferred call, 0 when none
};

class WebWindow final : public Window {
 public:
  WebWindow(GtkBackend& app, WindowConfig config, WebKitWebContext* context);
  ~WebWindow() override;
  const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> set_focus() override;

  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const WindowConfig& config() const { return config_; }
  GtkBackend& app() { return app_; }

  // Event listeners the page registered (event name -> handler ids); they
  // die with the page, so a new load clears them.
  std::map<std::string, std::set<long long>>& listeners() { return listeners_; }
  void emit_to_page(const std::string& event, const nlohmann::json& payload);

  // Called by the GTK signal trampolines.
  void on_destroyed();
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_load_changed(WebKitLoadEvent event);
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_configure(int x, int y, int width, int height);
  void on_drop(std::vector<std::string> paths, int x, int y);
  void on_web_process_terminated(WebKitWebProcessTerminationReason reason);

 private:
  void install_page_scripts(WebKitUserContentManager* ucm);
  void connect_drag_and_drop();
  std::string entry_url() const;
  void show_page_failure_message();
  void show_refused_drop_message(const std::vector<std::string>& names);

  GtkBackend& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, std::set<long long>> listeners_;
  int last_x_ = -1, last_y_ = -1, last_width_ = -1, last_height_ = -1;
  // When the page was last brought back after its web process ended (in
  // monotonic microseconds), the newest last.
  std::vector<gint64> page_restarts_;
};

class GtkBackend final : public Backend, public AppHandle {
 public:
  GtkBackend(Builder::Registrations registrations, AppConfig config);
  ~GtkBackend() override;
  Result<void> initialise();

  // Backend
  int run() override;

  // AppHandle
  Window* get_window(std::string_view label) override;
  Result<void> create_tray(TrayConfig config) override;
  void exit(int code) override;

  const AppConfig& config() const { return config_; }
  const AppFolders& folders() const { return folders_; }
  const std::string& content_security_policy() const { return csp_; }
  bool has_plugin(std::string_view name) const;
  Theme theme() const { return theme_; }
  std::vector<WebWindow*> live_windows();
  WebWindow* window_of_view(WebKitWebView* view);
  const DownloadGuard& download_guard() const { return reg_.download_guard; }

  void emit_window_event(WebWindow& window, const WindowEvent& event);
  void window_destroyed(WebWindow& window);
  // Answers the call through `reply`, whatever happens on the way.
  void handle_ipc(WebWindow& window, std::string_view message, Reply& reply);

  // Opens a link or document in the system's default handler, without a
  // shell; returns once the opener has started.
  static Result<void> open_with_system_handler(const std::string& target);

 protected:
  void* state_ptr(std::type_index type) override;

 private:
  static gboolean on_ready(gpointer self);
  static gboolean on_quit_signal(gpointer self);
  static void on_theme_setting_changed(GtkSettings*, GParamSpec*, gpointer self);
  void ready();
  void create_windows();
  void refresh_theme();
  void route_ipc(WebWindow& window, std::string_view message, Reply& reply);
  void run_operation(const std::string& operation, WebWindow& caller, const nlohmann::json& args,
                     Reply& reply);
  // The polite end for SIGTERM, SIGINT and SIGHUP: the same as the user
  // closing every window, so the host's window-event handler stops what it
  // must and the program exits with status 0.
  void close_all_windows();

  Builder::Registrations reg_;
  AppConfig config_;
  AppFolders folders_;
  std::string csp_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::vector<std::shared_ptr<void>> trays_;
  Theme theme_ = Theme::Light;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool loop_running_ = false;
  bool windows_created_ = false;
  bool close_requested_ = false;  // a signal came before the windows existed
  std::vector<guint> signal_sources_;
};

// Theme of the desktop as GTK reports it.
Theme current_gtk_theme();
inline const char* theme_name(Theme t) { return t == Theme::Dark ? "dark" : "light"; }

// Framework operations, grouped by plug-in; each answers through the reply.
// Returns false when the operation is known but this backend has no
// implementation of it.
bool run_core_operation(GtkBackend& app, const std::string& operation, WebWindow& caller,
                        const nlohmann::json& args, Reply& reply);
bool run_dialog_operation(GtkBackend& app, const std::string& operation, WebWindow& caller,
                          const nlohmann::json& args, Reply& reply);
bool run_fs_operation(GtkBackend& app, const std::string& operation, WebWindow& caller,
                      const nlohmann::json& args, Reply& reply);
// Closes a resource the file-system plug-in handed out (a line reader) to
// the page of `caller`; false when that page holds no such resource.
bool close_fs_resource(const WebWindow& caller, long long rid);
// Closes every resource the page of `window` holds; its page is gone.
void drop_fs_resources(const WebWindow& window);
// The most line readers one page may hold open at once.
inline constexpr std::size_t kMaxLineReadersPerPage = 64;

// Later starts of the program bring the windows of `backend` to the front
// (nullptr: nothing is brought forward).
void serve_later_starts(GtkBackend* backend);

// Makes every download the page starts go through the save dialog and the
// download guard.
void connect_downloads(WebKitWebContext* context, GtkBackend& app);

// The tray entry, created by the setup step through the app handle.
Result<std::shared_ptr<void>> make_tray(GtkBackend& app, TrayConfig config);

// Hooks a test build installs before the application is built; the shipped
// program never sets them.
struct TestHooks {
  // Allows WebKit automation on the context and answers its sessions.
  void (*attach_automation)(WebKitWebContext* context, GtkBackend& app) = nullptr;
  void (*on_load_finished)(const std::string& uri) = nullptr;
};
TestHooks& test_hooks();

}  // namespace kavri::framework::gtk
