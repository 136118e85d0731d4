// The host's side of the command road: reads a command request of the page,
// answers what is malformed, checks the invoke key and the permission set, and
// hands the call to the CommandRouter with a reply that becomes the answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backup_commands.hpp"
#include "core/command.hpp"
#include "core/command_router.hpp"
#include "core/http.hpp"
#include "core/permissions.hpp"

namespace vellumwise {

// The largest body a command request may have: the largest backup text an
// export takes, in the widest JSON escaping (six bytes for a character), with
// room for the rest of its arguments. A larger body is never read.
inline constexpr std::size_t kMaxCommandBody = 6 * MAX_BACKUP_BYTES + 64 * 1024;

inline constexpr std::string_view kBodyTooLargeText = "the request body is too large";

// One request on the command scheme, as the web view delivered it.
struct CommandRequest {
  std::string method;
  std::string address;
  HeaderList headers;
  std::string body;
  // The body was longer than kMaxCommandBody and left unread (`body` is empty).
  bool body_too_large = false;
  std::string window_label;
  std::string webview_label;
};

// What became of a request.
enum class Disposition {
  answered,   // the answer has been given
  pending,    // the reply will answer it later
  withheld,   // wrong invoke key: deliberately never answered
};

class CommandGate {
 public:
  using Respond = std::function<void(HttpAnswer)>;
  using MessageRespond = std::function<void(bool ok, Json value)>;
  using Warn = std::function<void(std::string_view)>;

  CommandGate(std::string invoke_key, const ResolvedPermissions& permissions, CommandRouter& router, Warn warn);

  // A request on the command scheme. `respond` is called once (perhaps from
  // another thread), unless the disposition is `withheld`.
  Disposition handle_request(CommandRequest request, Respond respond);

  // A call over the script-message channel (the fallback when the command
  // scheme fails): a JSON text with cmd, callback, error, options, payload and
  // invokeKey. `page_address` is the address of the sending page.
  Disposition handle_message(std::string_view message, std::string_view page_address, std::string window_label,
                             std::string webview_label, MessageRespond respond);

  // Whether a request body of `declared` bytes is too large to be read.
  static bool body_too_large(std::uint64_t declared) { return declared > kMaxCommandBody; }

  // The answer that carries a reply to the page.
  static HttpAnswer reply_answer(bool ok, const Json& value);

 private:
  // `oversized`: the arguments were too large to be read; a call that passes
  // the key and permission checks is refused for it.
  Disposition dispatch(std::string command, Json args, std::string_view key, CallOrigin origin, Reply reply,
                       bool oversized = false);

  std::string invoke_key_;
  const ResolvedPermissions& permissions_;
  CommandRouter& router_;
  Warn warn_;
};

}  // namespace vellumwise
