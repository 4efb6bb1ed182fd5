// The GTK 3 + WebKitGTK 4.1 backend of the framework: the application, its
// windows with their web views, the IPC channel and the operations the page
// may call. Private to src/framework.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
// thread. Dropping it unanswered rejects the call.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&&) = delete;
  ~Reply();
  void resolve_json(const std::string& json_text);
  void resolve(const nlohmann::json& value) { resolve_json(value.dump()); }
  void reject(const std::string& message);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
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

 private:
  void install_page_scripts(WebKitUserContentManager* ucm);
  void connect_drag_and_drop();

  GtkBackend& app_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, std::set<long long>> listeners_;
  int last_x_ = -1, last_y_ = -1, last_width_ = -1, last_height_ = -1;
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

  void emit_window_event(WebWindow& window, const WindowEvent& event);
  void window_destroyed(WebWindow& window);
  void handle_ipc(WebWindow& window, std::string_view message, Reply reply);

  // Opens a link or document in the system's default handler, without a
  // shell; returns once the opener has started.
  static Result<void> open_with_system_handler(const std::string& target);

 protected:
  void* state_ptr(std::type_index type) override;

 private:
  static gboolean on_ready(gpointer self);
  static void on_theme_setting_changed(GtkSettings*, GParamSpec*, gpointer self);
  void create_windows();
  void refresh_theme();
  void run_operation(const std::string& operation, WebWindow& caller, const nlohmann::json& args,
                     Reply reply);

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
// Closes a resource the file-system plug-in handed out (a line reader).
bool close_fs_resource(long long rid);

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
