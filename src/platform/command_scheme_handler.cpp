#include "platform/command_scheme_handler.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "core/exception_text.hpp"
#include "core/host_names.hpp"
#include "platform/app_scheme_handler.hpp"

namespace vellumwise::platform {
namespace {

constexpr const char* kLabelKey = "vellumwise-label";
constexpr gsize kReadChunk = 64 * 1024;

}  // namespace

std::optional<std::string> read_command_body(GInputStream* stream, std::optional<std::uint64_t> declared,
                                             std::size_t limit) {
  std::string body;
  if (stream == nullptr) return body;
  // WebKit hands the body over in memory; its size, when the stream can tell
  // it, refuses a body over the limit before a byte of it is read, and lets a
  // backup of 10 MiB be read without growing the text step by step.
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    GSeekable* seekable = G_SEEKABLE(stream);
    const goffset start = g_seekable_tell(seekable);
    if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
      const goffset end = g_seekable_tell(seekable);
      g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
      if (end > start && (!declared || static_cast<std::uint64_t>(end - start) > *declared)) {
        declared = static_cast<std::uint64_t>(end - start);
      }
    }
  }
  if (declared && *declared > limit) return std::nullopt;
  // Read straight into the text; a body that says nothing of its length, or
  // more than it said, is read only one byte past the limit.
  std::size_t used = 0;
  body.resize(std::min(limit + 1, declared ? static_cast<std::size_t>(*declared) + 1 : kReadChunk));
  while (true) {
    if (used == body.size()) {
      if (body.size() > limit) return std::nullopt;
      body.resize(std::min(limit + 1, body.size() * 2));
    }
    const gssize count = g_input_stream_read(stream, body.data() + used, body.size() - used, nullptr, nullptr);
    if (count <= 0) break;
    used += static_cast<std::size_t>(count);
  }
  if (used > limit) return std::nullopt;
  body.resize(used);
  return body;
}

namespace {

// The length that a request's Content-Length header declares, if it has one.
std::optional<std::uint64_t> declared_length(const HeaderList& headers) {
  const std::string* value = find_header(headers, "Content-Length");
  if (value == nullptr || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (length > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// Hands an answer to WebKit on the window's thread, whichever thread gave it.
void respond_on_main_thread(GObjectPtr<WebKitURISchemeRequest> request, HttpAnswer answer) {
  struct Pending {
    GObjectPtr<WebKitURISchemeRequest> request;
    HttpAnswer answer;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        try {
          const GBytesPtr body(g_bytes_new(pending->answer.body.data(), pending->answer.body.size()));
          finish_scheme_request(pending->request.get(), pending->answer.status, pending->answer.headers, body.get());
        } catch (...) {
          fail_scheme_request(pending->request.get(), current_exception_text("the answer could not be handed over"));
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(request), std::move(answer)},
      [](gpointer data) noexcept { delete static_cast<Pending*>(data); });
}

}  // namespace

void set_view_label(WebKitWebView* web_view, const char* label) {
  g_object_set_data_full(G_OBJECT(web_view), kLabelKey, g_strdup(label), g_free);
}

const char* view_label(WebKitWebView* web_view) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(web_view), kLabelKey));
  return label != nullptr ? label : "";
}

void CommandChannels::register_scheme(WebKitWebContext* web_context) {
  const std::string scheme(kCommandScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void CommandChannels::register_messages(WebKitUserContentManager* manager, WebKitWebView* web_view) {
  const std::string name(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr);
  message_view_ = web_view;
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
}

void CommandChannels::on_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
  try {
    static_cast<CommandChannels*>(self)->handle_request(request);
  } catch (...) {
    fail_scheme_request(request, current_exception_text("the command request failed"));
  }
}

void CommandChannels::handle_request(WebKitURISchemeRequest* request) {
  CommandRequest call;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call.method = method != nullptr ? method : "GET";
  call.address = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // Read with an iterator rather than a callback: adding to the list may
    // throw, and nothing may be thrown through libsoup's frames.
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) call.headers.emplace_back(name, value);
  }
  auto body = adopt(webkit_uri_scheme_request_get_http_body(request));
  std::optional<std::string> text = read_command_body(body.get(), declared_length(call.headers), kMaxCommandBody);
  call.body_too_large = !text;
  if (text) call.body = std::move(*text);
  body.reset();
  const std::size_t body_bytes = text ? call.body.size() : kMaxCommandBody + 1;
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    call.window_label = view_label(view);
    call.webview_label = view_label(view);
  }

  const std::shared_ptr<WebKitURISchemeRequest> shared = add_ref(request);
  const Disposition disposition = gate_.handle_request(std::move(call), [shared](HttpAnswer answer) {
    respond_on_main_thread(add_ref(shared.get()), std::move(answer));
  });
  if (disposition == Disposition::withheld) withhold(request, body_bytes);
}

void CommandChannels::withhold(WebKitURISchemeRequest* request, std::size_t body_bytes) {
  withheld_requests_.push_back(Withheld{add_ref(request), body_bytes});
  withheld_bytes_ += body_bytes;
  // WebKit keeps a pending request's body for as long as it is pending: past
  // a small budget the oldest are let go as a failed load, which tells the
  // caller nothing either. A large body is let go at once.
  while (!withheld_requests_.empty() &&
         (withheld_bytes_ > kWithheldBodyBudget || withheld_requests_.size() > kWithheldCalls)) {
    Withheld& oldest = withheld_requests_.front();
    fail_scheme_request(oldest.request.get(), "the request was not answered");
    withheld_bytes_ -= oldest.body_bytes;
    withheld_requests_.pop_front();
  }
}

gboolean CommandChannels::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self_pointer) noexcept {
  auto* self = static_cast<CommandChannels*>(self_pointer);
  try {
    GCharPtr text(jsc_value_to_string(value));
    WebKitWebView* view = self->message_view_;
    const char* address = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    const char* label = view != nullptr ? view_label(view) : "";

    // The reply is answered on the window's thread, in the sender's script
    // context, with {"status": "ok" | "error", "body": value} as JSON text.
    const std::shared_ptr<JSCContext> context = add_ref(jsc_value_get_context(value));
    const std::shared_ptr<WebKitScriptMessageReply> shared_reply =
        ScriptReplyPtr(webkit_script_message_reply_ref(reply));
    auto respond = [context, shared_reply](bool ok, Json answer) {
      struct Pending {
        std::shared_ptr<JSCContext> context;
        std::shared_ptr<WebKitScriptMessageReply> reply;
        std::string text;
      };
      const Json message{{"status", ok ? "ok" : "error"}, {"body", std::move(answer)}};
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) noexcept -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            auto result = adopt(jsc_value_new_string(pending->context.get(), pending->text.c_str()));
            webkit_script_message_reply_return_value(pending->reply.get(), result.get());
            return G_SOURCE_REMOVE;
          },
          new Pending{context, shared_reply, message.dump(-1, ' ', false, Json::error_handler_t::replace)},
          [](gpointer data) noexcept { delete static_cast<Pending*>(data); });
    };
    const Disposition disposition =
        self->gate_.handle_message(text ? text.get() : "", address != nullptr ? address : "", label, label, respond);
    if (disposition == Disposition::withheld) {
      self->withheld_replies_.push_back(ScriptReplyPtr(webkit_script_message_reply_ref(reply)));
    }
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the command message failed");
  }
  return TRUE;
}

}  // namespace vellumwise::platform
