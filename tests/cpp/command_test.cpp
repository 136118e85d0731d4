#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/command_gate.hpp"
#include "core/command_router.hpp"
#include "core/permissions.hpp"

namespace vellumwise {
namespace {

// Records the addresses it was asked to open; fails when told to.
class RecordingOpener final : public Opener {
 public:
  Status open(const std::string& address) override {
    opened.push_back(address);
    if (failure) return Failure{*failure};
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

class NoPanels final : public FilePanels {
 public:
  std::optional<PanelLocation> save_file(const PanelRequest&) override { return std::nullopt; }
  std::optional<PanelLocation> pick_file(const PanelRequest&) override { return std::nullopt; }
};

class InlinePool final : public BlockingPool {
 public:
  void spawn(std::function<void()> job, Finished finished) override {
    ++spawned;
    job();
    finished(std::nullopt);
  }
  int spawned = 0;
};

struct Outcome {
  bool settled = false;
  bool ok = false;
  Json value;
};

const WebAddresses kAddresses{"https://site.test/", "https://account.test/account",
                              "https://preview.account.test/account"};

struct RouterFixture : ::testing::Test {
  RecordingOpener opener;
  NoPanels panels;
  InlinePool pool;
  CommandRouter router{kAddresses, opener, BackupServices{panels, pool}};

  // Routes one call; answers whether the router took it and what it replied.
  std::pair<bool, Outcome> call(const std::string& command, Json args) {
    auto outcome = std::make_shared<Outcome>();
    Invocation invocation{command, std::move(args), CallOrigin{"main", "main", true},
                          Reply([outcome](bool ok, Json value) {
                            *outcome = Outcome{true, ok, std::move(value)};
                          })};
    const bool handled = router.route(invocation);
    if (!handled) invocation.reply.withhold();
    return {handled, *outcome};
  }
};

TEST_F(RouterFixture, MatchesTheFourNamesExactly) {
  for (const char* near_miss : {"Open_vellumwise_website", "open_vellumwise_website ", "openvellumwise_website",
                                "OPEN_PREMIUM_ACCOUNT", "export_backups", "import-backup", "", "plugin:window|title"}) {
    const auto [handled, outcome] = call(near_miss, Json::object());
    EXPECT_FALSE(handled) << near_miss;
    EXPECT_FALSE(outcome.settled) << near_miss << ": a name the router does not take stays untouched";
  }
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(RouterFixture, OpensTheWebsiteWhateverTheArguments) {
  for (Json args : {Json::object(), Json{{"preview", true}}, Json(nullptr)}) {
    const auto [handled, outcome] = call("open_vellumwise_website", args);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(outcome.settled && outcome.ok);
    EXPECT_EQ(outcome.value, Json(nullptr));
  }
  EXPECT_EQ(opener.opened, std::vector<std::string>(3, "https://site.test/"));
}

TEST_F(RouterFixture, OpensTheAccountPageOfTheChosenDeployment) {
  EXPECT_EQ(call("open_premium_account", {{"preview", false}, {"x", 1}}).second.value, Json(nullptr));
  EXPECT_EQ(call("open_premium_account", {{"preview", true}}).second.value, Json(nullptr));
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://account.test/account", "https://preview.account.test/account"}));
}

TEST_F(RouterFixture, RejectsABadPreviewArgumentWithTheInvalidArgumentText) {
  const std::string prefix = "invalid args `preview` for command `open_premium_account`: ";
  const std::vector<std::pair<Json, std::string>> cases{
      {Json::object(), "command open_premium_account missing required key preview"},
      {Json(nullptr), "command open_premium_account missing required key preview"},
      {Json::binary({1, 2}), "command open_premium_account missing required key preview"},
      {{{"preview", "true"}}, "invalid type: string \"true\", expected a boolean"},
      {{{"preview", "say \"hi\"\n"}}, "invalid type: string \"say \\\"hi\\\"\\n\", expected a boolean"},
      {{{"preview", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"preview", -3}}, "invalid type: integer `-3`, expected a boolean"},
      {{{"preview", 1.5}}, "invalid type: floating point `1.5`, expected a boolean"},
      {{{"preview", 2.0}}, "invalid type: floating point `2.0`, expected a boolean"},
      {{{"preview", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"preview", Json::array()}}, "invalid type: sequence, expected a boolean"},
      {{{"preview", Json::object()}}, "invalid type: map, expected a boolean"},
  };
  for (const auto& [args, reason] : cases) {
    const auto [handled, outcome] = call("open_premium_account", args);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(outcome.ok) << args.dump();
    EXPECT_EQ(outcome.value, Json(prefix + reason)) << args.dump();
  }
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(RouterFixture, AnOpenerThatCannotStartRejectsWithTheSystemText) {
  opener.failure = "No such file or directory (os error 2)";
  const Outcome outcome = call("open_vellumwise_website", Json::object()).second;
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, Json("No such file or directory (os error 2)"));
}

TEST(ReplyTest, AnswersOnceAndAnUnansweredCallIsRejected) {
  std::vector<std::pair<bool, Json>> seen;
  {
    Reply reply([&](bool ok, Json value) { seen.emplace_back(ok, std::move(value)); });
    Reply copy = reply;
    copy.answer(true);
    reply.reject("too late");
  }
  {
    Reply dropped([&](bool ok, Json value) { seen.emplace_back(ok, std::move(value)); });
  }
  {
    Reply withheld([&](bool ok, Json value) { seen.emplace_back(ok, std::move(value)); });
    withheld.withhold();
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(true, Json(true)));
  EXPECT_EQ(seen[1], std::make_pair(false, Json(std::string(kUnansweredText))));
}

// --- the command road on the host's side --------------------------------

constexpr const char* kKey = "0123456789abcdefghij";

struct GateFixture : RouterFixture {
  ResolvedPermissions permissions = default_permissions();
  std::vector<std::string> warnings;
  CommandGate gate{kKey, permissions, router, [this](std::string_view line) { warnings.emplace_back(line); }};

  static CommandRequest post(const std::string& command, const std::string& body = "{}") {
    CommandRequest request;
    request.method = "POST";
    request.address = "ipc://localhost/" + command;
    request.headers = {{"Content-Type", "application/json"},
                       {"Vellumwise-Callback", "12"},
                       {"Vellumwise-Error", "13"},
                       {"Vellumwise-Invoke-Key", kKey},
                       {"Origin", "vellumwise://app"}};
    request.body = body;
    request.window_label = "main";
    request.webview_label = "main";
    return request;
  }

  std::pair<Disposition, std::optional<HttpAnswer>> send(CommandRequest request) {
    std::optional<HttpAnswer> answer;
    const Disposition disposition = gate.handle_request(std::move(request), [&](HttpAnswer a) { answer = a; });
    return {disposition, answer};
  }

  static std::string header(const HttpAnswer& answer, std::string_view name) {
    const std::string* value = find_header(answer.headers, name);
    return value != nullptr ? *value : "<none>";
  }
};

TEST_F(GateFixture, AnswersACallWithTheReplyHeaders) {
  const auto [disposition, answer] = send(post("open_vellumwise_website"));
  EXPECT_EQ(disposition, Disposition::answered);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "null");
  EXPECT_EQ(header(*answer, "Vellumwise-Response"), "ok");
  EXPECT_EQ(header(*answer, "Content-Type"), "application/json");
  EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(*answer, "Access-Control-Expose-Headers"), "Vellumwise-Response");

  const auto rejected = send(post("open_premium_account", R"({"preview":"true"})")).second;
  EXPECT_EQ(header(*rejected, "Vellumwise-Response"), "error");
  EXPECT_EQ(Json::parse(rejected->body),
            "invalid args `preview` for command `open_premium_account`: invalid type: string \"true\", expected a "
            "boolean");
}

TEST_F(GateFixture, AnswersOptionsAndRefusesOtherMethods) {
  CommandRequest options = post("open_vellumwise_website");
  options.method = "OPTIONS";
  const HttpAnswer preflight = *send(options).second;
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "*");

  for (const char* method : {"GET", "PUT", "DELETE"}) {
    CommandRequest request = post("open_vellumwise_website");
    request.method = method;
    const HttpAnswer answer = *send(request).second;
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(header(answer, "Access-Control-Expose-Headers"), "Vellumwise-Response");
  }
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(GateFixture, AnswersAMalformedRequestWith500AndItsFault) {
  const auto without = [](std::string name) {
    CommandRequest request = post("open_vellumwise_website");
    std::erase_if(request.headers, [&](const auto& h) { return h.first == name; });
    return request;
  };
  const auto with = [](std::string name, std::string value) {
    CommandRequest request = post("open_vellumwise_website");
    for (auto& h : request.headers) {
      if (h.first == name) h.second = value;
    }
    return request;
  };
  CommandRequest bad_json = post("open_vellumwise_website", "{nope");
  const std::vector<std::pair<CommandRequest, std::string>> cases{
      {without("Content-Type"), "missing Content-Type header"},
      {without("Vellumwise-Callback"), "missing Vellumwise-Callback header"},
      {without("Vellumwise-Error"), "missing Vellumwise-Error header"},
      {without("Vellumwise-Invoke-Key"), "missing Vellumwise-Invoke-Key header"},
      {without("Origin"), "missing Origin header"},
      {with("Vellumwise-Callback", "12a"), "Vellumwise-Callback header is not a number"},
      {with("Vellumwise-Error", ""), "Vellumwise-Error header is not a number"},
      {with("Content-Type", "text/plain"), "unexpected Content-Type text/plain"},
      {bad_json, "the request body is not valid JSON"},
  };
  for (const auto& [request, text] : cases) {
    const HttpAnswer answer = *send(request).second;
    EXPECT_EQ(answer.status, 500) << text;
    EXPECT_EQ(answer.body, text);
    EXPECT_EQ(header(answer, "Content-Type"), "text/plain");
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "*");
  }
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(GateFixture, AWrongKeyGetsNoAnswerAndOneLineWithoutEitherKey) {
  CommandRequest request = post("open_vellumwise_website");
  const std::string wrong = "zzzzzzzzzzzzzzzzzzzz";
  for (auto& h : request.headers) {
    if (h.first == "Vellumwise-Invoke-Key") h.second = wrong;
  }
  const auto [disposition, answer] = send(request);
  EXPECT_EQ(disposition, Disposition::withheld);
  EXPECT_FALSE(answer.has_value()) << "a call with the wrong key must never be answered";
  EXPECT_TRUE(opener.opened.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find(wrong), std::string::npos);
  EXPECT_EQ(warnings[0].find(kKey), std::string::npos);
}

TEST_F(GateFixture, ChecksBuiltInCommandsAndForeignPagesAgainstThePermissionSet) {
  const auto rejection = [&](CommandRequest request) {
    const HttpAnswer answer = *send(std::move(request)).second;
    EXPECT_EQ(header(answer, "Vellumwise-Response"), "error");
    return Json::parse(answer.body).get<std::string>();
  };
  EXPECT_EQ(rejection(post("plugin:window%7Cset_title")), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(rejection(post("plugin%3Aapp%7Cexit")), "Command plugin:app|exit not allowed by ACL");
  EXPECT_EQ(rejection(post("plugin:dialog%7Csave")), "Command plugin:dialog|save not allowed by ACL");
  // Granted, but this host offers no built-in family.
  EXPECT_EQ(rejection(post("plugin:window%7Cinner_size")), "Command plugin:window|inner_size not found");
  EXPECT_EQ(rejection(post("open_everything")), "Command open_everything not found");

  CommandRequest foreign = post("open_vellumwise_website");
  for (auto& h : foreign.headers) {
    if (h.first == "Origin") h.second = "https://elsewhere.test";
  }
  EXPECT_EQ(rejection(foreign), "Command open_vellumwise_website not allowed by ACL");
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(GateFixture, ABodyOverTheLimitIsRefusedUndecodedAfterTheKeyCheck) {
  const auto rejection = [&](CommandRequest request) {
    const auto [disposition, answer] = send(std::move(request));
    EXPECT_EQ(disposition, Disposition::answered);
    return answer ? Json::parse(answer->body) : Json("<no answer>");
  };
  // Left unread by the channel, or read whole but one byte over the limit.
  CommandRequest unread = post("export_backup", "");
  unread.body_too_large = true;
  const std::string over(kMaxCommandBody + 1, ' ');
  CommandRequest read = post("export_backup", over);
  CommandRequest bytes = post("export_backup", over);
  bytes.headers[0].second = "application/octet-stream";
  for (CommandRequest* request : {&unread, &read, &bytes}) {
    EXPECT_EQ(rejection(*request), "This backup is larger than 10 MB.");
  }
  CommandRequest other = post("open_vellumwise_website", "");
  other.body_too_large = true;
  EXPECT_EQ(rejection(other), "the request body is too large");
  // A body at the limit is decoded as ever: here it is not JSON.
  EXPECT_EQ(send(post("export_backup", std::string(kMaxCommandBody, ' '))).second->body,
            "the request body is not valid JSON");

  // The key still comes first: without it, no answer.
  unread.headers[3].second = "zzzzzzzzzzzzzzzzzzzz";
  EXPECT_EQ(send(unread).first, Disposition::withheld);
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_EQ(pool.spawned, 0) << "an oversized export reached the pool";

  std::vector<Json> replies;
  gate.handle_message(std::string(kMaxCommandBody + 1, ' '), "vellumwise://app/", "main", "main",
                      [&](bool, Json value) { replies.push_back(std::move(value)); });
  EXPECT_EQ(replies, std::vector<Json>{"the command message is too large"});
}

TEST_F(GateFixture, RawByteArgumentsReachTheCommandAsNoObject) {
  CommandRequest request = post("open_premium_account", std::string("\x01\x02", 2));
  request.headers[0].second = "application/octet-stream";
  const HttpAnswer answer = *send(request).second;
  EXPECT_EQ(Json::parse(answer.body),
            "invalid args `preview` for command `open_premium_account`: command open_premium_account missing "
            "required key preview");
}

TEST_F(GateFixture, TheMessageChannelKeepsTheSameRules) {
  std::vector<std::pair<bool, Json>> replies;
  const auto respond = [&](bool ok, Json value) { replies.emplace_back(ok, std::move(value)); };
  const auto message = [](const std::string& cmd, const std::string& key, Json payload) {
    return Json{{"cmd", cmd}, {"callback", 1}, {"error", 2}, {"options", Json::object()}, {"payload", payload},
                {"invokeKey", key}}
        .dump();
  };
  EXPECT_EQ(gate.handle_message(message("open_premium_account", kKey, {{"preview", true}}), "vellumwise://app/",
                                "main", "main", respond),
            Disposition::answered);
  EXPECT_EQ(gate.handle_message(message("open_premium_account", "wrong-key-wrong-key!", {{"preview", true}}),
                                "vellumwise://app/", "main", "main", respond),
            Disposition::withheld);
  gate.handle_message(message("open_vellumwise_website", kKey, Json::object()), "https://elsewhere.test/", "main",
                      "main", respond);
  gate.handle_message(message("plugin:window|set_title", kKey, Json::object()), "vellumwise://app/index.html",
                      "main", "main", respond);
  gate.handle_message("[1, 2]", "vellumwise://app/", "main", "main", respond);

  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(replies[1].second, "Command open_vellumwise_website not allowed by ACL");
  EXPECT_EQ(replies[2].second, "Command plugin:window|set_title not allowed by ACL");
  EXPECT_FALSE(replies[3].first);
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://preview.account.test/account"});
}

// --- the page permission set ---------------------------------------------

TEST(Permissions, GrantsTheNinetyTwoDefaultCommandsOnly) {
  const ResolvedPermissions permissions = default_permissions();
  EXPECT_EQ(permissions.allowed.size(), 92u);
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_FALSE(permissions.has_app_manifest);
  for (const auto& [name, grants] : permissions.allowed) {
    EXPECT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
  }
}

TEST(Permissions, DecidesByCommandPageAndWindow) {
  const ResolvedPermissions permissions = default_permissions();
  const CallOrigin main_local{"main", "main", true};
  struct Case {
    const char* command;
    CallOrigin origin;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"plugin:window|inner_size", main_local, true},
      {"plugin:window|internal_toggle_maximize", main_local, true},
      {"plugin:event|emit_to", main_local, true},
      {"plugin:tray|set_show_menu_on_left_click", main_local, true},
      {"plugin:app|host_version", main_local, true},
      {"plugin:window|set_title", main_local, false},
      {"plugin:window|close", main_local, false},
      {"plugin:app|exit", main_local, false},
      {"plugin:webview|create_webview_window", main_local, false},
      {"plugin:dialog|open", main_local, false},
      {"plugin:dialog|save", main_local, false},
      {"plugin:dialog|message", main_local, false},
      {"plugin:window|inner_size", CallOrigin{"main", "main", false}, false},
      {"plugin:window|inner_size", CallOrigin{"second", "second", true}, false},
      {"plugin:window|inner_size", CallOrigin{"main-2", "main", true}, false},
      {"plugin:Window|inner_size", main_local, false},
      {"open_vellumwise_website", main_local, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_allowed(permissions, c.command, c.origin), c.allowed)
        << c.command << " from window " << c.origin.window_label << (c.origin.local ? " (local)" : " (remote)");
  }
}

TEST(Permissions, LabelPatternsMatchWholeLabels) {
  EXPECT_TRUE(label_matches("main", "main"));
  EXPECT_FALSE(label_matches("main", "main2"));
  EXPECT_FALSE(label_matches("main", "Main"));
  EXPECT_TRUE(label_matches("main*", "main-2"));
  EXPECT_TRUE(label_matches("*", ""));
  EXPECT_TRUE(label_matches("a*c*e", "abcde"));
  EXPECT_FALSE(label_matches("a*c*e", "abcd"));
}

}  // namespace
}  // namespace vellumwise
