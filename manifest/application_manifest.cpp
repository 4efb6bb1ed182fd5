/*
 * Turns the JSON application manifest and its capability files into a framework::AppConfig,
 * failing with a message instead of filling in defaults for required fields.
 * build_application_manifest hands the compiled-in texts to parse_application_manifest, which runs
 * parse inside a try so that a missing key (from at) or a wrong type (from get or value) becomes
 * an error Result instead of an exception. parse reads identity and package, then windows through
 * parse_window, then the security policy and plug-ins, then each listed capability through
 * parse_capability. Windows must be read before capabilities, because each capability's window
 * names are checked against the labels collected from them. The config keeps a pointer to the
 * asset table, so the table must outlive it.
 */
#include "application_manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "framework/capabilities.h"

namespace kavri::generated {
extern const std::string_view manifest_application_json;
extern const std::string_view manifest_capability_main_json;
}  // namespace kavri::generated

namespace kavri {

namespace {

using framework::AppConfig;
using nlohmann::json;

// Any other key under "plugins" makes parse fail.
const std::set<std::string> kKnownPlugins = {"dialog", "fs", "shell"};

// label and title are required and throw when missing. Every other field keeps the WindowConfig
// default when absent, and the min/max limits are set only when present. A width or height of 0 or
// less is rejected.
Result<framework::WindowConfig> parse_window(const json& w) {
  framework::WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.url = w.value("url", c.url);
  c.title = w.at("title").get<std::string>();
  c.width = w.value("width", c.width);
  c.height = w.value("height", c.height);
  if (w.contains("minWidth")) c.min_width = w["minWidth"].get<int>();
  if (w.contains("minHeight")) c.min_height = w["minHeight"].get<int>();
  if (w.contains("maxWidth")) c.max_width = w["maxWidth"].get<int>();
  if (w.contains("maxHeight")) c.max_height = w["maxHeight"].get<int>();
  c.resizable = w.value("resizable", c.resizable);
  c.maximizable = w.value("maximizable", c.maximizable);
  c.minimizable = w.value("minimizable", c.minimizable);
  c.closable = w.value("closable", c.closable);
  c.decorations = w.value("decorations", c.decorations);
  c.visible = w.value("visible", c.visible);
  c.focus = w.value("focus", c.focus);
  c.maximized = w.value("maximized", c.maximized);
  c.fullscreen = w.value("fullscreen", c.fullscreen);
  c.always_on_top = w.value("alwaysOnTop", c.always_on_top);
  c.skip_taskbar = w.value("skipTaskbar", c.skip_taskbar);
  c.zoom_hotkeys = w.value("zoomHotkeysEnabled", c.zoom_hotkeys);
  c.drag_drop_handler = w.value("dragDropEnabled", c.drag_drop_handler);
  c.incognito = w.value("incognito", c.incognito);
  if (c.label.empty()) return make_error("a window has an empty label");
  if (c.width <= 0 || c.height <= 0) return make_error("window '" + c.label + "' has no size");
  return c;
}

Result<framework::Capability> parse_capability(std::string_view name, std::string_view text) {
  // With exceptions off, bad syntax gives a discarded value instead of a throw, so the message can
  // name the file.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded())
    return make_error("capability file " + std::string(name) + " is not JSON");
  framework::Capability cap;
  cap.identifier = doc.at("identifier").get<std::string>();
  cap.windows = doc.at("windows").get<std::vector<std::string>>();
  // A capability without "local" is limited to local pages.
  cap.local_pages_only = doc.value("local", true);
  std::set<std::string> seen;
  // Rejects unknown operations and any operation granted twice, whether in two groups or in a
  // group and an extension. Grants keep the order they were read in.
  auto add = [&](const std::string& op) -> Result<void> {
    if (!framework::is_known_operation(op))
      return make_error("capability " + cap.identifier + " grants unknown operation " + op);
    if (!seen.insert(op).second)
      return make_error("capability " + cap.identifier + " grants " + op + " twice");
    cap.operations.push_back(op);
    return {};
  };
  // Group names are ignored; only their operations are granted.
  for (const auto& [group, ops] : doc.at("groups").items())
    for (const auto& op : ops)
      if (auto ok = add(op.get<std::string>()); !ok) return make_error(ok.error());
  // Extension keys are operations, and their values are not read.
  if (doc.contains("extensions"))
    for (const auto& [op, why] : doc["extensions"].items())
      if (auto ok = add(op); !ok) return make_error(ok.error());
  return cap;
}

Result<AppConfig> parse(std::string_view application_json,
                        std::span<const ManifestFile> capability_files,
                        const EmbeddedAssetTable& assets) {
  json doc = json::parse(application_json, nullptr, false);
  if (doc.is_discarded()) return make_error("the application manifest is not JSON");
  AppConfig c;
  c.product_name = doc.at("productName").get<std::string>();
  c.version = doc.at("version").get<std::string>();
  c.identifier = doc.at("identifier").get<std::string>();
  const json& pkg = doc.at("package");
  c.package = {pkg.at("name").get<std::string>(), pkg.at("version").get<std::string>(),
               pkg.at("description").get<std::string>(), pkg.at("programName").get<std::string>()};

  std::set<std::string> labels;
  for (const auto& w : doc.at("windows")) {
    auto window = parse_window(w);
    if (!window) return make_error(window.error());
    // The label set is kept for the capability check further down.
    if (!labels.insert(window->label).second)
      return make_error("two windows share the label " + window->label);
    c.windows.push_back(std::move(*window));
  }
  c.content_security_policy = doc.at("security").at("csp").get<std::string>();

  for (const auto& [name, settings] : doc.at("plugins").items()) {
    if (!kKnownPlugins.contains(name)) return make_error("unknown plug-in " + name);
    c.plugins.push_back({name});
    // An fs scope without allow or deny gets an empty list for it.
    if (name == "fs" && settings.contains("scope")) {
      const json& scope = settings["scope"];
      c.fs_scope.allow = scope.value("allow", std::vector<std::string>{});
      c.fs_scope.deny = scope.value("deny", std::vector<std::string>{});
    }
  }

  for (const auto& ref : doc.at("capabilities")) {
    std::string name = ref.get<std::string>();
    // Capability files are matched by exact name, and the first match wins.
    auto file = std::find_if(capability_files.begin(), capability_files.end(),
                             [&](const ManifestFile& f) { return f.name == name; });
    if (file == capability_files.end())
      return make_error("capability file " + name + " is missing");
    auto cap = parse_capability(file->name, file->text);
    if (!cap) return make_error(cap.error());
    for (const auto& label : cap->windows)
      if (!labels.contains(label))
        return make_error("capability " + cap->identifier + " names unknown window " + label);
    c.capabilities.push_back(std::move(*cap));
  }
  // Keeps a pointer, not a copy, of the caller's table.
  c.assets = &assets;
  return c;
}

}  // namespace

Result<AppConfig> parse_application_manifest(std::string_view application_json,
                                             std::span<const ManifestFile> capabilities,
                                             const EmbeddedAssetTable& assets) {
  // Turns every nlohmann exception raised while reading into an error Result.
  try {
    return parse(application_json, capabilities, assets);
  } catch (const json::exception& e) {
    return make_error(std::string("the application manifest is malformed: ") + e.what());
  }
}

Result<AppConfig> build_application_manifest(const EmbeddedAssetTable& assets) {
  // Only this capability file exists, so application.json can list no other name.
  const ManifestFile capabilities[] = {
      {"capabilities/main.json", generated::manifest_capability_main_json},
  };
  return parse_application_manifest(generated::manifest_application_json, capabilities, assets);
}

}  // namespace kavri
