// The manifest compiled into `kavri`: what it fixes, and that a broken
// manifest is refused with a message instead of running half-configured.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "application_manifest.h"
#include "framework/capabilities.h"

namespace kavri {
namespace {

// An empty asset table: these tests check only the manifest, so the builder and the parser get no
// embedded page files.
const EmbeddedAssetTable kNoAssets{};

// Linear search for `op` in `ops`, which is enough for the hundred or so granted operations.
bool has(const std::vector<std::string>& ops, std::string_view op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// Pins every value built from the compiled-in manifest, so a change to identity, the single main
// window, the content security policy or the plug-ins must be mirrored here.
TEST(ApplicationManifest, FixesIdentityWindowPolicyAndPlugins) {
  auto m = build_application_manifest(kNoAssets);
  // ASSERT ends the test on failure, so the `m->` reads below never touch a failed result; the
  // streamed message says why building failed.
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->product_name, "Kavri");
  EXPECT_EQ(m->version, "1.0.0");
  EXPECT_EQ(m->identifier, "com.kavriworks.kavri");
  EXPECT_EQ(m->package.description, "Kavri Native Desktop AI Workstation");
  EXPECT_EQ(m->package.program_name, "kavri");

  ASSERT_EQ(m->windows.size(), 1u);
  const auto& w = m->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kavri | Local Cognitive AI Workstation");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 850);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  // Only the maximum width is checked for absence; the minimums above are what bound resizing.
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.visible && w.focus && w.drag_drop_handler);
  EXPECT_FALSE(w.zoom_hotkeys || w.incognito || w.maximized || w.always_on_top);

  EXPECT_EQ(m->content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'unsafe-inline'; connect-src 'self' http://localhost:* http://127.0.0.1:*");
  std::vector<std::string> plugins;
  for (const auto& p : m->plugins) plugins.push_back(p.name);
  // The names are compared as an ordered vector, so the manifest must list the plug-ins as dialog,
  // fs, shell in that order.
  EXPECT_EQ(plugins, (std::vector<std::string>{"dialog", "fs", "shell"}));
  EXPECT_TRUE(has(m->fs_scope.deny, "$APPLOCALDATA/EBWebView/**"));
  // Only the number of allowed patterns is pinned, not what they are.
  EXPECT_EQ(m->fs_scope.allow.size(), 10u);
}

// Checks the single capability grant: the one window it covers, that it is limited to local pages,
// and its exact operations.
TEST(ApplicationManifest, GrantsTheOperationsAndTheAwaitedQuestion) {
  auto m = build_application_manifest(kNoAssets);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->capabilities.size(), 1u);
  const auto& grant = m->capabilities[0];
  EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(grant.local_pages_only);
  // 103 operations, plus the OK/Cancel question the page awaits.
  EXPECT_EQ(grant.operations.size(), 104u);
  // A set built from the list having the same size proves no operation is granted twice.
  EXPECT_EQ(std::set<std::string>(grant.operations.begin(), grant.operations.end()).size(), 104u);

  std::map<std::string, int> per_group;
  // The group is the text before the first '|', so "window|theme" counts toward "window"; a name
  // with no '|' would count under its whole text, since find gives npos and substr then takes
  // everything.
  for (const auto& op : grant.operations) ++per_group[op.substr(0, op.find('|'))];
  // The counts sum to 104 (8+4+4+7+5+22+8+1+1+12+4+28), matching the total checked above.
  const std::map<std::string, int> expected = {
      {"app", 8},  {"dialog", 4},    {"event", 4}, {"fs", 7},    {"image", 5},   {"menu", 22},
      {"path", 8}, {"resources", 1}, {"shell", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_group, expected);

  for (auto granted : {"dialog|open", "dialog|save", "dialog|message", "dialog|ask", "window|theme",
                       "event|listen", "event|unlisten", "shell|open"})
    EXPECT_TRUE(has(grant.operations, granted)) << granted;
  // Each refused name must be a known operation, so its absence from the grant is a deliberate
  // omission and not a misspelling that would pass trivially.
  for (auto refused : {"dialog|confirm", "window|set_title", "window|set_size", "window|close",
                       "fs|write_file", "fs|remove", "shell|execute", "app|hide", "app|show"}) {
    EXPECT_TRUE(framework::is_known_operation(refused)) << refused;
    EXPECT_FALSE(has(grant.operations, refused)) << refused;
  }
}

// Each case makes one edit to an otherwise parsable app manifest or capability file and requires a
// failure whose message contains a given substring; the final check shows the unedited pair
// parses.
TEST(ApplicationManifest, RefusesBrokenManifests) {
  const std::string app = R"({
    "productName": "Kavri", "version": "1.0.0", "identifier": "com.kavriworks.kavri",
    "package": {"name": "Kavri", "version": "1.0.0", "description": "d", "programName": "kavri"},
    "windows": [{"label": "main", "title": "t", "width": 10, "height": 10}],
    "security": {"csp": "default-src 'self'"},
    "plugins": {"dialog": {}},
    "capabilities": ["c.json"]
  })";
  // Returns a copy of `app` with the first occurrence of `from` replaced by `to`; `from` must
  // occur, as find would otherwise give npos.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = app;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string good_cap =
      R"({"identifier": "c", "windows": ["main"], "groups": {"w": ["window|theme"]}})";
  struct Case {
    const char* what;
    std::string app;
    std::string cap;
    const char* message;
  };
  const Case cases[] = {
      {"not JSON", "{", good_cap, "not JSON"},
      {"missing identity", with("\"identifier\": \"com.kavriworks.kavri\",", ""), good_cap,
       "malformed"},
      {"unknown plug-in", with("\"dialog\": {}", "\"updater\": {}"), good_cap, "updater"},
      {"duplicate label", with("\"windows\": [", R"("windows": [{"label": "main", "title": "t"},)"),
       good_cap, "label main"},
      {"missing capability file", with("c.json", "d.json"), good_cap, "d.json"},
      {"unknown operation", app,
       R"({"identifier": "c", "windows": ["main"], "groups": {"w": ["window|levitate"]}})",
       "window|levitate"},
      {"operation twice", app,
       R"({"identifier": "c", "windows": ["main"], "groups": {"a": ["window|theme"], "b": ["window|theme"]}})",
       "twice"},
      {"unknown window", app,
       R"({"identifier": "c", "windows": ["other"], "groups": {"w": ["window|theme"]}})", "other"},
  };
  for (const auto& c : cases) {
    // The capability file is always offered as c.json, which is why the case that makes the app
    // ask for d.json fails.
    const ManifestFile files[] = {{"c.json", c.cap}};
    auto m = parse_application_manifest(c.app, files, kNoAssets);
    ASSERT_FALSE(m.ok()) << c.what;
    EXPECT_NE(m.error().find(c.message), std::string::npos) << c.what << ": " << m.error();
  }
  const ManifestFile files[] = {{"c.json", good_cap}};
  // Since the unedited pair parses, each failure above is caused by its own edit alone.
  EXPECT_TRUE(parse_application_manifest(app, files, kNoAssets).ok());
}

}  // namespace
}  // namespace kavri
