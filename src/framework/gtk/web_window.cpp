// One window of the GTK backend with its web view: created from its
// configuration, it loads its page from the app scheme, keeps the page on the
// application's own origin, hands _blank links to the system's handler, takes
// dropped files itself, carries the IPC channel and reports window events.
#include <cstring>
#include <iostream>
#include <memory>

#include "framework/gtk/backend.h"
#include "framework/page_security.h"

namespace kavri::generated {
// Page scripts linked in from generated code. The core script is always injected, and the dialog
// script only when the dialog plugin is present.
extern const std::string_view page_core_script;
extern const std::string_view page_dialog_script;
}  // namespace kavri::generated

namespace kavri::framework::gtk {

namespace {

// Name of the script message handler. Both the registration and the signal detail are built from
// it, so they always match.
constexpr const char* kChannel = "kavri";
// The only drag target that is taken as dropped files.
constexpr const char* kUriListTarget = "text/uri-list";

// Every signal in this file is connected with the WebWindow as user data, and this casts it back.
WebWindow* self_of(gpointer data) { return static_cast<WebWindow*>(data); }

// Returns the part after "blob:", or an empty view when there is no such prefix, so a blob address
// can be tested like the address it wraps.
std::string_view strip_blob(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) ? uri.substr(kBlob.size()) : std::string_view();
}

// Every trampoline runs its body through the exception barrier.

void on_destroy(GtkWidget*, gpointer data) {
  // on_destroyed clears the window's pointers and tells the backend the window is gone.
  shielded("closing the window", [data] { self_of(data)->on_destroyed(); });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  shielded("the close request", [data] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    self_of(data)->app().emit_window_event(*self_of(data), event);
  });
  return FALSE;  // the close is never intercepted
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  shielded("a window move or resize", [widget, data] {
    int x = 0, y = 0, w = 0, h = 0;
    // Position and size are read from the window rather than from the event, in GTK's logical
    // pixels.
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    self_of(data)->on_configure(x, y, w, h);
  });
  return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  shielded("a focus change", [focus, data] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    // The same handler serves focus-in and focus-out, and the event's in flag tells which one
    // fired.
    event.focused = focus->in != 0;
    self_of(data)->app().emit_window_event(*self_of(data), event);
  });
  return FALSE;
}

void on_scale_factor(GObject* object, GParamSpec*, gpointer data) {
  shielded("a scale change", [object, data] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    // The factor is read from the widget after the notify, so the event carries the new value.
    event.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(object));
    self_of(data)->app().emit_window_event(*self_of(data), event);
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  shielded("an IPC call", [=] { self_of(data)->on_script_message(value, reply); });
  // TRUE tells WebKit that the message is taken and answered through the reply, which the Reply
  // wrapper in on_script_message settles.
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  shielded("a page load", [=] { self_of(data)->on_load_changed(event); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // A failure here leaves the decision to WebKit's default.
  return shielded(
      "a navigation decision", [=] { return self_of(data)->on_decide_policy(decision, type); },
      gboolean(FALSE));
}

// WebDriver closes a window through the view; it is a close like the user's.
void on_view_close(WebKitWebView*, gpointer data) {
  shielded("closing the view", [data] {
    // Destroying the GTK window runs on_destroy, the same teardown a user's close leads to.
    if (auto* w = self_of(data)->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w));
  });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  shielded("recovering the page", [=] { self_of(data)->on_web_process_terminated(reason); });
}

// --- Dropped files. Only drags of files from outside the window are taken;
// drags inside the page stay the page's.

bool is_file_drag(GdkDragContext* context) {
  // A drag whose source widget lives in this process belongs to the page. Only drags from other
  // programs count as file drags.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  // The drag qualifies if any of its offered targets is text/uri-list.
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  // Accepting the drag as a copy and returning TRUE keeps WebKit's own motion handling from seeing
  // it.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // Stopping the emission keeps WebKit from handling the leave of a drag it never saw enter.
  if (is_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  if (!is_file_drag(context)) return FALSE;
  // This only requests the URI list, and the data arrives later in drag-data-received.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void take_dropped_files(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                        GtkSelectionData* data, guint time, gpointer self) {
  // The emission is stopped first, so WebKit's handler never receives the file list.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // A URI that is not a local file URI yields null and is skipped.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // The drag is finished as a successful copy before the paths are handed on, even when no path
  // remains.
  gtk_drag_finish(context, TRUE, FALSE, time);
  self_of(self)->on_drop(std::move(paths), x, y);
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint, guint time, gpointer self) {
  // Drags that are not file drags are left to WebKit.
  if (!is_file_drag(context)) return;
  shielded("dropped files", [=] { take_dropped_files(widget, context, x, y, data, time, self); });
}

}  // namespace

WebWindow::WebWindow(GtkBackend& app, WindowConfig config, WebKitWebContext* context)
    : app_(app), config_(std::move(config)) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  // Registering the handler with reply means each message carries a WebKitScriptMessageReply that
  // must be answered.
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(gtk::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannel, nullptr);
  install_page_scripts(ucm);

  // Only a build whose test hooks set attach_automation marks the view as controlled by
  // automation.
  bool automation = test_hooks().attach_automation != nullptr;
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", ucm, "is-controlled-by-automation",
                                       automation, nullptr));
  g_object_unref(ucm);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Developer extras, script-opened windows and swipe navigation are all turned off for the page.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is panels, text and tables; drawing it without GPU compositing
  // costs it nothing visible and keeps the web process about 150 MB smaller
  // wherever GL is rendered in software.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Console messages go to stdout only under automation.
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  GdkGeometry geometry{};
  int hints = 0;
  // A limit is hinted as soon as either of its sides is configured. The unset side of a minimum is
  // 0, and the unset side of a maximum is G_MAXINT16.
  if (config_.min_width || config_.min_height) {
    geometry.min_width = config_.min_width.value_or(0);
    geometry.min_height = config_.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    geometry.max_width = config_.max_width.value_or(G_MAXINT16);
    geometry.max_height = config_.max_height.value_or(G_MAXINT16);
    hints |= GDK_HINT_MAX_SIZE;
  }
  // Without any configured limit, the window keeps GTK's default geometry.
  if (hints != 0)
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  // Maximize and fullscreen are requested before the window is shown.
  if (config_.maximized) gtk_window_maximize(window_);
  if (config_.fullscreen) gtk_window_fullscreen(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // All handlers are connected before the first load, so no load event or IPC message of the first
  // page is missed.
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(gtk::on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(gtk::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(gtk::on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(gtk::on_web_process_terminated),
                   this);
  // Drop handlers exist only when the configuration asks for them. Otherwise WebKit handles every
  // drag.
  if (config_.drag_drop_handler) connect_drag_and_drop();

  webkit_web_view_load_uri(view_, entry_url().c_str());
  // A hidden window still shows its view, so the page is ready when the window is shown later.
  if (config_.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (config_.focus) gtk_window_present(window_);
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
  }
}

WebWindow::~WebWindow() {
  // File resources are dropped in every case. Handlers are disconnected only while window_ exists,
  // because on_destroyed has already disconnected them and set it to null.
  drop_fs_resources(*this);
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
  }
}

void WebWindow::install_page_scripts(WebKitUserContentManager* ucm) {
  // The label goes in as a KAVRI_METADATA constant ahead of the core script. The whole source is
  // injected at document start in the top frame only, so it runs before the page's own scripts on
  // each load.
  nlohmann::json metadata = {{"windowLabel", config_.label}};
  std::string source = "const KAVRI_METADATA = " + metadata.dump() + ";\n";
  source += generated::page_core_script;
  if (app_.has_plugin("dialog")) {
    source += "\n";
    source += generated::page_dialog_script;
  }
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void WebWindow::connect_drag_and_drop() {
  // Connected before WebKit's own class handlers run, so a file drag stops
  // here and the page's drop targets never see it.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

Result<void> WebWindow::show() {
  // Once on_destroyed has cleared window_, this returns an error instead of touching GTK.
  if (window_ == nullptr) return make_error("the window no longer exists");
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<void> WebWindow::set_focus() {
  if (window_ == nullptr) return make_error("the window no longer exists");
  gtk_window_present(window_);
  return {};
}

void WebWindow::on_destroyed() {
  // Handlers are disconnected first, so no later signal reaches a half-torn-down object. Listeners
  // and file resources belong to the page and go with it, and the backend is told last.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  view_ = nullptr;
  listeners_.clear();
  drop_fs_resources(*this);
  app_.window_destroyed(*this);
}

void WebWindow::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  Reply answer(reply, value, *this);
  // The early returns settle the reply with a rejection. A non-string message never reaches
  // handle_ipc.
  if (!alive()) return answer.reject("the window no longer exists");
  if (!jsc_value_is_string(value)) return answer.reject("malformed IPC message");
  // The string from JSC is released with g_free when text leaves scope.
  std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  app_.handle_ipc(*this, std::string_view(text.get()), answer);
}

// The page address is the app origin, a slash and the configured url, so url "index.html" gives
// kAppOrigin followed by "/index.html".
std::string WebWindow::entry_url() const { return std::string(kAppOrigin) + "/" + config_.url; }

namespace {
// The page is brought back at most this many times within the window below;
// a page that keeps ending its web process is not reloaded in a loop.
constexpr std::size_t kMaxPageRestarts = 3;
// Sixty seconds in microseconds, the unit of g_get_monotonic_time.
constexpr gint64 kPageRestartWindowUs = 60 * G_USEC_PER_SEC;

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended on purpose";
  }
  // Reached only for a reason value outside the three cases.
  return "of an unknown reason";
}
}  // namespace

void WebWindow::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
  std::cerr << "[Kavri] The page's web process ended because " << termination_reason(reason) << "."
            << std::endl;
  // Whoever ended it on purpose decides what comes next.
  drop_fs_resources(*this);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !alive()) return;
  // A crash or memory kill of a live window also drops its listeners, because the reloaded page
  // registers its own.
  listeners_.clear();
  const gint64 now = g_get_monotonic_time();
  // Restarts older than the window are forgotten. For example, restarts at 0 s, 20 s and 40 s
  // block a crash at 50 s, but a crash at 61 s finds two recent entries and reloads.
  std::erase_if(page_restarts_, [now](gint64 at) { return now - at >= kPageRestartWindowUs; });
  if (page_restarts_.size() >= kMaxPageRestarts) {
    std::cerr << "[Kavri] The page ended " << page_restarts_.size()
              << " times within a minute; it is not reloaded again." << std::endl;
    show_page_failure_message();
    return;
  }
  page_restarts_.push_back(now);
  std::cerr << "[Kavri] Reloading the page." << std::endl;
  webkit_web_view_load_uri(view_, entry_url().c_str());
}

void WebWindow::show_page_failure_message() {
  // The dialog is modal to this window and destroys itself when the user answers.
  GtkWidget* dialog = gtk_message_dialog_new(
      window_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
      "The page of this window stopped working several times in a short while.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "It was not loaded again. Close the window and start the program again to continue.");
  gtk_window_set_title(GTK_WINDOW(dialog), config_.title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

void WebWindow::show_refused_drop_message(const std::vector<std::string>& names) {
  std::string listed;
  // Each name passes through valid_utf8 before it goes into the dialog text.
  for (const auto& name : names) listed += "\n" + valid_utf8(name);
  GtkWidget* dialog =
      gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                             "A dropped file name is not valid UTF-8, so the page cannot use it.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           ("Not attached:" + listed).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Dropped files");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

void WebWindow::on_load_changed(WebKitLoadEvent event) {
  // A committed load means a new document, so the old page's listeners and file resources are
  // dropped before the new page's scripts can register.
  if (event == WEBKIT_LOAD_COMMITTED) {
    listeners_.clear();
    drop_fs_resources(*this);
  }
  if (event == WEBKIT_LOAD_FINISHED && test_hooks().on_load_finished != nullptr) {
    // When the view reports no URI, the hook receives "".
    const char* uri = webkit_web_view_get_uri(view_);
    test_hooks().on_load_finished(uri != nullptr ? uri : "");
  }
}

gboolean WebWindow::on_decide_policy(WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type) {
  // Response decisions are left to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window ever opens. A link with target _blank to the web,
    // mail or telephone goes to the system's handler under the shell's rule.
    bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // Opening happens only for a link click, with the shell plugin present, an external address
    // and the shell rule passing. The new window is refused in every case.
    if (clicked && app_.has_plugin("shell") && is_external_link(uri) && shell_open_allowed(uri)) {
      if (auto opened = GtkBackend::open_with_system_handler(uri); !opened)
        std::cerr << "[Kavri] could not open " << uri << ": " << opened.error() << std::endl;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The page never leaves the application's own origin. Its own blob
  // addresses stay on it (the page saves a file by a download link to one).
  if (is_app_url(uri) || uri == "about:blank" || is_app_url(strip_blob(uri))) {
    // Navigations to the app origin, about:blank and app blob addresses proceed, and every other
    // address is ignored.
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE in every navigation branch, because the decision has been made here.
  return TRUE;
}

void WebWindow::on_configure(int x, int y, int width, int height) {
  // Moves and resizes are reported separately, each only when its values differ from the last ones
  // seen.
  if (x != last_x_ || y != last_y_) {
    last_x_ = x, last_y_ = y;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.x = x, event.y = y;
    app_.emit_window_event(*this, event);
  }
  if (width != last_width_ || height != last_height_) {
    last_width_ = width, last_height_ = height;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.width = width, event.height = height;
    app_.emit_window_event(*this, event);
  }
}

void WebWindow::on_drop(std::vector<std::string> dropped, int x, int y) {
  // A name that is not UTF-8 (a Latin-1 "r\xe9sum\xe9.pdf") has no text that
  // names the file, so the page is not handed a look-alike it cannot open;
  // the user is told instead, as the file dialogs tell.
  std::vector<std::string> paths;
  std::vector<std::string> refused;
  for (auto& path : dropped) {
    const bool text = g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr);
    (text ? paths : refused).push_back(std::move(path));
  }
  // Refused names are listed in one dialog, while the valid paths still reach the page.
  if (!refused.empty()) show_refused_drop_message(refused);
  // When no path remains, neither the backend nor the page hears of the drop.
  if (paths.empty()) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::DragDrop;
  event.x = x, event.y = y;
  event.paths = paths;
  app_.emit_window_event(*this, event);
  // The backend event and the page event carry the same paths and drop point.
  emit_to_page("kavri://drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void WebWindow::emit_to_page(const std::string& event, const nlohmann::json& payload) {
  // Nothing is sent once the window has been destroyed.
  if (view_ == nullptr) return;
  auto found = listeners_.find(event);
  // No script runs when the page has no listener for the event.
  if (found == listeners_.end() || found->second.empty()) return;
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : found->second) ids.push_back(id);
  // Text that is not UTF-8 (a dropped file's name, say) reaches the page
  // with U+FFFD in its place rather than failing the event.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  // The call is guarded, so a page without the internals object ignores it. The handler ids tell
  // the page which listeners to run.
  std::string script = "window.__KAVRI_INTERNALS__&&window.__KAVRI_INTERNALS__.dispatchEvent(" +
                       nlohmann::json(event).dump(-1, ' ', false, kReplace) + "," +
                       payload.dump(-1, ' ', false, kReplace) + "," + ids.dump() + ")";
  // The script runs without a callback, so its result and any error are discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace kavri::framework::gtk
