#include "app/run_application.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "app/command_table.hpp"
#include "app/deployment_config_file.hpp"
#include "bridge/bridge.hpp"
#include "common/withheld_secrets.hpp"
#include "pty/app_state.hpp"
#include "shell/embedded_data.hpp"
#include "shell/shell.hpp"

namespace studio {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

// The window-event hook: stops the terminal session, exactly as pty_kill does,
// when the main window is destroyed (a close, or the shell's restart). Owns the
// second reference to the session.
struct OnWindowEventHandler {
  std::shared_ptr<GuardedSession> session;

  void operator()(const std::string& /*window*/, WindowEvent event) const {
    if (event == WindowEvent::destroyed) stop_terminal_session(*session);
  }
};

// Builds the application context on its own thread with an 8 MiB stack and
// waits for it.
AppContext build_context_on_own_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "app-context");
        const EmbeddedBundle& bundle = embedded_bundle();
        job->context.emplace(build_app_context(EmbeddedAssetTable(bundle.page_files), bundle.window_icons));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void run_application() {
  // 1. The terminal-session state, and the hook's reference to it.
  AppState state;
  std::shared_ptr<GuardedSession> hook_session = state.session;

  // 2.-6. The shell with its defaults, the link opener, the registered state,
  // the window-event hook and the command dispatcher.
  auto config = std::make_shared<const DeploymentConfig>(load_deployment_config(std::nullopt));
  // Read: from here on the key pair lives only in the settings, out of reach
  // of every process the window starts, the web engine's own included.
  withhold_secret_variables();
  ShellBuilder builder = ShellBuilder::with_defaults();
  builder.link_opener()
      .manage(std::move(state))
      .on_window_event(OnWindowEventHandler{std::move(hook_session)})
      .invoke_handler([config](AppHandle& app, const StateRegistry& states) {
        return std::make_unique<Bridge>(app, *config, command_table(*states.get<AppState>()));
      });

  // 7. The application context.
  AppContext context = build_context_on_own_thread();

  // 8. The window, then the event loop on this thread for the rest of the run.
  std::string error;
  std::unique_ptr<Shell> shell = std::move(builder).build(std::move(context), error);
  if (!shell) fail("error while running the application: " + error);
  shell->run();
  __builtin_unreachable();
}

}  // namespace studio
