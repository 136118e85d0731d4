// Drives the real host from inside its process: evaluates script in the
// window's web view and waits, spinning the main loop, for what it expects.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/gtk_compat.hpp"

namespace vellumwise::host_testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct ScriptResult {
  bool ok = false;       // the script's promise resolved
  bool settled = false;  // it settled before the time-out
  Json value;            // the resolved value, as JSON
  std::string error;     // the rejection's message
};

// Runs `body` as the body of an async function in the page and waits for it.
ScriptResult run_script(WebKitWebView* web_view, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Spins the main loop until `done` holds or the time runs out.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Spins the main loop for a while.
void spin_for(std::chrono::milliseconds duration);

// Runs a shell line (xdotool, for keys through the X server) and waits for
// it, spinning the main loop; true when it exited with 0. A line still
// running after `timeout` is ended.
bool run_shell(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(30));

// Gives the X focus to the shown window whose title matches `title_pattern`
// (xdotool's search), until `focused` says the window has taken it; false
// after `timeout`. The search is made again when it fails, as it does when a
// window goes away while it looks.
bool focus_window(const std::string& title_pattern, const std::function<bool()>& focused,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

}  // namespace vellumwise::host_testing
