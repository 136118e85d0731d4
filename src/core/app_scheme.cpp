#include "core/app_scheme.hpp"

#include <cstring>
#include <optional>

#include "core/content_policy.hpp"
#include "core/host_names.hpp"
#include "core/media_type.hpp"

namespace vellumwise {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
constexpr int kStatusServerError = 500;

ByteBuffer buffer_of(std::string_view text) {
  ByteBuffer buffer(text.size());
  if (!text.empty()) std::memcpy(buffer.data(), text.data(), text.size());
  return buffer;
}

}  // namespace

bool is_application_address(std::string_view address) {
  if (!address.starts_with(kApplicationOrigin)) return false;
  const std::string_view rest = address.substr(kApplicationOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string requested_path(std::string_view address) {
  std::string_view text = address.substr(0, address.find_first_of("?#"));
  if (text.starts_with(kApplicationOrigin)) text.remove_prefix(kApplicationOrigin.size());
  if (text.ends_with('/')) text.remove_suffix(1);
  std::string path = percent_decode(text);
  if (path.empty()) return std::string(kStartPage);
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

AppAnswer serve_app_request(const AssetTable& assets, std::string_view configured_policy, std::string_view address) {
  if (!is_application_address(address)) {
    AppAnswer refused;
    refused.status = kStatusNotFound;
    refused.headers = {{"Content-Type", "text/plain"}};
    refused.body = buffer_of("not an address of this application");
    return refused;
  }
  const std::string path = requested_path(address);

  // The path itself, then as a page, then as a folder's page, then the start
  // page: every path outside the table is answered with the start page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/" + std::string(kStartPage)};
  std::optional<ByteBuffer> bytes;
  std::string served;
  for (const std::string& candidate : candidates) {
    bytes = assets.get(candidate);
    if (bytes) {
      served = candidate;
      break;
    }
  }

  AppAnswer answer;
  if (!bytes) {
    answer.status = kStatusServerError;
    answer.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kApplicationOrigin)}};
    answer.body = buffer_of("asset not found: " + path);
    return answer;
  }

  answer.status = kStatusOk;
  answer.headers.emplace_back("Content-Type", media_type_for(path, bytes->bytes()));
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(kApplicationOrigin));
  if (served.ends_with(".html")) {
    const std::vector<std::string> hashes = assets.script_hashes(served);
    answer.headers.emplace_back("Content-Security-Policy", page_policy(configured_policy, hashes));
  }
  answer.body = std::move(*bytes);
  return answer;
}

}  // namespace vellumwise
