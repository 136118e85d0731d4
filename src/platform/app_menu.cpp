#include "platform/app_menu.hpp"

#include <string>

#include "platform/gobject_ptr.hpp"

namespace vellumwise::platform {
namespace {

struct EditingAction {
  const char* action;
  const char* command;
};

constexpr EditingAction kEditingActions[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

GObjectPtr<GMenu> section(std::initializer_list<std::pair<const char*, const char*>> items) {
  auto menu = adopt(g_menu_new());
  for (const auto& [label, action] : items) g_menu_append(menu.get(), label, action);
  return menu;
}

void append_submenu(GMenu* bar, const char* label, std::initializer_list<GObjectPtr<GMenu>> sections) {
  auto submenu = adopt(g_menu_new());
  for (const GObjectPtr<GMenu>& part : sections) {
    g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(part.get()));
  }
  g_menu_append_submenu(bar, label, G_MENU_MODEL(submenu.get()));
}

void on_quit(GSimpleAction*, GVariant*, gpointer application) noexcept {
  g_application_quit(G_APPLICATION(application));
}

void on_about(GSimpleAction*, GVariant*, gpointer data) noexcept {
  auto* context = static_cast<const HostContext*>(data);
  GtkApplication* application = GTK_APPLICATION(g_application_get_default());
  GtkWindow* parent = application != nullptr ? gtk_application_get_active_window(application) : nullptr;
  gtk_show_about_dialog(parent, "program-name", context->config.identity.product_name.c_str(), "version",
                        context->config.identity.version.c_str(), "comments",
                        context->config.identity.description.c_str(), "logo",
                        parent != nullptr ? gtk_window_get_icon(parent) : nullptr, nullptr);
}

void on_close(GSimpleAction*, GVariant*, gpointer window) noexcept { gtk_window_close(GTK_WINDOW(window)); }

void on_hide(GSimpleAction*, GVariant*, gpointer data) noexcept {
  GtkApplication* application = GTK_APPLICATION(data);
  for (GList* w = gtk_application_get_windows(application); w != nullptr; w = w->next) {
    gtk_window_iconify(GTK_WINDOW(w->data));
  }
}

void on_minimize(GSimpleAction*, GVariant*, gpointer window) noexcept { gtk_window_iconify(GTK_WINDOW(window)); }

void on_zoom(GSimpleAction*, GVariant*, gpointer window) noexcept {
  if (gtk_window_is_maximized(GTK_WINDOW(window))) {
    gtk_window_unmaximize(GTK_WINDOW(window));
  } else {
    gtk_window_maximize(GTK_WINDOW(window));
  }
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer window) noexcept {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const bool full = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (full) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
}

void on_editing(GSimpleAction* action, GVariant*, gpointer web_view) noexcept {
  const char* name = g_action_get_name(G_ACTION(action));
  for (const EditingAction& editing : kEditingActions) {
    if (g_strcmp0(editing.action, name) == 0) {
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(web_view), editing.command);
    }
  }
}

void add_action(GActionMap* map, const char* name, GCallback callback, gpointer data) {
  auto action = adopt(g_simple_action_new(name, nullptr));
  g_signal_connect(action.get(), "activate", callback, data);
  g_action_map_add_action(map, G_ACTION(action.get()));
}

}  // namespace

void install_application_menu(GtkApplication* application, const HostContext& context) {
  add_action(G_ACTION_MAP(application), "quit", G_CALLBACK(on_quit), application);
  add_action(G_ACTION_MAP(application), "hide", G_CALLBACK(on_hide), application);
  add_action(G_ACTION_MAP(application), "about", G_CALLBACK(on_about), const_cast<HostContext*>(&context));

  const std::string& product = context.config.identity.product_name;
  const std::string hide = "Hide " + product;
  const std::string quit = "Quit " + product;
  const std::string about = "About " + product;

  auto bar = adopt(g_menu_new());
  append_submenu(bar.get(), product.c_str(),
                 {section({{about.c_str(), "app.about"}}), section({{hide.c_str(), "app.hide"}}),
                  section({{quit.c_str(), "app.quit"}})});
  append_submenu(bar.get(), "File", {section({{"Close Window", "win.close"}})});
  append_submenu(bar.get(), "Edit",
                 {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                  section({{"Cut", "win.cut"}, {"Copy", "win.copy"}, {"Paste", "win.paste"},
                           {"Select All", "win.select-all"}})});
  append_submenu(bar.get(), "View", {section({{"Toggle Full Screen", "win.fullscreen"}})});
  append_submenu(bar.get(), "Window", {section({{"Minimize", "win.minimize"}, {"Zoom", "win.zoom"}})});
  append_submenu(bar.get(), "Help", {section({{about.c_str(), "app.about"}})});
  gtk_application_set_menubar(application, G_MENU_MODEL(bar.get()));

  // Editing keys stay with the web view, which handles them itself.
  const char* quit_keys[] = {"<Primary>q", nullptr};
  const char* close_keys[] = {"<Primary>w", nullptr};
  const char* fullscreen_keys[] = {"F11", nullptr};
  gtk_application_set_accels_for_action(application, "app.quit", quit_keys);
  gtk_application_set_accels_for_action(application, "win.close", close_keys);
  gtk_application_set_accels_for_action(application, "win.fullscreen", fullscreen_keys);
}

void add_window_actions(GtkApplicationWindow* window, WebKitWebView* web_view) {
  GActionMap* map = G_ACTION_MAP(window);
  add_action(map, "close", G_CALLBACK(on_close), window);
  add_action(map, "minimize", G_CALLBACK(on_minimize), window);
  add_action(map, "zoom", G_CALLBACK(on_zoom), window);
  add_action(map, "fullscreen", G_CALLBACK(on_fullscreen), window);
  for (const EditingAction& editing : kEditingActions) {
    add_action(map, editing.action, G_CALLBACK(on_editing), web_view);
  }
}

}  // namespace vellumwise::platform
