#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app_state.h"
#include "application_manifest.h"
#include "commands.h"
#include "db.h"
#include "embedded_assets.h"
#include "framework/worker_thread.h"
#include "path_guard.h"
#include "tray.h"

namespace kavri {

namespace {

constexpr std::size_t kManifestStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_start_up(const std::string& message) {
  std::cerr << message << std::endl;
  std::fflush(stdout);
  std::exit(101);
}

framework::CommandReply route_command(framework::AppHandle& app, std::string_view name,
                                      std::string_view args_json) {
  // Names that are not the program's are left to the framework, which
  // rejects them as not found.
  if (!is_program_command(name)) return std::nullopt;
  return dispatch_command(app.state<AppState>(), name, args_json);
}

}  // namespace

void handle_window_event(RuntimeManager& runtime, framework::Window&,
                         const framework::WindowEvent& event) {
  if (event.kind == framework::WindowEvent::Kind::Destroyed) runtime.stop_started_daemon();
}

void run() {
  // 0. The manifest, built on a worker thread with a large stack and joined
  // at once; the thread buys stack depth, not parallel work. It comes first
  // because it names the application, and a second start of the program
  // only brings the first one's window to the front: it touches neither the
  // database nor the daemon.
  std::optional<Result<framework::AppConfig>> manifest;
  auto joined = framework::run_on_worker_thread(kManifestStackBytes, [&manifest] {
    manifest.emplace(build_application_manifest(embedded_asset_table()));
  });
  if (!joined) fail_start_up("unable to create thread with 8MiB stack: " + joined.error());
  if (!manifest || !manifest->ok())
    fail_start_up("failed to create the generated application context: " +
                  (manifest ? manifest->error() : std::string("no manifest")));

  if (!framework::claim_single_instance(manifest->value().identifier)) {
    std::cout << "[Kavri] The program already runs; its window was brought to the front."
              << std::endl;
    std::exit(0);
  }

  // What the page may not write: the web view's own profile, which the
  // framework places by the application's name.
  refuse_exports_into_web_view_data(framework::web_view_data_folder(manifest->value().identifier));

  // 1. Data folder and database; nothing else has started when this fails.
  auto database = init_db(prepare_data_folder());
  if (!database) fail_start_up(init_db_failure_message(database.error()));

  // 2. The supervisor starts (or finds) the daemon before any window exists.
  auto runtime = std::make_shared<RuntimeManager>(kDaemonPort);
  if (auto started = runtime->start_daemon(); !started)
    std::cerr << "[Kavri] Notice: Daemon could not be auto-started: " << started.error()
              << std::endl;

  // 3. The window-event handler's own handle.
  std::shared_ptr<RuntimeManager> window_runtime = runtime;

  // 4. Registrations, in their fixed order.
  auto state = std::make_shared<AppState>();
  state->runtime = runtime;
  state->conn.handle = std::move(*database);
  framework::Builder builder;
  builder.plugin(framework::dialog_plugin())
      .plugin(framework::fs_plugin())
      .plugin(framework::shell_plugin())
      .manage(state)
      .setup(setup_app)
      .on_window_event(
          [window_runtime](framework::Window& window, const framework::WindowEvent& event) {
            handle_window_event(*window_runtime, window, event);
          })
      .invoke_handler(route_command)
      // A file the page downloads is written only where the user chose in
      // the save dialog, and only where an export may go.
      .download_guard([](const std::string& chosen) { return validate_safe_path(chosen, true); });

  // 6. The application.
  auto app = builder.build(std::move(manifest->value()));
  if (!app) fail_start_up("error while running the application: " + app.error());

  // 7. The event loop; the process ends inside it.
  app->run();
}

}  // namespace kavri
