#include "platform/desktop_services.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/exception_text.hpp"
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
  g_child_watch_add(pid, [](GPid child, gint, gpointer) noexcept { g_spawn_close_pid(child); }, nullptr);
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
  } catch (...) {
    const char* text = current_exception_text(nullptr);
    job->failure = BlockingPool::JobFailure{text != nullptr ? std::optional<std::string>(text) : std::nullopt, false};
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, job_finished, job,
                             [](gpointer p) noexcept { delete static_cast<PoolJob*>(p); });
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

// The panels on screen, and the window they are modal on. Only the window's
// thread touches them.
struct OpenFilePanels {
  GtkWindow* parent = nullptr;
  std::vector<GObjectPtr<GtkFileChooserNative>> panels;

  // Takes `panel` off the screen and lets go of it.
  void release(GtkNativeDialog* panel) {
    const auto found = std::find_if(panels.begin(), panels.end(),
                                    [&](const auto& open) { return GTK_NATIVE_DIALOG(open.get()) == panel; });
    if (found == panels.end()) return;
    const GObjectPtr<GtkFileChooserNative> taken = std::move(*found);
    panels.erase(found);
    gtk_native_dialog_destroy(panel);
  }
};

namespace {

using PanelChannel = std::promise<std::optional<PanelLocation>>;

// One panel on its way: what to show, and the channel its answer goes back
// through. Whoever holds it frees it with the panel (the idle source that
// shows the panel, then the panel's response handler), so a panel that goes
// away unanswered, or is never shown, breaks the channel, and the waiting
// thread learns of it.
struct PanelAsk {
  PanelRequest request;
  GtkFileChooserAction action;
  std::weak_ptr<OpenFilePanels> open;
  std::unique_ptr<PanelChannel> channel;
};

void free_ask(gpointer data) noexcept { delete static_cast<PanelAsk*>(data); }

// What the user chose: nothing when the panel was cancelled or closed.
std::optional<PanelLocation> chosen_location(GtkNativeDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  const auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
  if (!file) return std::nullopt;
  GCharPtr uri(g_file_get_uri(file.get()));
  GCharPtr path(g_file_get_path(file.get()));  // none for a location that is not a local file
  return PanelLocation{uri ? uri.get() : "", path ? std::optional<std::string>(path.get()) : std::nullopt};
}

void on_panel_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* ask = static_cast<PanelAsk*>(data);
  try {
    ask->channel->set_value(chosen_location(dialog, response));
  } catch (...) {
    // Unanswered, the channel breaks when the panel is let go below.
    report_current_exception("the file panel's answer could not be handed back");
  }
  if (const std::shared_ptr<OpenFilePanels> open = ask->open.lock()) open->release(dialog);
}

// On the window's thread: build the panel and show it, modal on the window.
gboolean present_panel(gpointer data) noexcept {
  auto* ask = static_cast<PanelAsk*>(data);
  try {
    const std::shared_ptr<OpenFilePanels> open = ask->open.lock();
    if (!open) return G_SOURCE_REMOVE;  // the panels were closed for good
    auto dialog = adopt(
        gtk_file_chooser_native_new(ask->request.title.c_str(), open->parent, ask->action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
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
    // From here the response handler holds the ask, freed with the panel.
    g_signal_connect_data(dialog.get(), "response", G_CALLBACK(on_panel_response), new PanelAsk(std::move(*ask)),
                          [](gpointer moved, GClosure*) noexcept { free_ask(moved); }, GConnectFlags{});
    open->panels.push_back(std::move(dialog));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->panels.back().get()));
  } catch (...) {
    report_current_exception("the file panel could not be shown");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

DesktopFilePanels::DesktopFilePanels() : open_(std::make_shared<OpenFilePanels>()) {}

DesktopFilePanels::~DesktopFilePanels() { close_all(); }

void DesktopFilePanels::set_parent(GtkWindow* window) { open_->parent = window; }

void DesktopFilePanels::close_all() {
  // Taken off the list first: a panel closed here may still answer, and its
  // handler then finds nothing to let go.
  const std::vector<GObjectPtr<GtkFileChooserNative>> closing = std::move(open_->panels);
  open_->panels.clear();
  for (const auto& panel : closing) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(panel.get()));
}

std::optional<PanelLocation> DesktopFilePanels::show(const PanelRequest& request, GtkFileChooserAction action) {
  auto channel = std::make_unique<PanelChannel>();
  std::future<std::optional<PanelLocation>> answer = channel->get_future();
  // Always through the window's main loop: only its thread builds panels.
  g_idle_add_full(G_PRIORITY_DEFAULT, present_panel, new PanelAsk{request, action, open_, std::move(channel)},
                  free_ask);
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
