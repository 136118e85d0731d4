#include "core/command_gate.hpp"

#include <algorithm>
#include <charconv>

#include "core/app_scheme.hpp"
#include "core/host_names.hpp"
#include "core/json_text.hpp"

namespace vellumwise {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusMethodNotAllowed = 405;
constexpr int kStatusServerError = 500;

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";
constexpr std::string_view kTextType = "text/plain";

// Every answer on the command scheme carries these.
void add_cross_origin_headers(HeaderList& headers) {
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseStatusHeader));
}

HttpAnswer text_answer(int status, std::string text) {
  HttpAnswer answer{status, {{"Content-Type", std::string(kTextType)}}, std::move(text)};
  add_cross_origin_headers(answer.headers);
  return answer;
}

bool is_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::string media_type_of(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  std::string lowered(type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lowered;
}

// The command name: the address's path, percent-decoded, without its "/".
std::string command_name(std::string_view address) {
  std::string_view rest = address;
  if (rest.starts_with(kCommandBase)) {
    rest.remove_prefix(kCommandBase.size());
  } else if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return percent_decode(rest);
}

}  // namespace

CommandGate::CommandGate(std::string invoke_key, const ResolvedPermissions& permissions, CommandRouter& router,
                         Warn warn)
    : invoke_key_(std::move(invoke_key)), permissions_(permissions), router_(router), warn_(std::move(warn)) {}

HttpAnswer CommandGate::reply_answer(bool ok, const Json& value) {
  HttpAnswer answer;
  answer.status = kStatusOk;
  answer.headers.emplace_back(std::string(kResponseStatusHeader), ok ? "ok" : "error");
  answer.headers.emplace_back("Content-Type", std::string(kJsonType));
  add_cross_origin_headers(answer.headers);
  answer.body = write_json(value);
  return answer;
}

Disposition CommandGate::handle_request(CommandRequest request, Respond respond) {
  if (request.method == "OPTIONS") {
    HttpAnswer answer{kStatusOk, {{"Access-Control-Allow-Headers", "*"}}, {}};
    add_cross_origin_headers(answer.headers);
    respond(std::move(answer));
    return Disposition::answered;
  }
  if (request.method != "POST") {
    respond(text_answer(kStatusMethodNotAllowed, "only POST and OPTIONS are allowed"));
    return Disposition::answered;
  }

  const auto fail = [&](std::string text) {
    respond(text_answer(kStatusServerError, std::move(text)));
    return Disposition::answered;
  };
  const std::string* content_type = find_header(request.headers, "Content-Type");
  if (content_type == nullptr) return fail("missing Content-Type header");
  for (const std::string_view id_header : {kCallbackHeader, kErrorHeader}) {
    const std::string* id = find_header(request.headers, id_header);
    if (id == nullptr) return fail("missing " + std::string(id_header) + " header");
    if (!is_number(*id)) return fail(std::string(id_header) + " header is not a number");
  }
  const std::string* key = find_header(request.headers, kInvokeKeyHeader);
  if (key == nullptr) return fail("missing " + std::string(kInvokeKeyHeader) + " header");
  const std::string* origin = find_header(request.headers, "Origin");
  if (origin == nullptr) return fail("missing Origin header");

  Json args;
  const std::string type = media_type_of(*content_type);
  if (type != kJsonType && type != kBytesType) return fail("unexpected Content-Type " + *content_type);
  if (request.body_too_large || body_too_large(request.body.size())) {
    // Nothing of it is decoded: no call that can be answered has such a body.
    CallOrigin call_origin{std::move(request.window_label), std::move(request.webview_label),
                           *origin == kApplicationOrigin};
    auto shared_respond = std::make_shared<Respond>(std::move(respond));
    Reply reply([shared_respond](bool ok, Json value) { (*shared_respond)(reply_answer(ok, value)); });
    return dispatch(command_name(request.address), Json::object(), *key, std::move(call_origin), std::move(reply),
                    true);
  }
  if (type == kJsonType) {
    std::optional<Json> parsed = parse_json(request.body);
    if (!parsed) return fail("the request body is not valid JSON");
    args = std::move(*parsed);
  } else {
    args = Json::binary(std::vector<std::uint8_t>(request.body.begin(), request.body.end()));
  }

  CallOrigin call_origin{std::move(request.window_label), std::move(request.webview_label),
                         *origin == kApplicationOrigin};
  auto shared_respond = std::make_shared<Respond>(std::move(respond));
  Reply reply([shared_respond](bool ok, Json value) { (*shared_respond)(reply_answer(ok, value)); });
  return dispatch(command_name(request.address), std::move(args), *key, std::move(call_origin), std::move(reply));
}

Disposition CommandGate::handle_message(std::string_view message, std::string_view page_address,
                                        std::string window_label, std::string webview_label,
                                        MessageRespond respond) {
  const auto malformed = [&](std::string text) {
    respond(false, Json(std::move(text)));
    return Disposition::answered;
  };
  if (body_too_large(message.size())) return malformed("the command message is too large");
  Json parsed = Json::parse(message, nullptr, false);
  if (!parsed.is_object()) return malformed("the command message is not a JSON object");
  const auto cmd = parsed.find("cmd");
  const auto key = parsed.find("invokeKey");
  if (cmd == parsed.end() || !cmd->is_string()) return malformed("the command message has no command name");
  if (key == parsed.end() || !key->is_string()) return malformed("the command message has no invoke key");
  for (const char* id : {"callback", "error"}) {
    const auto found = parsed.find(id);
    if (found == parsed.end() || !found->is_number_unsigned()) {
      return malformed(std::string("the command message's ") + id + " id is not a number");
    }
  }
  Json args = parsed.contains("payload") ? std::move(parsed["payload"]) : Json::object();
  if (args.is_array()) {
    // Raw bytes travel over this channel as an array of numbers.
    std::vector<std::uint8_t> bytes;
    for (const Json& item : args) bytes.push_back(item.is_number_unsigned() ? item.get<std::uint8_t>() : 0);
    args = Json::binary(std::move(bytes));
  }
  CallOrigin origin{std::move(window_label), std::move(webview_label), is_application_address(page_address)};
  Reply reply(std::move(respond));
  return dispatch(cmd->get<std::string>(), std::move(args), key->get_ref<const std::string&>(), std::move(origin),
                  std::move(reply));
}

Disposition CommandGate::dispatch(std::string command, Json args, std::string_view key, CallOrigin origin,
                                  Reply reply, bool oversized) {
  if (key != invoke_key_) {
    // The one request on purpose left unanswered: a caller without the key
    // learns nothing, not even that the command exists. Neither key is logged.
    warn_("vellumwise: a command request carried the wrong invoke key; it gets no answer");
    reply.withhold();
    return Disposition::withheld;
  }

  const bool built_in = std::string_view(command).starts_with(kBuiltInPrefix);
  // The application's own commands need no grant from a page of its own; a
  // built-in command, or any call from elsewhere, must match the set.
  if ((built_in || !origin.local) && !is_allowed(permissions_, command, origin)) {
    reply.reject("Command " + command + " not allowed by ACL");
    return Disposition::answered;
  }

  if (oversized) {
    // An export says what the page shows for any backup over the limit.
    reply.reject(std::string(command == kExportBackupCommand ? kTooLargeText : kBodyTooLargeText));
    return Disposition::answered;
  }

  Invocation call{command, std::move(args), std::move(origin), reply};
  if (!router_.route(call)) {
    // This host offers none of the built-in families, so a granted built-in
    // command ends here too.
    reply.reject("Command " + command + " not found");
    return Disposition::answered;
  }
  return reply.settled() ? Disposition::answered : Disposition::pending;
}

}  // namespace vellumwise
