#include "platform/app_scheme_handler.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "core/app_scheme.hpp"
#include "core/exception_text.hpp"
#include "core/host_names.hpp"
#include "platform/gobject_ptr.hpp"

namespace vellumwise::platform {
namespace {

struct ServeJob {
  const HostContext* context;
  std::string address;
};

// Runs on a worker thread: the lookup and the decode.
void serve_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) noexcept {
  const auto* job = static_cast<const ServeJob*>(task_data);
  try {
    auto answer = std::make_unique<AppAnswer>(serve_app_request(
        job->context->assets, job->context->config.security.content_security_policy, job->address));
    g_task_return_pointer(task, answer.release(), [](gpointer p) noexcept { delete static_cast<AppAnswer*>(p); });
  } catch (...) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                            current_exception_text("serving the file failed"));
  }
}

// Back on the window's thread: hand the answer to WebKit.
void serve_finished(GObject* source, GAsyncResult* result, gpointer) noexcept {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
  try {
    GErrorHolder error;
    std::unique_ptr<AppAnswer> answer(
        static_cast<AppAnswer*>(g_task_propagate_pointer(G_TASK(result), error.out())));
    if (!answer) {
      // Only an exception (such as running out of memory) gets here.
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    const std::size_t size = answer->body.size();
    std::uint8_t* data = answer->body.release();
    const GBytesPtr body(g_bytes_new_with_free_func(
        data, size, [](gpointer p) noexcept { delete[] static_cast<std::uint8_t*>(p); }, data));
    finish_scheme_request(request, answer->status, answer->headers, body.get());
  } catch (...) {
    fail_scheme_request(request, current_exception_text("answering the file failed"));
  }
}

void handle_request(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
  try {
    auto job = std::make_unique<ServeJob>(
        ServeJob{static_cast<const HostContext*>(user_data), webkit_uri_scheme_request_get_uri(request)});
    const auto task = adopt(g_task_new(request, nullptr, serve_finished, nullptr));
    g_task_set_task_data(task.get(), job.release(), [](gpointer p) noexcept { delete static_cast<ServeJob*>(p); });
    g_task_run_in_thread(task.get(), serve_in_thread);
  } catch (...) {
    fail_scheme_request(request, current_exception_text("the request could not be started"));
  }
}

}  // namespace

void fail_scheme_request(WebKitURISchemeRequest* request, const char* text) noexcept {
  GErrorHolder failure;
  g_set_error(failure.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "%s", text);
  webkit_uri_scheme_request_finish_error(request, failure.get());
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers, GBytes* body) {
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  if (const std::string* type = find_header(headers, "Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response.get(), type->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_application_scheme(WebKitWebContext* web_context, const HostContext& context) {
  const std::string scheme(kApplicationScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), handle_request,
                                         const_cast<HostContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vellumwise::platform
