// The notification-area entry of the GTK backend, over Ayatana AppIndicator
// (a StatusNotifierItem with its menu exported on the session bus). Such an
// entry has no tooltip of its own: the tooltip text is set as the entry's
// title, which is what panels show in its place.
#include <libayatana-appindicator/app-indicator.h>

#include "framework/gtk/backend.h"

namespace kavri::framework::gtk {

namespace {

struct Tray {
  GtkBackend* app = nullptr;
  TrayConfig config;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::string> ids;  // menu item ids, by position

  ~Tray() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
};

struct ItemData {
  Tray* tray;
  std::size_t index;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  shielded("a tray menu item", [data] {
    auto* item = static_cast<ItemData*>(data);
    Tray* tray = item->tray;
    if (!tray->config.on_menu_event) return;
    MenuEvent event{tray->ids[item->index]};
    tray->config.on_menu_event(*tray->app, event);
  });
}

}  // namespace

Result<std::shared_ptr<void>> make_tray(GtkBackend& app, TrayConfig config) {
  if (config.id.empty()) return make_error("the tray entry needs an id");
  auto tray = std::make_shared<Tray>();
  tray->app = &app;
  tray->config = std::move(config);

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (std::size_t i = 0; i < tray->config.menu.size(); ++i) {
    const MenuItem& wanted = tray->config.menu[i];
    if (wanted.id.empty()) return make_error("menu item '" + wanted.text + "' has no id");
    GtkWidget* item = gtk_menu_item_new_with_label(wanted.text.c_str());
    if (item == nullptr) return make_error("cannot create menu item '" + wanted.text + "'");
    gtk_widget_set_sensitive(item, wanted.enabled);
    tray->ids.push_back(wanted.id);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_item_activate), new ItemData{tray.get(), i},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
  }
  gtk_widget_show_all(tray->menu);

  // No image: the entry is shown with its title and menu only.
  tray->indicator =
      app_indicator_new(tray->config.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->indicator == nullptr) return make_error("cannot create the tray entry");
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  if (!tray->config.tooltip.empty())
    app_indicator_set_title(tray->indicator, tray->config.tooltip.c_str());
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::shared_ptr<void>(tray);
}

}  // namespace kavri::framework::gtk
