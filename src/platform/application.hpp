// Runs the host on GTK: the application, its one window with its web view,
// the two schemes and the command channels, until the user quits.
#pragma once

#include <functional>
#include <string>

#include "core/host_config.hpp"
#include "core/result.hpp"
#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

// What tests may observe of a running host. The program itself sets none.
struct RunObservers {
  // Called once, when the start page has finished loading.
  std::function<void(GtkWindow* window, WebKitWebView* web_view)> on_start_page_loaded;
  // Called with the address of each navigation that the window refused.
  std::function<void(const std::string& address)> on_navigation_refused;
  // Replaces the browser opener's program (tests give a stand-in).
  std::string opener_program = "xdg-open";
};

// Builds and runs the application; answers the event loop's exit code, or the
// failure to build the application.
Result<int> run_application(const HostContext& context, const std::string& bridge_script,
                            const std::string& invoke_key, const RunObservers& observers = {});

}  // namespace vellumwise::platform
