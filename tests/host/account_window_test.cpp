// The account connection in the real window, against the account service on
// this computer: the page, served on the application scheme, connects with a
// code and shows the account's e-mail (so the window's policy admits the
// service and the service accepts the page's origin), and "Open My account in
// browser" hands the service's My account page to the opener. This program is
// built with outside addresses of its own (account-window.cmake), which put
// the service at ORIGIN; account-window-test.sh starts it and makes the code.
//
//   vellumwise_account_window_test --origin ORIGIN --code CODE --email EMAIL

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/bridge_script.hpp"
#include "core/host_config.hpp"
#include "core/host_names.hpp"
#include "core/invoke_key.hpp"
#include "generated_assets.hpp"
#include "page_driver.hpp"
#include "platform/application.hpp"

namespace fs = std::filesystem;
using namespace vellumwise;
using namespace vellumwise::host_testing;

namespace {

struct Run {
  std::string origin;
  std::string code;
  std::string email;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  fs::path opener_log;
};

Run run;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A stand-in for the browser opener: it writes down the address it is given.
fs::path write_stand_in_opener(const fs::path& folder) {
  const fs::path script = folder / "stand-in-opener";
  run.opener_log = folder / "opened.txt";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << run.opener_log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(run.opener_log).close();
  return script;
}

// The page's own waiting: polls `test` (an expression) until it holds.
const std::string kUntil = R"(
  const until = async (test, what) => {
    for (let i = 0; i < 800 && !test(); i += 1) await new Promise((resolve) => setTimeout(resolve, 25));
    if (!test()) throw new Error('the page never showed ' + what);
  };)";

}  // namespace

TEST(AccountWindow, ConnectsWithACodeFromMyAccountAndShowsTheEmail) {
  const ScriptResult result = run_script(run.web_view, kUntil + R"(
    await until(() => document.querySelector('.app-shell'), 'the frame');
    document.querySelector('.topbar [data-action="account"]').click();
    await until(() => document.getElementById('pair-code'), 'the code field');
    document.getElementById('pair-code').value = )" + Json(run.code).dump() + R"(;
    document.querySelector('[data-action="pair-device"]').click();
    const email = () => document.querySelector('.account-email');
    const refused = () => document.getElementById('pair-result')?.textContent;
    await until(() => email() || refused(), 'an outcome of the connection');
    return {
      email: email()?.textContent ?? null,
      refused: refused() ?? null,
      heading: document.querySelector('.account-status h2').textContent,
      token: localStorage.getItem('vellumwise.premium.device.' + )" + Json(run.origin).dump() + R"(),
    };)", std::chrono::milliseconds(30000));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value["refused"], Json("")) << "the connection was refused";
  EXPECT_EQ(result.value["email"], run.email);
  EXPECT_EQ(result.value["heading"], "Connected account");
  ASSERT_TRUE(result.value["token"].is_string());
  EXPECT_EQ(result.value["token"].get<std::string>().size(), 64u);
}

TEST(AccountWindow, OpensMyAccountInTheBrowser) {
  const ScriptResult clicked = run_script(
      run.web_view, "document.querySelector('[data-action=\"browser-account\"]').click(); return true;");
  ASSERT_TRUE(clicked.ok) << clicked.error;
  const std::string expected = run.origin + "/account\n";
  EXPECT_TRUE(spin_until([&] { return read_text(run.opener_log) == expected; }, std::chrono::milliseconds(10000)))
      << "the opener was given: " << read_text(run.opener_log);
  const ScriptResult notice = run_script(run.web_view, "return document.getElementById('toast').textContent;");
  ASSERT_TRUE(notice.ok) << notice.error;
  EXPECT_EQ(notice.value, "") << "the page showed an error";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--origin") run.origin = argv[i + 1];
    if (flag == "--code") run.code = argv[i + 1];
    if (flag == "--email") run.email = argv[i + 1];
  }
  if (run.origin.empty() || run.code.empty() || run.email.empty()) {
    std::cerr << "usage: vellumwise_account_window_test --origin ORIGIN --code CODE --email EMAIL" << std::endl;
    return 2;
  }

  // As the program does at start.
  std::signal(SIGPIPE, SIG_IGN);
  const Result<std::string> key = make_invoke_key();
  const AssetDescriptor& assets = generated::embedded_assets();
  const Result<std::string> bridge = fill_bridge_script(find_script(assets.templates, "bridge"),
                                                        find_script(assets.templates, "encoder"),
                                                        kOperatingSystemName, key.value());
  const HostContext context = build_host_context(assets);
  if (context.config.web_addresses.account_page != run.origin + "/account") {
    std::cerr << "this harness was built for another account origin: " << context.config.web_addresses.account_page
              << std::endl;
    return 1;
  }

  char folder_template[] = "/tmp/vellumwise-account-window.XXXXXX";
  const fs::path folder = mkdtemp(folder_template);
  platform::RunObservers observers;
  observers.opener_program = write_stand_in_opener(folder).string();
  int outcome = 1;
  observers.on_start_page_loaded = [&](GtkWindow* window, WebKitWebView* web_view) {
    run.window = window;
    run.web_view = web_view;
    // Run from an idle callback, outside WebKit's signal emission.
    g_idle_add_once(
        [](gpointer data) {
          *static_cast<int*>(data) = RUN_ALL_TESTS();
          gtk_window_close(run.window);
        },
        &outcome);
  };
  const Result<int> status = platform::run_application(context, bridge.value(), key.value(), observers);
  fs::remove_all(folder);
  if (!status || status.value() != 0) {
    std::cerr << "the host did not run to a normal end" << std::endl;
    return 1;
  }
  return outcome;
}
