// The toolkit-free half of the application builder: it only collects the
// registrations in order and hands them to the backend.
#include <cstdio>
#include <cstdlib>

#include "framework/framework.h"
#include "framework/registrations.h"

namespace kavri::framework {

Plugin dialog_plugin() { return Plugin{"dialog"}; }
Plugin fs_plugin() { return Plugin{"fs"}; }
Plugin shell_plugin() { return Plugin{"shell"}; }

Builder::Builder() : reg_(std::make_unique<Registrations>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  reg_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  reg_->states.emplace_back(type, std::move(state));
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  reg_->setup = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  reg_->on_window_event = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  reg_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::download_guard(DownloadGuard guard) {
  reg_->download_guard = std::move(guard);
  return *this;
}

Result<App> Builder::build(AppConfig config) {
  auto backend = make_backend(std::move(*reg_), std::move(config));
  reg_ = std::make_unique<Registrations>();
  if (!backend) return make_error(backend.error());
  return App(std::move(*backend));
}

App::App(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
App::App(App&&) noexcept = default;
App::~App() = default;

void App::run() {
  int code = backend_->run();
  // The process ends here, as the application's exit: the host relies on
  // nothing being torn down after its last window is gone.
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace kavri::framework
