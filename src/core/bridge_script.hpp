// The page bridge script: a template with four places that the host fills
// once at start, in this order: the message encoder (script code), the fixed
// names of the command road from host_names.hpp (a script object), the
// operating-system name and the invoke key (quoted script strings).
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vellumwise {

inline constexpr std::string_view kEncoderPlace = "__VELLUMWISE_MESSAGE_ENCODER__";
inline constexpr std::string_view kBridgeNamesPlace = "__VELLUMWISE_BRIDGE_NAMES__";
inline constexpr std::string_view kOperatingSystemPlace = "__VELLUMWISE_OS_NAME__";
inline constexpr std::string_view kInvokeKeyPlace = "__VELLUMWISE_INVOKE_KEY__";

// Each place must occur exactly once in the template.
Result<std::string> fill_bridge_script(std::string_view bridge_template, std::string_view encoder,
                                       std::string_view operating_system, std::string_view invoke_key);

// A text written as a script string literal.
std::string quote_script_string(std::string_view text);

// The names that the bridge takes from the host, as a script object literal:
// commandBase, messageHandlerName, responseStatusHeader, and callbackHeader,
// errorHeader and invokeKeyHeader in lower case, the form in which the bridge
// reads the page's own request headers.
std::string bridge_names_literal();

}  // namespace vellumwise
