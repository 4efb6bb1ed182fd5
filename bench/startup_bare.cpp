// The baseline of the start-up benchmark: the least a WebKitGTK window
// program does to show the same page. One window, one web view, the embedded
// asset table served from memory on a custom scheme; no database, daemon
// probe, policy, IPC channel, profile folder, tray or plug-ins. Prints the
// same "load-finished" line as the test build of `kavri`.
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "embedded_assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  for (const auto& asset : kavri::embedded_asset_table().assets) {
    if (asset.key != path) continue;
    auto* body = new std::string(asset.uncompressed_size, '\0');
    std::size_t size = body->size();
    BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                            reinterpret_cast<std::uint8_t*>(body->data()));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(asset.mime_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(
      stderr, "[startup-bare] load-finished %lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "kavri", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kavri://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
