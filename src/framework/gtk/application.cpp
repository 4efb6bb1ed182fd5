// The application of the GTK backend: bringing GTK and the web context up,
// serving the embedded page on the app scheme, the event loop and the ways it
// ends, the desktop theme, and routing IPC calls to the program's command
// handler or to the framework's operations after the capability check.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>

#include "framework/assets.h"
#include "framework/capabilities.h"
#include "framework/gtk/backend.h"
#include "framework/ipc.h"
#include "framework/page_security.h"

namespace kavri::framework {

Result<std::unique_ptr<Backend>> make_backend(Builder::Registrations registrations,
                                              AppConfig config) {
  auto backend = std::make_unique<gtk::GtkBackend>(std::move(registrations), std::move(config));
  if (auto ok = backend->initialise(); !ok) return make_error(ok.error());
  return std::unique_ptr<Backend>(std::move(backend));
}

std::string web_view_data_folder(const std::string& identifier) {
  return gtk::resolve_app_folders(identifier).local_data.string();
}

namespace gtk {

TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

AppFolders resolve_app_folders(const std::string& identifier) {
  namespace fs = std::filesystem;
  AppFolders f;
  f.config = fs::path(g_get_user_config_dir()) / identifier;
  f.data = fs::path(g_get_user_data_dir()) / identifier;
  f.local_data = f.data;
  f.cache = fs::path(g_get_user_cache_dir()) / identifier;
  f.log = f.data / "logs";
  f.profile = f.local_data / "EBWebView";
  return f;
}

// --- The exception barrier and text for the page

void report_callback_failure(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "[Kavri] %s failed: %s\n", where, what);
  std::fflush(stderr);
}

std::string current_exception_text() noexcept {
  // The short texts fit in a string without allocating, so they are safe to
  // return when memory has run out.
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return "out of memory";
    } catch (const std::exception& e) {
      return valid_utf8(e.what());
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (...) {
    return "unknown error";
  }
}

std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return std::string(text);
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(made);
  g_free(made);
  return out;
}

// --- Reply

Reply::Reply(WebKitScriptMessageReply* reply, JSCValue* message, WebWindow& window)
    : reply_(webkit_script_message_reply_ref(reply)), message_(message), window_(&window) {}

Reply::Reply(Reply&& other) noexcept {
  // A reply that leaves the call's handler is answered later; it must not
  // keep the message's context (see defer), so it is deferred first.
  if (other.reply_ != nullptr) other.defer();
  late_id_ = other.late_id_;
  window_ = other.window_;
  other.late_id_ = 0;
}

Reply::~Reply() {
  if (reply_ != nullptr || late_id_ != 0) reject("the host dropped the call without an answer");
}

namespace {

JSCValue* new_string(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// The reply value the page's script expects: the JSON text as a string, or,
// for a large byte buffer, {bytes: <base64>}. A buffer's JSON text is about
// 3.6 times its size, WebKit copies a reply string several times on its way
// to the page, and the page would then parse it; base64 is 1.33 times the
// size and the page decodes it natively.
JSCValue* reply_value(JSCContext* context, const std::string& json_text) {
  if (json_text.size() >= kByteReplyMinSize) {
    if (auto base64 = byte_array_as_base64(json_text)) {
      JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
      JSCValue* bytes = new_string(context, *base64);
      jsc_value_object_set_property(object, "bytes", bytes);
      g_object_unref(bytes);
      return object;
    }
  }
  if (!g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr))
    return new_string(context, valid_utf8(json_text));
  return new_string(context, json_text);
}

}  // namespace

void Reply::defer() {
  // WebKit makes the context a message arrives in and lets go of it about a
  // second later. A reply value must be made in a context that lives, yet
  // holding that one past its time, or keeping one of the host's own for
  // the program's life, crashed JavaScriptCore (when the held context was
  // released, and when calls came quickly one after another). So a call
  // that is answered later is answered now with a ticket, in the message's
  // own context while WebKit still holds it, and its outcome is delivered
  // to the page's script when it comes.
  static std::uint64_t next_id = 1;
  JSCContext* context = jsc_value_get_context(message_);
  JSCValue* ticket = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* id = jsc_value_new_number(context, static_cast<double>(next_id));
  jsc_value_object_set_property(ticket, "pending", id);
  g_object_unref(id);
  return_now(ticket);
  late_id_ = next_id++;
}

void Reply::return_now(JSCValue* value) {
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
  message_ = nullptr;
}

void Reply::settle_late(bool ok, const std::string& text) {
  const std::uint64_t id = late_id_;
  late_id_ = 0;
  if (!window_->alive()) return;
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  std::string script = "window.__KAVRI_INTERNALS__&&window.__KAVRI_INTERNALS__.settle(" +
                       std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                       nlohmann::json(text).dump(-1, ' ', false, kReplace) + ")";
  webkit_web_view_evaluate_javascript(window_->view(), script.c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Reply::resolve_json(const std::string& json_text) {
  if (late_id_ != 0) return settle_late(true, json_text);
  if (reply_ == nullptr) return;
  return_now(reply_value(jsc_value_get_context(message_), json_text));
}

void Reply::resolve(const nlohmann::json& value) {
  resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::reject(const std::string& message) {
  if (late_id_ != 0) return settle_late(false, valid_utf8(message));
  if (reply_ == nullptr) return;
  webkit_script_message_reply_return_error_message(reply_, valid_utf8(message).c_str());
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
  message_ = nullptr;
}

// --- Theme

Theme current_gtk_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  std::string theme_name = name != nullptr ? name : "";
  g_free(name);
  for (auto& c : theme_name) c = static_cast<char>(g_ascii_tolower(c));
  bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? Theme::Dark : Theme::Light;
}

// --- The app scheme

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset_now(WebKitURISchemeRequest* request, GtkBackend* app) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_url(uri)) return finish_with_error(request, "not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(*app->config().assets, path != nullptr ? path : "/");
  if (asset == nullptr) return finish_with_error(request, std::string("not found: ") + path);
  auto body = decompress_asset(*asset);
  if (!body) return finish_with_error(request, body.error());

  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Set here too: the header list replaces what the response carried.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              app->content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  // A request left unfinished would hang the page's load; every failure on
  // the way (only allocation can fail before the request is finished) ends
  // it with an error instead.
  try {
    serve_asset_now(request, static_cast<GtkBackend*>(self));
  } catch (...) {
    std::string why = current_exception_text();
    report_callback_failure("serving a page asset", why.c_str());
    shielded("serving a page asset", [&] { finish_with_error(request, why); });
  }
}

}  // namespace

// --- GtkBackend

GtkBackend::GtkBackend(Builder::Registrations registrations, AppConfig config)
    : reg_(std::move(registrations)), config_(std::move(config)) {}

GtkBackend::~GtkBackend() {
  serve_later_starts(nullptr);
  for (guint source : signal_sources_) g_source_remove(source);
  windows_.clear();
  if (context_ != nullptr) g_object_unref(context_);
  if (data_manager_ != nullptr) g_object_unref(data_manager_);
}

Result<void> GtkBackend::initialise() {
  if (config_.assets == nullptr) return make_error("the application has no embedded assets");
  if (config_.windows.empty()) return make_error("the application configures no window");
  for (const auto& w : config_.windows)
    if (find_asset(*config_.assets, "/" + w.url) == nullptr)
      return make_error("window '" + w.label + "' names a page that is not embedded: " + w.url);
  for (const auto& p : reg_.plugins) {
    bool configured = false;
    for (const auto& c : config_.plugins) configured = configured || c.name == p.name;
    if (!configured) return make_error("plug-in '" + p.name + "' is registered but not configured");
  }

  // The shipped program reads no arguments, so GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  g_set_prgname(config_.package.program_name.c_str());
  g_set_application_name(config_.product_name.c_str());

  csp_ = compose_content_security_policy(config_.content_security_policy,
                                         config_.assets->script_hashes);
  folders_ = resolve_app_folders(config_.identifier);
  g_mkdir_with_parents(folders_.profile.c_str(), 0700);
  auto cache = folders_.profile / "Cache";
  data_manager_ = webkit_website_data_manager_new("base-data-directory", folders_.profile.c_str(),
                                                  "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  connect_downloads(context_, *this);
  serve_later_starts(this);
  if (test_hooks().attach_automation != nullptr) test_hooks().attach_automation(context_, *this);

  // Logout, `systemctl stop` and Ctrl+C end the program the way closing
  // its window does. The sources dispatch on the main loop, so the handler
  // runs like any other event, never inside a signal context.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(signal_number, on_quit_signal, this));

  theme_ = current_gtk_theme();
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting_changed), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_theme_setting_changed), this);
  return {};
}

int GtkBackend::run() {
  // The loop is "ready" once it dispatches its first idle callback.
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_ready, this, nullptr);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

gboolean GtkBackend::on_ready(gpointer self) {
  static_cast<GtkBackend*>(self)->ready();
  return G_SOURCE_REMOVE;
}

void GtkBackend::ready() {
  std::string failure;
  try {
    create_windows();
    if (reg_.setup) {
      if (auto ok = reg_.setup(*this); !ok) failure = ok.error();
    }
  } catch (...) {
    failure = current_exception_text();
  }
  if (!failure.empty()) {
    std::cerr << "Failed to set up the application: " << failure << std::endl;
    std::fflush(stdout);
    std::exit(101);
  }
  windows_created_ = true;
  if (close_requested_) close_all_windows();
}

gboolean GtkBackend::on_quit_signal(gpointer self) {
  shielded("ending on a signal", [self] {
    std::cerr << "[Kavri] Asked to end by a signal; closing the window." << std::endl;
    static_cast<GtkBackend*>(self)->close_all_windows();
  });
  return G_SOURCE_CONTINUE;
}

void GtkBackend::close_all_windows() {
  if (exiting_) return;
  if (!windows_created_) {
    // The windows are about to be made; they are closed once they exist,
    // so the close goes through the window-event handler like the user's.
    close_requested_ = true;
    return;
  }
  auto windows = live_windows();
  if (windows.empty()) {
    exit_code_ = 0;
    exiting_ = true;
    if (loop_running_) gtk_main_quit();
    return;
  }
  for (auto* w : windows) {
    if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  }
}

void GtkBackend::create_windows() {
  for (const auto& w : config_.windows)
    windows_.push_back(std::make_unique<WebWindow>(*this, w, context_));
}

Window* GtkBackend::get_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->alive() && w->label() == label) return w.get();
  return nullptr;
}

WebWindow* GtkBackend::window_of_view(WebKitWebView* view) {
  for (auto* w : live_windows())
    if (w->view() == view) return w;
  return nullptr;
}

std::vector<WebWindow*> GtkBackend::live_windows() {
  std::vector<WebWindow*> out;
  for (auto& w : windows_)
    if (w->alive()) out.push_back(w.get());
  return out;
}

Result<void> GtkBackend::create_tray(TrayConfig config) {
  auto tray = make_tray(*this, std::move(config));
  if (!tray) return make_error(tray.error());
  trays_.push_back(std::move(*tray));
  return {};
}

void GtkBackend::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // Hidden, not destroyed: the host sees no destruction on this path.
  for (auto* w : live_windows()) gtk_widget_hide(GTK_WIDGET(w->gtk_window()));
  if (loop_running_) {
    gtk_main_quit();
  } else {
    std::fflush(stdout);
    std::exit(code);
  }
}

void* GtkBackend::state_ptr(std::type_index type) {
  for (auto& [t, state] : reg_.states)
    if (t == type) return state.get();
  std::cerr << "state requested that was never managed: " << type.name() << std::endl;
  std::abort();
}

bool GtkBackend::has_plugin(std::string_view name) const {
  for (const auto& p : reg_.plugins)
    if (p.name == name) return true;
  return false;
}

void GtkBackend::emit_window_event(WebWindow& window, const WindowEvent& event) {
  if (reg_.on_window_event) reg_.on_window_event(window, event);
}

void GtkBackend::window_destroyed(WebWindow& window) {
  // Whatever the handler does, the loop must still end with the last window.
  shielded("the window-event handler", [&] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Destroyed;
    emit_window_event(window, event);
  });
  if (exiting_) return;
  if (live_windows().empty()) {
    exit_code_ = 0;
    exiting_ = true;
    if (loop_running_) gtk_main_quit();
  }
}

void GtkBackend::on_theme_setting_changed(GtkSettings*, GParamSpec*, gpointer self) {
  shielded("following the desktop theme",
           [self] { static_cast<GtkBackend*>(self)->refresh_theme(); });
}

void GtkBackend::refresh_theme() {
  Theme now = current_gtk_theme();
  if (now == theme_) return;
  theme_ = now;
  for (auto* w : live_windows()) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::ThemeChanged;
    event.theme = now;
    emit_window_event(*w, event);
    w->emit_to_page("kavri://theme-changed", theme_name(now));
  }
}

void GtkBackend::handle_ipc(WebWindow& window, std::string_view message, Reply& reply) {
  try {
    route_ipc(window, message, reply);
  } catch (...) {
    // Unanswered calls are rejected here; a call already answered keeps its
    // answer (the reply ignores a second one).
    std::string why = current_exception_text();
    shielded("rejecting a failed call", [&] {
      auto call = parse_ipc_message(message);
      reply.reject((call ? call->name : std::string("the call")) + " failed in the host: " + why);
    });
  }
}

void GtkBackend::route_ipc(WebWindow& window, std::string_view message, Reply& reply) {
  auto call = parse_ipc_message(message);
  if (!call) return reply.reject(call.error());

  if (!call->name.starts_with(kPluginPrefix)) {
    CommandReply answer;
    if (reg_.invoke_handler) answer = reg_.invoke_handler(*this, call->name, call->args_json);
    if (!answer) return reply.reject("command " + call->name + " not found");
    if (!answer->ok()) return reply.reject(answer->error());
    return reply.resolve_json(answer->value());
  }

  std::string operation = call->name.substr(kPluginPrefix.size());
  if (!is_known_operation(operation)) return reply.reject(call->name + " not found");
  std::string plugin = operation.substr(0, operation.find('|'));
  if ((plugin == "dialog" || plugin == "fs" || plugin == "shell") && !has_plugin(plugin))
    return reply.reject("plug-in " + plugin + " is not registered");
  const char* uri = webkit_web_view_get_uri(window.view());
  Caller caller{window.label(), uri != nullptr && is_app_url(uri)};
  if (auto granted = check_grant(config_.capabilities, caller, operation); !granted)
    return reply.reject(granted.error());

  auto args = nlohmann::json::parse(call->args_json, nullptr, false);
  if (!args.is_object()) return reply.reject(call->name + ": the arguments are not a JSON object");
  run_operation(operation, window, args, reply);
}

void GtkBackend::run_operation(const std::string& operation, WebWindow& caller,
                               const nlohmann::json& args, Reply& reply) {
  bool handled = false;
  try {
    if (operation.starts_with("dialog|"))
      handled = run_dialog_operation(*this, operation, caller, args, reply);
    else if (operation.starts_with("fs|"))
      handled = run_fs_operation(*this, operation, caller, args, reply);
    else
      handled = run_core_operation(*this, operation, caller, args, reply);
  } catch (const nlohmann::json::exception& e) {
    // An argument of the wrong type: reject, naming the operation.
    return reply.reject(operation + ": invalid arguments: " + e.what());
  }
  if (!handled) reply.reject(operation + " is not available in this version of the framework");
}

Result<void> GtkBackend::open_with_system_handler(const std::string& target) {
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return make_error(text);
  }
  return {};
}

}  // namespace gtk
}  // namespace kavri::framework
