// What only the test build links: WebKit automation, so WebKitWebDriver can
// drive the real window, and a line on standard error for each finished page
// load, which the start-up benchmark waits for.
#include <chrono>
#include <iostream>

#include "framework/gtk/backend.h"
#include "framework/test_build.h"

namespace kavri::framework {

namespace {

WebKitWebView* first_view(gtk::GtkBackend& app) {
  auto windows = app.live_windows();
  return windows.empty() ? nullptr : windows.front()->view();
}

void attach_automation(WebKitWebContext* context, gtk::GtkBackend& app) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        gtk::shielded("starting an automation session", [session, data] {
          auto* backend = static_cast<gtk::GtkBackend*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, backend->config().package.program_name.c_str());
          webkit_application_info_set_version(info, 1, 0, 0);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          // The session drives the one window the program has; it never
          // opens another.
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                             return gtk::shielded(
                                 "handing the view to automation",
                                 [d] { return first_view(*static_cast<gtk::GtkBackend*>(d)); },
                                 static_cast<WebKitWebView*>(nullptr));
                           }),
                           data);
        });
      }),
      &app);
}

void report_load_finished(const std::string& uri) {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::cerr << "[kavri-testbuild] load-finished "
            << std::chrono::duration_cast<std::chrono::microseconds>(now).count() << " " << uri
            << std::endl;
}

}  // namespace

void enable_test_build() {
  gtk::test_hooks().attach_automation = attach_automation;
  gtk::test_hooks().on_load_finished = report_load_finished;
}

}  // namespace kavri::framework
