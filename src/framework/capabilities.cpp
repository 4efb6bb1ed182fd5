/*
 * Holds the fixed list of operation names a page can call, and checks one call against the
 * capability grant. The router asks is_known_operation first, so an unlisted name is refused as
 * not found. Only then does it call check_grant, which scans the capabilities in order and allows
 * the call at the first one that passes the page, window and operation tests. The list is searched
 * linearly on each call, so its order does not matter.
 */
#include "framework/capabilities.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavri::framework {

namespace {

// Granted or not, these are the operations a page can name. Anything else is
// answered as unknown before the grant is consulted.
constexpr std::array kKnownOperations = std::to_array<std::string_view>({
    // application
    "app|name",
    "app|version",
    "app|framework_version",
    "app|identifier",
    "app|bundle_type",
    "app|supports_multiple_windows",
    "app|register_listener",
    "app|remove_listener",
    "app|show",
    "app|hide",
    // dialogs
    "dialog|message",
    "dialog|open",
    "dialog|save",
    "dialog|ask",
    "dialog|confirm",
    // events
    "event|emit",
    "event|emit_to",
    "event|listen",
    "event|unlisten",
    // file system
    "fs|exists",
    "fs|mkdir",
    "fs|read_dir",
    "fs|read_file",
    "fs|read_text_file",
    "fs|read_text_file_lines",
    "fs|read_text_file_lines_next",
    "fs|write_file",
    "fs|write_text_file",
    "fs|remove",
    "fs|rename",
    "fs|copy_file",
    // images
    "image|new",
    "image|from_bytes",
    "image|from_path",
    "image|rgba",
    "image|size",
    // menus
    "menu|new",
    "menu|create_default",
    "menu|append",
    "menu|prepend",
    "menu|insert",
    "menu|remove",
    "menu|remove_at",
    "menu|items",
    "menu|get",
    "menu|popup",
    "menu|text",
    "menu|set_text",
    "menu|is_enabled",
    "menu|set_enabled",
    "menu|is_checked",
    "menu|set_checked",
    "menu|set_accelerator",
    "menu|set_icon",
    "menu|set_as_app_menu",
    "menu|set_as_window_menu",
    "menu|set_as_help_menu_for_nsapp",
    "menu|set_as_windows_menu_for_nsapp",
    // paths
    "path|resolve_directory",
    "path|resolve",
    "path|normalize",
    "path|join",
    "path|dirname",
    "path|basename",
    "path|extname",
    "path|is_absolute",
    // resources
    "resources|close",
    // shell
    "shell|open",
    "shell|execute",
    "shell|spawn",
    "shell|kill",
    // tray
    "tray|new",
    "tray|get_by_id",
    "tray|remove_by_id",
    "tray|set_icon",
    "tray|set_icon_as_template",
    "tray|set_icon_with_as_template",
    "tray|set_menu",
    "tray|set_show_menu_on_left_click",
    "tray|set_temp_dir_path",
    "tray|set_title",
    "tray|set_tooltip",
    "tray|set_visible",
    // web views
    "webview|get_all_webviews",
    "webview|webview_position",
    "webview|webview_size",
    "webview|internal_toggle_devtools",
    "webview|set_webview_size",
    "webview|set_webview_position",
    // windows: queries
    "window|get_all_windows",
    "window|scale_factor",
    "window|inner_position",
    "window|outer_position",
    "window|inner_size",
    "window|outer_size",
    "window|is_fullscreen",
    "window|is_minimized",
    "window|is_maximized",
    "window|is_focused",
    "window|is_decorated",
    "window|is_resizable",
    "window|is_maximizable",
    "window|is_minimizable",
    "window|is_closable",
    "window|is_visible",
    "window|is_enabled",
    "window|is_always_on_top",
    "window|title",
    "window|theme",
    "window|current_monitor",
    "window|primary_monitor",
    "window|available_monitors",
    "window|monitor_from_point",
    "window|cursor_position",
    "window|activity_name",
    "window|scene_identifier",
    "window|internal_toggle_maximize",
    // windows: setters
    "window|set_title",
    "window|set_size",
    "window|set_min_size",
    "window|set_position",
    "window|center",
    "window|show",
    "window|hide",
    "window|set_focus",
    "window|minimize",
    "window|maximize",
    "window|unmaximize",
    "window|set_fullscreen",
    "window|set_always_on_top",
    "window|set_resizable",
    "window|set_decorations",
    "window|close",
    "window|destroy",
});

}  // namespace

// The span views the static array, so it stays valid for the program's life.
std::span<const std::string_view> known_operations() { return kKnownOperations; }

bool is_known_operation(std::string_view operation) {
  // This is an exact, case-sensitive match: "window|Theme" or "plugin:window|theme" is not known,
  // because the caller strips the prefix before asking.
  return std::find(kKnownOperations.begin(), kKnownOperations.end(), operation) !=
         kKnownOperations.end();
}

Result<void> check_grant(std::span<const Capability> capabilities, const Caller& caller,
                         std::string_view operation) {
  // Nothing is granted by default: an empty span falls straight through to the refusal.
  for (const auto& cap : capabilities) {
    // A local-pages-only capability is skipped for a remote page, such as a window navigated away
    // from the app scheme; one with the flag false applies to both kinds of page.
    if (cap.local_pages_only && !caller.local_page) continue;
    // The window label must appear verbatim in the capability's list, and an empty list applies to
    // no window.
    if (std::find(cap.windows.begin(), cap.windows.end(), caller.window_label) == cap.windows.end())
      continue;
    // The first match wins. With two capabilities for "main", only one listing "dialog|open", a
    // call of "dialog|open" from main is allowed by that one even though the other lacks it.
    if (std::find(cap.operations.begin(), cap.operations.end(), operation) != cap.operations.end())
      return {};
  }
  // This is reached also when the window has no capability at all; the message then still blames
  // the window's grant.
  return make_error(std::string(operation) + " not allowed: the capability grant of window '" +
                    std::string(caller.window_label) + "' does not include it");
}

}  // namespace kavri::framework
