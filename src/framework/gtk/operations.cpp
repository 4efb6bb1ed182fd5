// The framework's own page-callable operations in the GTK backend: the
// application's identity, events, window and web-view queries (and the few
// setters, which the grant keeps from the page), path helpers and the shell's
// open. The grant has been checked before any of these runs.
#include <filesystem>

#include "framework/gtk/backend.h"
#include "framework/page_security.h"

namespace kavri::framework::gtk {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Version reported by "app|framework_version"; it is fixed in this code and independent of the
// application's own version from its configuration.
constexpr const char* kFrameworkVersion = "1.0.0";

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The check runs byte by byte with g_ascii_isalnum, so any non-ASCII byte fails the name,
  // including each byte of a UTF-8 letter such as "é".
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

// The window an operation is about: the one named by `label`, else the caller.
WebWindow* target_window(GtkBackend& app, WebWindow& caller, const json& args) {
  // A string "label" picks the live window with that label and yields null when none matches, even
  // if the caller is alive. A missing or non-string label falls back to the caller, and only while
  // the caller is alive.
  if (args.contains("label") && args["label"].is_string()) {
    for (auto* w : app.live_windows())
      if (w->label() == args["label"].get<std::string>()) return w;
    return nullptr;
  }
  return caller.alive() ? &caller : nullptr;
}

// These two builders give the {"x","y"} and {"width","height"} objects that every position and
// size reply uses.
json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }
json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

// A null monitor becomes JSON null, so callers can pass a lookup's result straight through.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  // GDK geometry is in logical pixels, and multiplying by the integer scale gives device pixels.
  // For example, a 1920x1080 logical monitor at scale 2 is reported as 3840x2160, and its origin
  // is doubled as well.
  int scale = gdk_monitor_get_scale_factor(monitor);
  // A monitor without a model string gets a JSON null "name", not an empty string.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"position", position_json(geometry.x * scale, geometry.y * scale)},
          {"size", size_json(geometry.width * scale, geometry.height * scale)},
          {"scaleFactor", scale}};
}

// Without a realized GdkWindow, which is the case before the first show or after destruction,
// every state flag reads as false.
bool window_state_has(WebWindow& w, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

// Sends to every live window, or only to those whose label equals only_label. Each window's
// emit_to_page then reaches only the listeners that its page registered for this event name.
void deliver_event(GtkBackend& app, const std::string& event, const json& payload,
                   const std::string* only_label) {
  for (auto* w : app.live_windows())
    if (only_label == nullptr || w->label() == *only_label) w->emit_to_page(event, payload);
}

bool run_event_operation(GtkBackend& app, const std::string& op, WebWindow& caller,
                         const json& args, Reply& reply) {
  // A missing "event" key gives an empty name, which valid_event_name refuses. The reply is
  // rejected and true is returned, because a rejected call still counts as handled.
  std::string event = args.value("event", std::string());
  if (!valid_event_name(event)) {
    reply.reject(op + ": invalid event name");
    return true;
  }
  if (op == "event|listen") {
    // The handler id comes from the page and is stored in the caller's set under the event name,
    // then echoed back as the listen id. Listening twice with the same id leaves one entry.
    long long handler = args.at("handler").get<long long>();
    caller.listeners()[event].insert(handler);
    reply.resolve(handler);
  } else if (op == "event|unlisten") {
    long long id = args.at("eventId").get<long long>();
    // An event with no entry, or an id that is not in the set, still resolves, so unlistening is a
    // no-op then.
    auto found = caller.listeners().find(event);
    if (found != caller.listeners().end()) found->second.erase(id);
    reply.resolve(nullptr);
  } else if (op == "event|emit") {
    // When "payload" is missing, listeners receive JSON null.
    deliver_event(app, event, args.value("payload", json()), nullptr);
    reply.resolve(nullptr);
  } else if (op == "event|emit_to") {
    // The target is either a bare label string or an object with a "label" field. Anything else
    // throws from at() or get().
    const json& target = args.at("target");
    std::string label =
        target.is_string() ? target.get<std::string>() : target.at("label").get<std::string>();
    deliver_event(app, event, args.value("payload", json()), &label);
    reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

bool run_app_operation(GtkBackend& app, const std::string& op, Reply& reply) {
  const AppConfig& c = app.config();
  // The comma operator runs resolve and then yields true, the "handled" result that every branch
  // of this function returns.
  if (op == "app|name") return reply.resolve(c.product_name), true;
  if (op == "app|version") return reply.resolve(c.version), true;
  if (op == "app|framework_version") return reply.resolve(kFrameworkVersion), true;
  if (op == "app|identifier") return reply.resolve(c.identifier), true;
  // The program is not installed from a package the framework knows.
  if (op == "app|bundle_type") return reply.resolve(nullptr), true;
  if (op == "app|supports_multiple_windows") return reply.resolve(true), true;
  if (op == "app|register_listener" || op == "app|remove_listener") {
    // These listeners exist for the back button of mobile systems.
    reply.reject(op + " is not supported on this platform");
    return true;
  }
  // Acts on every live window at once. gtk_widget_show_all also shows the child web view.
  if (op == "app|show" || op == "app|hide") {
    for (auto* w : app.live_windows()) {
      if (op == "app|show")
        gtk_widget_show_all(GTK_WIDGET(w->gtk_window()));
      else
        gtk_widget_hide(GTK_WIDGET(w->gtk_window()));
    }
    reply.resolve(nullptr);
    return true;
  }
  // An "app|" name not listed above returns false, so the dispatcher reports it as unhandled.
  return false;
}

// Positions and sizes below are multiplied by the widget's integer scale factor to give device
// pixels. Returning false means the name is not a query, so run_window_action gets its turn.
bool run_window_query(GtkBackend& app, const std::string& op, WebWindow& w, const json& args,
                      Reply& reply) {
  GtkWindow* gw = w.gtk_window();
  GtkWidget* widget = GTK_WIDGET(gw);
  int scale = gtk_widget_get_scale_factor(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (op == "window|scale_factor") return reply.resolve(scale), true;
  if (op == "window|inner_position" || op == "window|outer_position") {
    int x = 0, y = 0;
    // Before the window is realized there is no GdkWindow, and both positions answer (0,0).
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
      if (op == "window|inner_position") {
        // The origin is the top-left corner of the client area, without the title bar and borders.
        gdk_window_get_origin(gdk, &x, &y);
      } else {
        GdkRectangle frame{};
        // The frame extents include the window manager's decorations, so this is the outer corner.
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x, y = frame.y;
      }
    }
    return reply.resolve(position_json(x * scale, y * scale)), true;
  }
  if (op == "window|inner_size") {
    int width = 0, height = 0;
    // gtk_window_get_size gives the client size in logical pixels. At scale 2, an 800x600 window
    // answers 1600x1200.
    gtk_window_get_size(gw, &width, &height);
    return reply.resolve(size_json(width * scale, height * scale)), true;
  }
  if (op == "window|outer_size") {
    GdkRectangle frame{};
    // With no GdkWindow the frame stays all zero, and the answer is 0x0.
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
    return reply.resolve(size_json(frame.width * scale, frame.height * scale)), true;
  }
  if (op == "window|is_fullscreen")
    return reply.resolve(window_state_has(w, GDK_WINDOW_STATE_FULLSCREEN)), true;
  if (op == "window|is_minimized")
    return reply.resolve(window_state_has(w, GDK_WINDOW_STATE_ICONIFIED)), true;
  if (op == "window|is_maximized")
    return reply.resolve(window_state_has(w, GDK_WINDOW_STATE_MAXIMIZED)), true;
  if (op == "window|is_focused") return reply.resolve(bool(gtk_window_is_active(gw))), true;
  if (op == "window|is_decorated") return reply.resolve(bool(gtk_window_get_decorated(gw))), true;
  if (op == "window|is_resizable") return reply.resolve(bool(gtk_window_get_resizable(gw))), true;
  // These two answers come from the window's configuration, not from a GTK call.
  if (op == "window|is_maximizable") return reply.resolve(w.config().maximizable), true;
  if (op == "window|is_minimizable") return reply.resolve(w.config().minimizable), true;
  if (op == "window|is_closable") return reply.resolve(bool(gtk_window_get_deletable(gw))), true;
  if (op == "window|is_visible") return reply.resolve(bool(gtk_widget_get_visible(widget))), true;
  if (op == "window|is_enabled") return reply.resolve(bool(gtk_widget_get_sensitive(widget))), true;
  if (op == "window|is_always_on_top")
    return reply.resolve(window_state_has(w, GDK_WINDOW_STATE_ABOVE)), true;
  if (op == "window|title") {
    const char* title = gtk_window_get_title(gw);
    // A window without a title answers "" rather than null.
    return reply.resolve(title != nullptr ? title : ""), true;
  }
  if (op == "window|theme") return reply.resolve(theme_name(app.theme())), true;
  if (op == "window|current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // An unrealized window has no monitor, so the answer is null.
    return reply.resolve(gdk != nullptr
                             ? monitor_json(gdk_display_get_monitor_at_window(display, gdk))
                             : json(nullptr)),
           true;
  }
  if (op == "window|primary_monitor")
    return reply.resolve(monitor_json(gdk_display_get_primary_monitor(display))), true;
  if (op == "window|available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return reply.resolve(list), true;
  }
  if (op == "window|monitor_from_point") {
    // The point is divided by this window's scale so that it can be compared with GDK's logical
    // monitor geometry. For example, (3000, 500) at scale 2 becomes (1500, 250). The cast
    // truncates toward zero.
    int x = static_cast<int>(args.at("x").get<double>()) / scale;
    int y = static_cast<int>(args.at("y").get<double>()) / scale;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g{};
      gdk_monitor_get_geometry(m, &g);
      // Right and bottom edges are exclusive, so a point on a shared edge counts for the monitor
      // that begins there.
      if (x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height)
        return reply.resolve(monitor_json(m)), true;
    }
    // A point outside every monitor resolves to null rather than rejecting.
    return reply.resolve(nullptr), true;
  }
  if (op == "window|cursor_position") {
    int x = 0, y = 0;
    // Without a default seat the answer is (0,0). Otherwise the pointer's screen position is
    // scaled like the other positions.
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return reply.resolve(position_json(x * scale, y * scale)), true;
  }
  // These names are known but rejected here, which differs from an unknown name that returns
  // false.
  if (op == "window|activity_name" || op == "window|scene_identifier") {
    reply.reject(op + " is not supported on this platform");
    return true;
  }
  return false;
}

bool run_window_action(const std::string& op, WebWindow& w, const json& args, Reply& reply) {
  GtkWindow* gw = w.gtk_window();
  if (op == "window|internal_toggle_maximize") {
    // A maximized window is restored. Otherwise it is maximized only if it is resizable, so a
    // fixed-size window stays as it is.
    if (window_state_has(w, GDK_WINDOW_STATE_MAXIMIZED))
      gtk_window_unmaximize(gw);
    else if (gtk_window_get_resizable(gw))
      gtk_window_maximize(gw);
  } else if (op == "window|set_title") {
    gtk_window_set_title(gw, args.at("value").get<std::string>().c_str());
  } else if (op == "window|set_size") {
    // Width and height are taken in GTK's logical pixels, unlike the device pixels the queries
    // report.
    gtk_window_resize(gw, args.at("value").at("width").get<int>(),
                      args.at("value").at("height").get<int>());
  } else if (op == "window|center") {
    // This sets the placement policy to centered instead of moving the window to computed
    // coordinates.
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  } else if (op == "window|show") {
    gtk_widget_show_all(GTK_WIDGET(gw));
  } else if (op == "window|hide") {
    gtk_widget_hide(GTK_WIDGET(gw));
  } else if (op == "window|set_focus") {
    gtk_window_present(gw);
  } else if (op == "window|minimize") {
    gtk_window_iconify(gw);
  } else if (op == "window|maximize") {
    gtk_window_maximize(gw);
  } else if (op == "window|unmaximize") {
    gtk_window_unmaximize(gw);
  } else if (op == "window|set_fullscreen") {
    if (args.at("value").get<bool>())
      gtk_window_fullscreen(gw);
    else
      gtk_window_unfullscreen(gw);
  } else if (op == "window|set_always_on_top") {
    gtk_window_set_keep_above(gw, args.at("value").get<bool>());
  } else if (op == "window|set_resizable") {
    gtk_window_set_resizable(gw, args.at("value").get<bool>());
  } else if (op == "window|set_decorations") {
    gtk_window_set_decorated(gw, args.at("value").get<bool>());
  } else if (op == "window|close") {
    // close requests the window close through delete-event, so on_delete's CloseRequested event
    // comes first. destroy skips that request and destroys the widget at once.
    gtk_window_close(gw);
  } else if (op == "window|destroy") {
    gtk_widget_destroy(GTK_WIDGET(gw));
  } else {
    return false;
  }
  // Every handled action resolves with null after its GTK call, whether or not the window changed.
  reply.resolve(nullptr);
  return true;
}

bool run_webview_operation(GtkBackend& app, const std::string& op, WebWindow& w, Reply& reply) {
  // The view's allocation is relative to its parent window, and it is scaled to device pixels like
  // the window queries.
  GtkWidget* view = GTK_WIDGET(w.view());
  int scale = gtk_widget_get_scale_factor(view);
  if (op == "webview|get_all_webviews") {
    json list = json::array();
    for (auto* win : app.live_windows())
      list.push_back({{"label", win->label()}, {"windowLabel", win->label()}});
    return reply.resolve(list), true;
  }
  if (op == "webview|webview_position") {
    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    return reply.resolve(position_json(a.x * scale, a.y * scale)), true;
  }
  if (op == "webview|webview_size") {
    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    return reply.resolve(size_json(a.width * scale, a.height * scale)), true;
  }
  if (op == "webview|internal_toggle_devtools") {
    // Developer tools are not part of the shipped program; the toggle is
    // answered and changes nothing.
    return reply.resolve(nullptr), true;
  }
  return false;
}

// --- paths

std::optional<fs::path> known_folder(GtkBackend& app, const std::string& name) {
  // Names starting with "app" map to the application's own folders, and the rest map to GLib's
  // user directories. An unknown name gives nullopt.
  const AppFolders& f = app.folders();
  auto user_dir = [](GUserDirectory d) -> std::optional<fs::path> {
    // GLib yields null for an XDG user directory that is not set. That becomes nullopt, and the
    // request is rejected as an unknown folder.
    const char* p = g_get_user_special_dir(d);
    if (p == nullptr) return std::nullopt;
    return fs::path(p);
  };
  if (name == "appConfig") return f.config;
  if (name == "appData") return f.data;
  if (name == "appLocalData") return f.local_data;
  if (name == "appCache") return f.cache;
  if (name == "appLog") return f.log;
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  // "data" and "localData" answer the same folder here.
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return user_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return user_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return user_dir(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return user_dir(G_USER_DIRECTORY_VIDEOS);
  return std::nullopt;
}

bool run_path_operation(GtkBackend& app, const std::string& op, const json& args, Reply& reply) {
  if (op == "path|resolve_directory") {
    auto base = known_folder(app, args.at("directory").get<std::string>());
    if (!base) return reply.reject("unknown folder"), true;
    fs::path p = *base;
    // fs::path's /= appends a relative "path" to the folder but lets an absolute one replace it.
    // The result is normalized lexically only, so "a/../b" becomes "b".
    if (args.contains("path") && args["path"].is_string()) p /= args["path"].get<std::string>();
    return reply.resolve(p.lexically_normal().string()), true;
  }
  if (op == "path|resolve" || op == "path|join") {
    fs::path p;
    // Parts are joined left to right, and an absolute part discards everything before it, so ["a",
    // "/b", "c"] gives "/b/c". An empty list gives an empty path.
    for (const auto& part : args.at("paths")) p /= part.get<std::string>();
    // absolute() puts the current directory in front of a relative result. Symbolic links are not
    // resolved.
    if (op == "path|resolve") p = fs::absolute(p);
    return reply.resolve(p.lexically_normal().string()), true;
  }
  // Every remaining operation needs "path", and a missing key throws from at().
  fs::path p = args.at("path").get<std::string>();
  if (op == "path|normalize") return reply.resolve(p.lexically_normal().string()), true;
  if (op == "path|dirname") {
    // "/" is its own parent and a bare "a.txt" has none. Both are rejected rather than answered
    // with "" or the same path.
    if (!p.has_parent_path() || p.parent_path() == p)
      return reply.reject("path has no parent folder"), true;
    return reply.resolve(p.parent_path().string()), true;
  }
  if (op == "path|basename") {
    std::string name = p.filename().string();
    std::string ext = args.value("ext", std::string());
    // The suffix is cut only when it ends the file name. With "report.pdf", ext ".pdf" gives
    // "report" and ext "pdf" gives "report.".
    if (!ext.empty() && name.ends_with(ext)) name.resize(name.size() - ext.size());
    return reply.resolve(name), true;
  }
  if (op == "path|extname") {
    // extension() includes the leading dot and is empty for "README" or ".bashrc", which are
    // rejected. Otherwise the dot is dropped, so "a.tar.gz" answers "gz".
    std::string ext = p.extension().string();
    if (ext.empty()) return reply.reject("path has no extension"), true;
    return reply.resolve(ext.substr(1)), true;
  }
  if (op == "path|is_absolute") return reply.resolve(p.is_absolute()), true;
  return false;
}

}  // namespace

// True means the reply has been settled, and false means no handler knows the name. Argument
// errors from at() and get() throw out of this function.
bool run_core_operation(GtkBackend& app, const std::string& op, WebWindow& caller, const json& args,
                        Reply& reply) {
  if (op.starts_with("event|")) return run_event_operation(app, op, caller, args, reply);
  if (op.starts_with("app|")) return run_app_operation(app, op, reply);
  if (op.starts_with("path|")) return run_path_operation(app, op, args, reply);
  if (op == "shell|open") {
    std::string target = args.at("path").get<std::string>();
    // The target must pass the shell rule before the system handler sees it. A failure to open is
    // rejected with the handler's own error text.
    if (!shell_open_allowed(target)) return reply.reject("shell open: target not allowed"), true;
    if (auto ok = GtkBackend::open_with_system_handler(target); !ok)
      return reply.reject("shell open: " + ok.error()), true;
    return reply.resolve(nullptr), true;
  }
  if (op == "resources|close") {
    // The only resources the page can hold are the file-system line readers.
    if (!close_fs_resource(caller, args.at("rid").get<long long>()))
      return reply.reject("unknown resource"), true;
    return reply.resolve(nullptr), true;
  }
  // Handled before any window lookup because it needs no target window.
  if (op == "window|get_all_windows") {
    json labels = json::array();
    for (auto* w : app.live_windows()) labels.push_back(w->label());
    return reply.resolve(labels), true;
  }
  if (op.starts_with("window|") || op.starts_with("webview|")) {
    WebWindow* w = target_window(app, caller, args);
    // For these two families, a missing window is a rejection, not an unhandled name.
    if (w == nullptr) return reply.reject(op + ": window not found"), true;
    if (op.starts_with("webview|")) return run_webview_operation(app, op, *w, reply);
    // Queries are tried first. A name unknown to both functions leaves false.
    return run_window_query(app, op, *w, args, reply) || run_window_action(op, *w, args, reply);
  }
  return false;
}

}  // namespace kavri::framework::gtk
