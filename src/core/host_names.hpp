// The fixed names by which the page and the host find each other. The page
// bridge has the command road's names from here: the host fills them in at
// start (bridge_names_literal). The command names themselves are generated
// from config/native-commands.json for the host and the page alike.
#pragma once

#include <string_view>

namespace vellumwise {

// The application scheme serves the embedded files; its origin is the origin
// of every page of the window.
inline constexpr std::string_view kApplicationScheme = "vellumwise";
inline constexpr std::string_view kApplicationOrigin = "vellumwise://app";
inline constexpr std::string_view kStartPage = "index.html";

// The command scheme carries the page's command calls as POST requests whose
// path is the command name.
inline constexpr std::string_view kCommandScheme = "ipc";
inline constexpr std::string_view kCommandBase = "ipc://localhost/";

// The script-message channel, used when a request on the command scheme fails.
inline constexpr std::string_view kMessageHandlerName = "vellumwise";

// Headers of the command road.
inline constexpr std::string_view kCallbackHeader = "Vellumwise-Callback";
inline constexpr std::string_view kErrorHeader = "Vellumwise-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Vellumwise-Invoke-Key";
inline constexpr std::string_view kResponseStatusHeader = "Vellumwise-Response";

// Labels of the one window and its web view.
inline constexpr std::string_view kMainWindowLabel = "main";

// Names of built-in host commands begin with this.
inline constexpr std::string_view kBuiltInPrefix = "plugin:";

// The operating-system name that the page bridge reports.
inline constexpr std::string_view kOperatingSystemName = "linux";

}  // namespace vellumwise
