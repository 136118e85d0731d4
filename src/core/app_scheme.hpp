// Serving the application scheme: every file of the front end is answered
// from the AssetTable, with its media type and, for pages, the content
// security policy.
#pragma once

#include <string>
#include <string_view>

#include "core/asset_table.hpp"
#include "core/http.hpp"

namespace vellumwise {

// A whole answer of the application scheme; the body is a new buffer.
struct AppAnswer {
  int status = 200;
  HeaderList headers;
  ByteBuffer body;
};

// Whether `address` is on the application's own origin: the origin itself, or
// the origin followed by a path, a query or a fragment. Another host of the
// same scheme is another origin.
bool is_application_address(std::string_view address);

// The table path that an address asks for, without its leading "/":
// "index.html" for the bare origin.
std::string requested_path(std::string_view address);

// Answers one request of the application scheme; an address outside the
// application's origin is answered 404 with nothing of the table. Decodes on every call, so it
// runs on a worker thread, never on the window's.
AppAnswer serve_app_request(const AssetTable& assets, std::string_view configured_policy, std::string_view address);

}  // namespace vellumwise
