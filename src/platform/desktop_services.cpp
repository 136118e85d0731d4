#include "platform/desktop_services.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <exception>
#include <future>
#include <stdexcept>
#include <memory>

#include "core/os_error.hpp"
#include "platform/gobject_ptr.hpp"

extern char** environ;

namespace vellumwise::platform {

Status DesktopOpener::open(const std::string& address) {
  // Never through a shell: the program and the address are the only argv.
  std::string program = program_;
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The host ignores the broken-pipe signal, and an ignored signal stays
  // ignored across exec: the opener and the browser it starts get the
  // default handling back, and no blocked signal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return Failure{os_error_text(error)};
  // Reaped when it ends; nobody waits for it or reads its status.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

namespace {

struct PoolJob {
  std::function<void()> job;
  BlockingPool::Finished finished;
  std::optional<BlockingPool::JobFailure> failure;
};

// Back on the window's thread.
gboolean job_finished(gpointer data) noexcept {
  auto* job = static_cast<PoolJob*>(data);
  try {
    job->finished(std::move(job->failure));
  } catch (...) {
    // The finishing step answers the page itself; nothing is left to tell.
  }
  return G_SOURCE_REMOVE;
}

// On a thread of the pool.
void run_job(gpointer data, gpointer) noexcept {
  auto* job = static_cast<PoolJob*>(data);
  try {
    job->job();
  } catch (const std::exception& error) {
    job->failure = BlockingPool::JobFailure{error.what(), false};
  } catch (...) {
    job->failure = BlockingPool::JobFailure{};
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, job_finished, job,
                             [](gpointer p) { delete static_cast<PoolJob*>(p); });
}

}  // namespace

TaskPool::TaskPool() {
  // No upper bound: each waiting panel or endless file holds its thread.
  pool_ = g_thread_pool_new(run_job, nullptr, -1, FALSE, nullptr);
}

TaskPool::~TaskPool() {
  // Jobs still waiting (a panel left open at quit) end on their own; nobody
  // waits for them.
  if (pool_ != nullptr) g_thread_pool_free(pool_, FALSE, FALSE);
}

void TaskPool::spawn(std::function<void()> job, Finished finished) {
  // A job whose thread could not be started stays queued and runs when a
  // thread of the pool is free.
  g_thread_pool_push(pool_, new PoolJob{std::move(job), std::move(finished), std::nullopt}, nullptr);
}

namespace {

using PanelChannel = std::promise<std::optional<PanelLocation>>;

// One panel on its way: what to show, and the channel its answer goes back
// through. The waiting thread learns of a panel that was never shown (or never
// answered) by the channel breaking.
struct PanelAsk {
  PanelRequest request;
  GtkFileChooserAction action;
  GtkWindow* parent;
  std::unique_ptr<PanelChannel> channel;
};

void on_panel_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<PanelAsk> ask(static_cast<PanelAsk*>(data));
  std::optional<PanelLocation> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (const auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)))) {
      GCharPtr uri(g_file_get_uri(file.get()));
      GCharPtr path(g_file_get_path(file.get()));  // none for a location that is not a local file
      answer = PanelLocation{uri ? uri.get() : "", path ? std::optional<std::string>(path.get()) : std::nullopt};
    }
  }
  try {
    ask->channel->set_value(std::move(answer));
  } catch (...) {
    // The channel was already answered; nothing more to hand back.
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

// On the window's thread: build the panel and show it, modal on the window.
gboolean present_panel(gpointer data) noexcept {
  auto* ask = static_cast<PanelAsk*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(ask->request.title.c_str(), ask->parent, ask->action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  for (const FileFilter& filter : ask->request.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the filter
  }
  if (ask->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // The panel itself asks before replacing a file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (ask->request.default_file_name) {
      gtk_file_chooser_set_current_name(chooser, ask->request.default_file_name->c_str());
    }
  }
  if (ask->request.start_folder) gtk_file_chooser_set_current_folder(chooser, ask->request.start_folder->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_panel_response), new PanelAsk(std::move(*ask)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<PanelLocation> DesktopFilePanels::show(const PanelRequest& request, GtkFileChooserAction action) {
  auto channel = std::make_unique<PanelChannel>();
  std::future<std::optional<PanelLocation>> answer = channel->get_future();
  // Always through the window's main loop: only its thread builds panels.
  g_idle_add_full(G_PRIORITY_DEFAULT, present_panel, new PanelAsk{request, action, parent_, std::move(channel)},
                  [](gpointer data) { delete static_cast<PanelAsk*>(data); });
  // Blocks this thread of the pool, never the window's, until the user answers.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    throw std::runtime_error("the file panel closed without an answer");
  }
}

std::optional<PanelLocation> DesktopFilePanels::save_file(const PanelRequest& request) {
  return show(request, GTK_FILE_CHOOSER_ACTION_SAVE);
}

std::optional<PanelLocation> DesktopFilePanels::pick_file(const PanelRequest& request) {
  return show(request, GTK_FILE_CHOOSER_ACTION_OPEN);
}

}  // namespace vellumwise::platform
