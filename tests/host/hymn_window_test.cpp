// A hymn recording played in the real window, from the account service on
// this computer: the page, served on the application scheme and connected
// with a code, asks the service for hymn 7's recording, and the web view's
// player (GStreamer's Ogg and Opus plugins) plays it from the media route,
// which the window's policy admits as a media source. This program is built
// with the outside addresses of the account window's harness
// (hymn-window.cmake); hymn-window-test.sh starts the service and makes the
// code.
//
//   vellumwise_hymn_window_test --origin ORIGIN --code CODE

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>

#include "core/bridge_script.hpp"
#include "core/host_config.hpp"
#include "core/host_names.hpp"
#include "core/invoke_key.hpp"
#include "generated_assets.hpp"
#include "page_driver.hpp"
#include "platform/application.hpp"

using namespace vellumwise;
using namespace vellumwise::host_testing;

namespace {

struct Run {
  std::string origin;
  std::string code;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

Run run;

// The page's own waiting: polls `test` (an expression) until it holds.
const std::string kUntil = R"(
  const until = async (test, what) => {
    for (let i = 0; i < 800 && !test(); i += 1) await new Promise((resolve) => setTimeout(resolve, 25));
    if (!test()) throw new Error('the page never showed ' + what);
  };)";

}  // namespace

TEST(HymnWindow, ConnectedDevicePlaysARecordingFromTheMediaRoute) {
  const ScriptResult shown = run_script(run.web_view, kUntil + R"(
    await until(() => document.querySelector('.app-shell'), 'the frame');
    document.querySelector('.topbar [data-action="account"]').click();
    await until(() => document.getElementById('pair-code'), 'the code field');
    document.getElementById('pair-code').value = )" + Json(run.code).dump() + R"(;
    document.querySelector('[data-action="pair-device"]').click();
    await until(() => document.querySelector('.account-email'), 'the connected account');
    document.querySelector('.sidebar [data-nav="hymns"]').click();
    await until(() => document.querySelector('.hymn-item[data-id="7"]'), 'the hymn list');
    document.querySelector('.hymn-item[data-id="7"]').click();
    await until(() => document.querySelector('.hymn-reader [data-action="play-hymn"]'), 'hymn 7');
    document.querySelector('.hymn-reader [data-action="play-hymn"]').focus();
    return document.activeElement?.getAttribute('data-action');)",
                                         std::chrono::milliseconds(60000));
  ASSERT_TRUE(shown.ok) << shown.error;

  ASSERT_EQ(shown.value, "play-hymn");

  // The user's own press of the focused button, through the X server: the web
  // view lets a page start sound only from one.
  ASSERT_TRUE(run_shell("xdotool search --sync --onlyvisible --name '^Hymns' windowfocus --sync key --clearmodifiers Return"));

  const ScriptResult result = run_script(run.web_view, kUntil + R"(
    const player = () => document.querySelector('.hymn-reader audio');
    const notice = () => document.querySelector('#toast.visible')?.textContent;
    await until(() => player() || notice(), 'a player or a notice');
    if (!player()) return { notice: notice() };
    const audio = player();
    try {
      await until(() => audio.currentTime > 0.5 || audio.error, 'the recording playing');
    } catch (failure) {
      throw new Error(`${failure.message}: ready state ${audio.readyState}, network state ${audio.networkState},` +
        ` paused ${audio.paused}, time ${audio.currentTime}`);
    }
    return { src: audio.getAttribute('src'), currentTime: audio.currentTime, muted: audio.muted,
             error: audio.error ? audio.error.code : null };)",
                                          std::chrono::milliseconds(60000));
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_FALSE(result.value.contains("notice")) << "the page showed: " << result.value["notice"];
  EXPECT_EQ(result.value["error"], Json(nullptr)) << "the player failed: " << result.value.dump();
  EXPECT_GT(result.value["currentTime"].get<double>(), 0.5);
  EXPECT_EQ(result.value["muted"], false);
  const std::string src = result.value["src"].get<std::string>();
  EXPECT_EQ(src.rfind(run.origin + "/media/hymns/7.opus?expires=", 0), 0u) << src;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--origin") run.origin = argv[i + 1];
    if (flag == "--code") run.code = argv[i + 1];
  }
  if (run.origin.empty() || run.code.empty()) {
    std::cerr << "usage: vellumwise_hymn_window_test --origin ORIGIN --code CODE" << std::endl;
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

  platform::RunObservers observers;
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
  if (!status || status.value() != 0) {
    std::cerr << "the host did not run to a normal end" << std::endl;
    return 1;
  }
  return outcome;
}
