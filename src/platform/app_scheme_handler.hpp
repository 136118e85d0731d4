// The application scheme on a web context: each request is answered from the
// embedded file table by a task on GLib's worker threads.
#pragma once

#include "core/host_config.hpp"
#include "core/http.hpp"
#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

// `context` must outlive the web context.
void register_application_scheme(WebKitWebContext* web_context, const HostContext& context);

// Hands an answer's headers and body to WebKit. Exposed for the command
// scheme, which answers the same way.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers, GBytes* body);

// Ends a request as a failed load whose error says `text`.
void fail_scheme_request(WebKitURISchemeRequest* request, const char* text) noexcept;

}  // namespace vellumwise::platform
