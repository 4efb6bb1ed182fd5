// Downloads the page starts (a link with `download`, a blob it saves): each
// asks the user where to save it in the save dialog, and the program's
// download guard judges the chosen path before anything is written. A
// download nobody chose a place for, or whose place the guard refuses, is
// cancelled; none is ever written to a folder of WebKit's choosing.
#include <iostream>
#include <memory>

#include "framework/gtk/backend.h"

namespace kavri::framework::gtk {

namespace {

struct PendingDownload {
  GtkBackend* app;
  WebKitDownload* download;  // a reference of its own
};

void refuse(WebKitDownload* download, const std::string& why) {
  std::cerr << "[Kavri] A download of the page was refused: " << why << std::endl;
  webkit_download_cancel(download);
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDownload> pending(static_cast<PendingDownload*>(data));
  shielded("saving a download", [&] {
    if (response != GTK_RESPONSE_ACCEPT) return refuse(pending->download, "the user cancelled");
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen == nullptr) return refuse(pending->download, "no file was chosen");
    std::string path = chosen;
    g_free(chosen);
    auto judged = pending->app->download_guard()(path);
    if (!judged) return refuse(pending->download, judged.error());
    gchar* uri = g_filename_to_uri(judged->c_str(), nullptr, nullptr);
    if (uri == nullptr) return refuse(pending->download, "the path cannot be written: " + path);
    // The user confirmed replacing an existing file in the dialog.
    webkit_download_set_allow_overwrite(pending->download, TRUE);
    webkit_download_set_destination(pending->download, uri);
    g_free(uri);
  });
  g_object_unref(pending->download);
  g_object_unref(dialog);
}

void ask_where_to_save(GtkBackend* app, WebKitDownload* download, const char* suggested_name) {
  if (!app->download_guard()) return refuse(download, "this program saves no downloads");
  WebWindow* window = app->window_of_view(webkit_download_get_web_view(download));
  if (window == nullptr) return refuse(download, "it came from no window of the program");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save File", window->gtk_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gchar* name = g_path_get_basename(suggested_name != nullptr ? suggested_name : "download");
  gtk_file_chooser_set_current_name(chooser, name);
  g_free(name);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingDownload{app, WEBKIT_DOWNLOAD(g_object_ref(download))};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Returning TRUE without a destination makes the download wait until one
// is set, or until it is cancelled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self) {
  try {
    ask_where_to_save(static_cast<GtkBackend*>(self), download, suggested_name);
  } catch (...) {
    std::string why = current_exception_text();
    report_callback_failure("choosing where to save a download", why.c_str());
    shielded("refusing a download", [&] { refuse(download, why); });
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  shielded("a download of the page", [&] {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  });
}

}  // namespace

void connect_downloads(WebKitWebContext* context, GtkBackend& app) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace kavri::framework::gtk
