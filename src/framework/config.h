// The application configuration our web-view framework is built from: the
// program's identity, its windows, the page's security policy, the plug-ins,
// the capability grant and the embedded page. The host fills it from its
// manifest; the framework only reads it. Toolkit-free on purpose, so another
// backend (WebView2) can take the same value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "embedded_assets.h"

namespace kavri::framework {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string program_name;
};

// One window the framework creates when the event loop is ready. Fields
// without a manifest value keep these defaults.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a key of the asset table, without the leading "/"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  bool drag_drop_handler = true;  // the framework, not the page, takes dropped files
  bool incognito = false;         // false: the persistent profile
};

// Which page-callable operations a page may use. An operation is named
// "<plug-in>|<operation>", for example "window|theme" or "dialog|open".
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // labels the grant applies to
  bool local_pages_only = true;      // never to a remote page
  std::vector<std::string> operations;
};

// Paths of the file-system plug-in, with the folder variables $APPCONFIG,
// $APPDATA, $APPLOCALDATA, $APPCACHE and $APPLOG.
struct FsScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PluginConfig {
  std::string name;  // "dialog", "fs", "shell"
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<PluginConfig> plugins;  // configured plug-ins (settings: their defaults)
  std::vector<Capability> capabilities;
  FsScope fs_scope;
  const EmbeddedAssetTable* assets = nullptr;
};

}  // namespace kavri::framework
