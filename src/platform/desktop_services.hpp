// The desktop's side of the host's seams: the browser opener, the pool for
// blocking work and the file panels.
#pragma once

#include <memory>
#include <string>

#include "core/host_services.hpp"
#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

// Starts `xdg-open` (found on the search path) with the address and does not
// wait for it; the child is reaped by the main loop when it ends.
class DesktopOpener final : public Opener {
 public:
  explicit DesktopOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open(const std::string& address) override;

 private:
  std::string program_;
};

// Jobs run on a thread pool of their own, apart from GLib's task pool that
// answers the application scheme: a job that waits for a panel or for a file
// that never ends takes no thread from file serving, and a thread is added
// whenever every one is taken. `finished` runs on the window's thread, through
// the default main context.
class TaskPool final : public BlockingPool {
 public:
  TaskPool();
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> job, Finished finished) override;

 private:
  GThreadPool* pool_ = nullptr;
};

struct OpenFilePanels;

// GTK's native file chooser, modal on the main window, shown by the window's
// thread while the asking thread waits. Every ask ends: with the user's
// answer, or with an exception when its panel goes away unanswered (it could
// not be shown, or the panels were closed with the host).
class DesktopFilePanels final : public FilePanels {
 public:
  DesktopFilePanels();
  // Closes the panels still open.
  ~DesktopFilePanels() override;
  DesktopFilePanels(const DesktopFilePanels&) = delete;
  DesktopFilePanels& operator=(const DesktopFilePanels&) = delete;

  // The window's thread alone calls these two.
  void set_parent(GtkWindow* window);
  void close_all();

  std::optional<PanelLocation> save_file(const PanelRequest& request) override;
  std::optional<PanelLocation> pick_file(const PanelRequest& request) override;

 private:
  std::optional<PanelLocation> show(const PanelRequest& request, GtkFileChooserAction action);

  std::shared_ptr<OpenFilePanels> open_;
};

}  // namespace vellumwise::platform
