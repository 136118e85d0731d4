// One launch of the real window as a device of the cloud backup tests: runs a
// script file in the page once the start page has loaded (the body of an async
// function) and prints its answer as one line "RESULT <json>". The window's
// local storage lives in XDG_DATA_HOME, so launches one after another are one
// computer. Built with the account window test's outside addresses (the
// account service on this computer); cloud-window-test.mjs runs the steps.
//
//   vellumwise_cloud_window_test --script FILE

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/bridge_script.hpp"
#include "core/host_config.hpp"
#include "core/host_names.hpp"
#include "core/invoke_key.hpp"
#include "generated_assets.hpp"
#include "page_driver.hpp"
#include "platform/application.hpp"

using namespace vellumwise;
using namespace vellumwise::host_testing;

namespace {

struct Run {
  std::string script;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  int outcome = 1;
};

Run run;

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--script") script_path = argv[i + 1];
  }
  std::ifstream in(script_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.script = text.str();
  if (script_path.empty() || run.script.empty()) {
    std::cerr << "usage: vellumwise_cloud_window_test --script FILE" << std::endl;
    return 2;
  }

  // As the program does at start.
  std::signal(SIGPIPE, SIG_IGN);
  const Result<std::string> key = make_invoke_key();
  const AssetDescriptor& assets = generated::embedded_assets();
  const Result<std::string> bridge = fill_bridge_script(find_script(assets.templates, "bridge"),
                                                        find_script(assets.templates, "encoder"),
                                                        kOperatingSystemName, key.value());
  const HostContext context = build_host_context(assets);

  platform::RunObservers observers;
  observers.on_start_page_loaded = [&](GtkWindow* window, WebKitWebView* web_view) {
    run.window = window;
    run.web_view = web_view;
    // Run from an idle callback, outside WebKit's signal emission.
    g_idle_add_once(
        [](gpointer) {
          const ScriptResult result = run_script(run.web_view, run.script, std::chrono::milliseconds(120000));
          if (result.ok) {
            std::cout << "RESULT " << result.value.dump() << std::endl;
            run.outcome = 0;
          } else {
            std::cerr << "the script failed: " << (result.settled ? result.error : "no answer in time") << std::endl;
          }
          gtk_window_close(run.window);
        },
        nullptr);
  };
  const Result<int> status = platform::run_application(context, bridge.value(), key.value(), observers);
  if (!status || status.value() != 0) {
    std::cerr << "the host did not run to a normal end" << std::endl;
    return 1;
  }
  return run.outcome;
}
