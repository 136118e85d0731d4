// HostConfig and the context that `build_host_context` makes once at start:
// everything the host knows about itself, fixed when the program is built.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_table.hpp"
#include "core/permissions.hpp"

namespace vellumwise {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the per-user folder of the web data
  std::string description;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// The one window record: what the platform layer reads to make the window.
// The rest is GTK's and WebKit's default, which the host keeps: the window
// takes the focus when shown, can be minimised and maximised, is never kept
// above other windows, and the web view has no zoom keys of its own. Its web
// data is always kept between runs (create_web_context makes no private one).
struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centred = false;
  Rgba background;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool fullscreen = false;
  bool maximized = false;
  bool devtools = false;
};

// The outside addresses that the web-address commands open.
struct WebAddresses {
  std::string website_home;
  std::string account_page;
  std::string preview_account_page;
};

// The page's policy, sent with the script hashes of each page added
// (serve_app_request), and whether pages get the host's script object. The
// web view serves nothing but the embedded files.
struct SecurityConfig {
  std::string content_security_policy;  // exactly as configured; hashes are added per page
  bool global_script_api = true;
};

struct HostConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  WebAddresses web_addresses;
};

inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

struct WindowIcon {
  int width = kIconSide;
  int height = kIconSide;
  const std::array<std::uint8_t, kIconBytes>* rgba = nullptr;  // row by row, 8 bits a channel
};

// The whole fixed configuration; built once, then only read.
struct HostContext {
  HostConfig config;
  WindowIcon icon;
  AssetTable assets;
  std::vector<std::string> page_scripts;  // injected in every page after the bridge
  ResolvedPermissions permissions;
};

// The content security policy as configured, built from the build's origins.
std::string configured_policy();

// The built-in window icon, 32 x 32 RGBA.
const std::array<std::uint8_t, kIconBytes>& window_icon_pixels();

HostContext build_host_context(const AssetDescriptor& assets);

}  // namespace vellumwise
