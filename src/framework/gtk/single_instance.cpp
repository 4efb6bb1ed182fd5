// One instance of the program per user profile. The first start owns a name
// on the session bus made from the application's identifier and its profile
// folder; a later start for the same profile asks it to bring its window to
// the front and ends, so two programs never share one daemon, one database
// and one web profile. Without a session bus each start runs alone.
#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <iostream>

#include "framework/framework.h"
#include "framework/gtk/backend.h"

namespace kavri::framework {

namespace gtk {

namespace {

GtkBackend*& instance_backend() {
  static GtkBackend* backend = nullptr;
  return backend;
}

void on_activate(GApplication*, gpointer) {
  shielded("bringing the window to the front", [] {
    GtkBackend* backend = instance_backend();
    if (backend == nullptr) return;
    std::cerr << "[Kavri] The program was started again; its window comes to the front."
              << std::endl;
    for (auto* w : backend->live_windows()) {
      gtk_widget_show(GTK_WIDGET(w->gtk_window()));
      gtk_window_present(w->gtk_window());
    }
  });
}

}  // namespace

void serve_later_starts(GtkBackend* backend) { instance_backend() = backend; }

// The identifier with a suffix naming the profile folder (FNV-1a of its
// path), a valid application id whatever the path holds.
std::string instance_name(const std::string& identifier) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : resolve_app_folders(identifier).profile.string()) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".p%016llx", static_cast<unsigned long long>(hash));
  return identifier + suffix;
}

}  // namespace gtk

bool claim_single_instance(const std::string& identifier) {
  const std::string name = gtk::instance_name(identifier);
  if (!g_application_id_is_valid(name.c_str())) return true;
  GApplication* app = g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::cerr << "[Kavri] Notice: cannot tell whether the program already runs: "
              << (error != nullptr ? error->message : "unknown error") << std::endl;
    g_clear_error(&error);
    g_object_unref(app);
    return true;
  }
  if (g_application_get_is_remote(app)) {
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(app);
    return false;
  }
  // Kept for the program's life: it holds the name on the bus.
  g_signal_connect(app, "activate", G_CALLBACK(gtk::on_activate), nullptr);
  return true;
}

}  // namespace kavri::framework
