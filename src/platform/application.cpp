#include "platform/application.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/command_gate.hpp"
#include "core/command_router.hpp"
#include "platform/app_menu.hpp"
#include "platform/command_scheme_handler.hpp"
#include "platform/desktop_services.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_window.hpp"

namespace vellumwise::platform {
namespace {

// Everything the running application holds, owned in one place and released
// in order after the event loop ends.
struct RunningHost {
  RunningHost(const HostContext& host_context, const std::string& bridge, const std::string& key,
              const RunObservers& run_observers)
      : context(host_context),
        bridge_script(bridge),
        observers(run_observers),
        opener(run_observers.opener_program),
        router(host_context.config.web_addresses, opener, BackupServices{panels, pool}),
        gate(key, host_context.permissions, router, [](std::string_view line) { std::cerr << line << std::endl; }),
        channels(gate) {}

  const HostContext& context;
  const std::string& bridge_script;
  const RunObservers& observers;
  DesktopOpener opener;
  TaskPool pool;
  DesktopFilePanels panels;
  CommandRouter router;
  CommandGate gate;
  CommandChannels channels;
  GObjectPtr<WebKitWebContext> web_context;
  MainWindow main_window;
  bool start_page_seen = false;
  // Why the window could not be made, when it could not.
  std::optional<std::string> start_failure;
};

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  if (event != WEBKIT_LOAD_FINISHED || host->start_page_seen) return;
  host->start_page_seen = true;
  if (host->observers.on_start_page_loaded) {
    try {
      host->observers.on_start_page_loaded(host->main_window.window, web_view);
    } catch (const std::exception& error) {
      std::cerr << "vellumwise: " << error.what() << std::endl;
    }
  }
}

void on_startup(GApplication* application, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  install_application_menu(GTK_APPLICATION(application), host->context);
}

// The application is ready: make the one window, or show it again when it is
// already there.
void on_activate(GApplication* application, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  if (host->main_window.window != nullptr) {
    gtk_window_present(host->main_window.window);
    return;
  }
  try {
    host->web_context = adopt(create_web_context(host->context, host->channels));
    for (const WindowConfig& config : host->context.config.windows) {
      host->main_window = create_main_window(GTK_APPLICATION(application), host->web_context.get(), host->context,
                                             config, host->bridge_script, host->channels,
                                             host->observers.on_navigation_refused);
      add_window_actions(GTK_APPLICATION_WINDOW(host->main_window.window), host->main_window.web_view);
      host->panels.set_parent(host->main_window.window);
      g_signal_connect(host->main_window.web_view, "load-changed", G_CALLBACK(on_load_changed), host);
    }
  } catch (const std::exception& error) {
    // A start that fails here still ends with the start failure's exit code.
    host->start_failure = error.what();
    g_application_quit(application);
  } catch (...) {
    host->start_failure = "the window could not be made";
    g_application_quit(application);
  }
}

}  // namespace

Result<int> run_application(const HostContext& context, const std::string& bridge_script,
                            const std::string& invoke_key, const RunObservers& observers) {
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display"};

  RunningHost host(context, bridge_script, invoke_key, observers);
  auto application = adopt(gtk_application_new(context.config.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  if (!application) return Failure{"the application could not be created"};
  g_signal_connect(application.get(), "startup", G_CALLBACK(on_startup), &host);
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &host);

  // The program reads no command-line option of its own, so GTK sees none.
  const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);

  // Quit leaves the window standing; release it before what it points to.
  while (GList* windows = gtk_application_get_windows(application.get())) {
    gtk_widget_destroy(GTK_WIDGET(windows->data));
  }
  host.main_window = {};
  host.web_context.reset();
  if (host.start_failure) return Failure{*host.start_failure};
  return status;
}

}  // namespace vellumwise::platform
