#include "platform/application.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/host_names.hpp"

#include "core/command_gate.hpp"
#include "core/command_router.hpp"
#include "core/exception_text.hpp"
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
  // When the page's process last ended unasked (monotonic microseconds), and
  // the message that asks to reload after a second end, while it shows.
  std::string start_address;
  gint64 page_ended_at = 0;
  GtkWidget* reload_message = nullptr;
};

// A page whose process ended twice within this time is not reloaded at once.
constexpr gint64 kRepeatedEndWindow = 60 * G_USEC_PER_SEC;

void load_start_page(RunningHost* host) {
  webkit_web_view_load_uri(host->main_window.web_view, host->start_address.c_str());
}

void on_reload_answered(GtkDialog* dialog, gint, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  host->reload_message = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  load_start_page(host);
}

// The web process of the page ended (it crashed, or the system ended it):
// the window would keep its last picture and take no click. The start page
// is loaded again at once; a second end within a minute asks first, so a page
// that cannot run is not restarted over and over.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  const bool again = host->page_ended_at != 0 && now - host->page_ended_at < kRepeatedEndWindow;
  host->page_ended_at = now;
  if (!again) {
    load_start_page(host);
    return;
  }
  if (host->reload_message != nullptr) return;
  GtkWidget* dialog = gtk_message_dialog_new(host->main_window.window,
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "The study page stopped unexpectedly.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "It stopped twice within a minute. Reload it to go on.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Reload", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_reload_answered), host);
  host->reload_message = dialog;
  gtk_widget_show_all(dialog);
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  if (event != WEBKIT_LOAD_FINISHED || host->start_page_seen) return;
  host->start_page_seen = true;
  if (host->observers.on_start_page_loaded) {
    try {
      host->observers.on_start_page_loaded(host->main_window.window, web_view);
    } catch (...) {
      report_current_exception("the start page's observer failed");
    }
  }
}

// Inside a catch block of the application's callbacks: a start that fails
// there still ends with the start failure's exit code.
void fail_start(GApplication* application, RunningHost* host, const char* otherwise) {
  host->start_failure = current_exception_text(otherwise);
  g_application_quit(application);
}

void on_startup(GApplication* application, gpointer data) noexcept {
  auto* host = static_cast<RunningHost*>(data);
  try {
    install_application_menu(GTK_APPLICATION(application), host->context);
  } catch (...) {
    fail_start(application, host, "the application menu could not be made");
  }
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
    host->web_context = create_web_context(host->context, host->channels);
    for (const WindowConfig& config : host->context.config.windows) {
      host->main_window = create_main_window(GTK_APPLICATION(application), host->web_context.get(), host->context,
                                             config, host->bridge_script, host->channels,
                                             host->observers.on_navigation_refused);
      add_window_actions(GTK_APPLICATION_WINDOW(host->main_window.window), host->main_window.web_view);
      host->start_address = std::string(kApplicationOrigin) + "/" + config.page;
      host->panels.set_parent(host->main_window.window);
      g_signal_connect(host->main_window.web_view, "load-changed", G_CALLBACK(on_load_changed), host);
      g_signal_connect(host->main_window.web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                       host);
    }
  } catch (...) {
    fail_start(application, host, "the window could not be made");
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

  // Quit leaves the window standing; release it before what it points to,
  // and a panel still open on it first (its ask then ends as a failure).
  host.panels.close_all();
  while (GList* windows = gtk_application_get_windows(application.get())) {
    gtk_widget_destroy(GTK_WIDGET(windows->data));
  }
  host.main_window = {};
  host.web_context.reset();
  if (host.start_failure) return Failure{*host.start_failure};
  return status;
}

}  // namespace vellumwise::platform
