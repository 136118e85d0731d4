// The command scheme `ipc` and the script-message channel: both carry the
// page's command calls to the CommandGate and its answers back.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_gate.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

using ScriptReplyPtr = GLibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

class CommandChannels {
 public:
  explicit CommandChannels(CommandGate& gate) : gate_(gate) {}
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
  void withhold(WebKitURISchemeRequest* request, std::size_t body_bytes);

  // Calls with the wrong invoke key are kept here, unanswered: their pages
  // wait on purpose. WebKit holds each pending request with its body, so only
  // this much of bodies, and this many calls, are kept; older ones are let go.
  static constexpr std::size_t kWithheldBodyBudget = 1024 * 1024;
  static constexpr std::size_t kWithheldCalls = 64;
  struct Withheld {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::size_t body_bytes = 0;
  };

  CommandGate& gate_;
  std::deque<Withheld> withheld_requests_;
  std::size_t withheld_bytes_ = 0;
  std::vector<ScriptReplyPtr> withheld_replies_;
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
