// The command scheme `ipc` and the script-message channel: both carry the
// page's command calls to the CommandGate and its answers back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_gate.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

class CommandChannels {
 public:
  explicit CommandChannels(CommandGate& gate) : gate_(gate) {}
  ~CommandChannels();
  CommandChannels(const CommandChannels&) = delete;
  CommandChannels& operator=(const CommandChannels&) = delete;

  // Registers the command scheme on the web context.
  void register_scheme(WebKitWebContext* web_context);
  // Registers the script-message channel of one web view.
  void register_messages(WebKitUserContentManager* manager, WebKitWebView* web_view);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) noexcept;
  void handle_request(WebKitURISchemeRequest* request);

  CommandGate& gate_;
  // Calls with the wrong invoke key are kept here, unanswered, for the life of
  // the host: their pages wait forever on purpose.
  std::vector<GObjectPtr<WebKitURISchemeRequest>> withheld_requests_;
  std::vector<WebKitScriptMessageReply*> withheld_replies_;
  WebKitWebView* message_view_ = nullptr;
};

// Reads a command request's body: nothing when it is longer than `limit`,
// which a declared length (or the stream's own size) tells before anything is
// read, and otherwise the read stops at.
std::optional<std::string> read_command_body(GInputStream* stream, std::optional<std::uint64_t> declared,
                                             std::size_t limit);

// The label under which a web view (and its window) is known to the
// permission set.
void set_view_label(WebKitWebView* web_view, const char* label);
const char* view_label(WebKitWebView* web_view);

}  // namespace vellumwise::platform
