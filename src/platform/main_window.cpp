#include "platform/main_window.hpp"

#include <string>

#include "core/app_scheme.hpp"
#include "core/exception_text.hpp"
#include "core/host_names.hpp"
#include "platform/app_scheme_handler.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/render_policy.hpp"

namespace vellumwise::platform {
namespace {

constexpr double kChannelMax = 255.0;

GdkRGBA to_gdk(const Rgba& colour) {
  return GdkRGBA{colour.red / kChannelMax, colour.green / kChannelMax, colour.blue / kChannelMax,
                 colour.alpha / kChannelMax};
}

// The window shows the configured background until the page paints.
void paint_background(GtkWindow* window, const Rgba& colour) {
  char css[96];
  g_snprintf(css, sizeof css, "window { background-color: rgba(%d, %d, %d, %.3f); }", colour.red, colour.green,
             colour.blue, colour.alpha / kChannelMax);
  auto provider = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A script that every page of the window runs before its own.
void add_page_script(WebKitUserContentManager* content, const std::string& source) {
  const GLibPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.rgba == nullptr) return;
  auto pixbuf = adopt(gdk_pixbuf_new_from_data(icon.rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

// The window's title follows the page's; an empty page title shows the
// configured one.
void on_title_changed(WebKitWebView* web_view, GParamSpec*, gpointer data) noexcept {
  auto* window = GTK_WINDOW(data);
  const char* title = webkit_web_view_get_title(web_view);
  const auto* configured = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "vellumwise-title"));
  gtk_window_set_title(window, title != nullptr && *title != '\0' ? title : configured);
}

// The window only ever shows the host's own pages, on the application's own
// origin: a file dropped on it, a link that slips through or another host of
// the application scheme does not replace the study page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* address = webkit_uri_request_get_uri(request);
  if (address != nullptr && is_application_address(address)) return FALSE;
  webkit_policy_decision_ignore(decision);
  const auto* refused = static_cast<const NavigationRefused*>(data);
  if (refused != nullptr && *refused) {
    try {
      (*refused)(address != nullptr ? address : "");
    } catch (...) {
      report_current_exception("the refused navigation's observer failed");
    }
  }
  return TRUE;
}

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(const HostContext& context, CommandChannels& channels) {
  const std::string& identifier = context.config.identity.identifier;
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  auto data_manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                            "base-cache-directory", cache_dir.get(), nullptr));
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  register_application_scheme(web_context.get(), context);
  channels.register_scheme(web_context.get());
  return web_context;
}

MainWindow create_main_window(GtkApplication* application, WebKitWebContext* web_context,
                              const HostContext& context, const WindowConfig& config,
                              const std::string& bridge_script, CommandChannels& channels,
                              const NavigationRefused& on_refused) {
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
  g_object_set_data_full(G_OBJECT(window), "vellumwise-title", g_strdup(config.title.c_str()), g_free);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  set_icon(window, context.icon);
  paint_background(window, config.background);

  // Scripts of every page, before the page's own: the bridge, then the
  // host's script API.
  auto content = adopt(webkit_user_content_manager_new());
  add_page_script(content.get(), bridge_script);
  for (const std::string& script : context.page_scripts) add_page_script(content.get(), script);

  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  apply_render_policy(settings.get(), choose_render_policy(probe_graphics()));

  auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", content.get(), "settings", settings.get(),
                                                nullptr));
  set_view_label(web_view, config.label.c_str());
  channels.register_messages(content.get(), web_view);
  const GdkRGBA background = to_gdk(config.background);
  webkit_web_view_set_background_color(web_view, &background);
  g_signal_connect(web_view, "notify::title", G_CALLBACK(on_title_changed), window);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy),
                   const_cast<NavigationRefused*>(&on_refused));

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  const std::string start = std::string(kApplicationOrigin) + "/" + config.page;
  webkit_web_view_load_uri(web_view, start.c_str());
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
  return MainWindow{window, web_view};
}

}  // namespace vellumwise::platform
