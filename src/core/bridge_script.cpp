#include "core/bridge_script.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include "core/host_names.hpp"

namespace vellumwise {

std::string quote_script_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '<': quoted += "\\u003c"; break;  // never closes a script element
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string bridge_names_literal() {
  const auto lower = [](std::string_view name) {
    std::string text(name);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::array<std::pair<std::string_view, std::string>, 6> names{{
      {"commandBase", std::string(kCommandBase)},
      {"messageHandlerName", std::string(kMessageHandlerName)},
      {"responseStatusHeader", std::string(kResponseStatusHeader)},
      {"callbackHeader", lower(kCallbackHeader)},
      {"errorHeader", lower(kErrorHeader)},
      {"invokeKeyHeader", lower(kInvokeKeyHeader)},
  }};
  std::string literal = "{";
  for (const auto& [key, value] : names) {
    if (literal.size() > 1) literal += ", ";
    literal.append(key).append(": ").append(quote_script_string(value));
  }
  return literal + "}";
}

Result<std::string> fill_bridge_script(std::string_view bridge_template, std::string_view encoder,
                                       std::string_view operating_system, std::string_view invoke_key) {
  const std::array<std::pair<std::string_view, std::string>, 4> places{{
      {kEncoderPlace, std::string(encoder)},
      {kBridgeNamesPlace, bridge_names_literal()},
      {kOperatingSystemPlace, quote_script_string(operating_system)},
      {kInvokeKeyPlace, quote_script_string(invoke_key)},
  }};
  // Each place is found in the template itself, so a filled-in text can never
  // be taken for a later place.
  std::array<std::size_t, places.size()> positions{};
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string_view place = places[i].first;
    positions[i] = bridge_template.find(place);
    if (positions[i] == std::string_view::npos ||
        bridge_template.find(place, positions[i] + place.size()) != std::string_view::npos) {
      return Failure{"the page bridge script must hold " + std::string(place) + " exactly once"};
    }
  }
  std::string script;
  std::size_t copied = 0;
  while (true) {
    std::size_t next = places.size();
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (positions[i] >= copied && (next == places.size() || positions[i] < positions[next])) next = i;
    }
    if (next == places.size()) break;
    script.append(bridge_template.substr(copied, positions[next] - copied));
    script.append(places[next].second);
    copied = positions[next] + places[next].first.size();
  }
  script.append(bridge_template.substr(copied));
  return script;
}

}  // namespace vellumwise
