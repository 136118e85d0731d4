// The window `main`: a GTK window holding the web view that shows the front
// end from the application scheme.
#pragma once

#include <functional>
#include <string>

#include "core/host_config.hpp"
#include "platform/command_scheme_handler.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

// Makes the web context: persistent web data in the per-user folder named
// after the identifier, and the two schemes.
GObjectPtr<WebKitWebContext> create_web_context(const HostContext& context, CommandChannels& channels);

// Told of each navigation that the window refused, with its address; it must
// outlive the window.
using NavigationRefused = std::function<void(const std::string& address)>;

MainWindow create_main_window(GtkApplication* application, WebKitWebContext* web_context,
                              const HostContext& context, const WindowConfig& config,
                              const std::string& bridge_script, CommandChannels& channels,
                              const NavigationRefused& on_refused);

}  // namespace vellumwise::platform
