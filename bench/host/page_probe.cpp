// Measures the page in the desktop engine: starts the real host (the
// program's own start sequence and embedded files), and once the start page
// has loaded carries out its steps in order, printing one line for each step
// that answers something; then closes the window.
//
//   vellumwise_page_probe STEP...
//
// A step is one of:
//   FILE.js   runs the file as the body of an async function in the page and
//             prints the value it resolves to, as JSON (a rejection ends the
//             probe with exit code 1)
//   reload    reloads the page and waits until it has loaded
//   memory    prints {"memoryKiB": N}: the resident memory of this process and
//             of every process it started (the web view's), summed
//   script:CODE  runs CODE like a file's text and prints what it resolves to
//   shot:PATH saves a PNG picture of the window as it is on the X screen,
//             after letting it draw for a moment
//   type:N[:MS] types N characters into the focused field of the window
//             through the X server, as a person's keyboard would, one every MS
//             milliseconds (100 when not given)

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/host/page_driver.hpp"
#include "startup.hpp"

// Last: the X headers define names such as Status and None as macros.
#include <gdk/gdkx.h>

namespace {

using vellumwise::host_testing::run_script;
using vellumwise::host_testing::spin_for;
using vellumwise::host_testing::spin_until;
using namespace std::chrono_literals;

// The pause between two keystrokes: a brisk typist's pace.
constexpr int kTypingDelayMs = 100;

std::vector<std::string> steps;
int exit_code = 0;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent and the resident kibibytes of every process, from /proc.
long long tree_resident_kib(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, long long> resident;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parents[pid] = std::atoi(line.c_str() + 5);
      if (line.rfind("VmRSS:", 0) == 0) resident[pid] = std::atoll(line.c_str() + 6);
    }
  }
  closedir(proc);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (tree.count(parent) != 0 && tree.insert(pid).second) grew = true;
    }
  }
  long long total = 0;
  for (pid_t pid : tree) total += resident[pid];
  return total;
}

bool reload(WebKitWebView* web_view) {
  bool loaded = false;
  const gulong handler = g_signal_connect(web_view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                          }),
                                          &loaded);
  webkit_web_view_reload(web_view);
  const bool met = spin_until([&] { return loaded; }, 30000ms);
  g_signal_handler_disconnect(web_view, handler);
  return met;
}

// Types through the X server with xdotool into the window, which gets the
// keyboard focus first; the main loop keeps running meanwhile.
bool type_keys(GtkWindow* window, int count, int delay_ms) {
  const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  const std::string text(static_cast<std::size_t>(count), 'a');
  const std::string command = "xdotool windowfocus --sync " + std::to_string(xid) + " type --delay " + std::to_string(delay_ms) + " " + text;
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(command.c_str()),
                   nullptr};
  GPid child = 0;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, nullptr)) {
    return false;
  }
  bool finished = false;
  g_child_watch_add(child, +[](GPid pid, gint, gpointer done) {
    *static_cast<bool*>(done) = true;
    g_spawn_close_pid(pid);
  }, &finished);
  return spin_until([&] { return finished; }, std::chrono::milliseconds(count * (delay_ms + 100) + 10000));
}

// The window's pixels as the X server shows them, saved as PNG.
bool shoot(GtkWindow* window, const std::string& path) {
  spin_for(700ms);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  int x = 0;
  int y = 0;
  gdk_window_get_origin(surface, &x, &y);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y,
                                                 gdk_window_get_width(surface), gdk_window_get_height(surface));
  if (pixbuf == nullptr) return false;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

bool run_script_text(WebKitWebView* web_view, const std::string& name, const std::string& body) {
  const auto result = run_script(web_view, body, 300000ms);
  if (!result.ok) {
    std::cerr << "page probe: " << name << ": " << result.error << "\n";
    return false;
  }
  std::printf("%s\n", result.value.dump().c_str());
  return true;
}

bool run_step(GtkWindow* window, WebKitWebView* web_view, const std::string& step) {
  if (step == "reload") return reload(web_view);
  if (step == "memory") {
    std::printf("{\"memoryKiB\":%lld}\n", tree_resident_kib(getpid()));
    return true;
  }
  if (step.rfind("type:", 0) == 0) {
    const char* count = step.c_str() + 5;
    const char* delay = std::strchr(count, ':');
    return type_keys(window, std::atoi(count), delay != nullptr ? std::atoi(delay + 1) : kTypingDelayMs);
  }
  if (step.rfind("shot:", 0) == 0) return shoot(window, step.substr(5));
  if (step.rfind("script:", 0) == 0) return run_script_text(web_view, step, step.substr(7));
  const std::string body = read_file(step);
  if (body.empty()) {
    std::cerr << "page probe: cannot read " << step << "\n";
    return false;
  }
  return run_script_text(web_view, step, body);
}

}  // namespace

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) steps.emplace_back(argv[index]);
  vellumwise::platform::RunObservers observers;
  observers.on_start_page_loaded = [](GtkWindow* window, WebKitWebView* web_view) {
    // The steps spin the main loop themselves; they run from an idle callback
    // so that the load signal's handler returns first.
    struct Run {
      GtkWindow* window;
      WebKitWebView* web_view;
    };
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* run = static_cast<Run*>(data);
          for (const std::string& step : steps) {
            if (!run_step(run->window, run->web_view, step)) {
              exit_code = 1;
              break;
            }
            std::fflush(stdout);
          }
          gtk_window_close(run->window);
          delete run;
          return G_SOURCE_REMOVE;
        },
        new Run{window, web_view});
  };
  const int status = vellumwise::run_host(observers);
  return exit_code != 0 ? exit_code : status;
}
