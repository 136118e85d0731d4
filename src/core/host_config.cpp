#include "core/host_config.hpp"

#include "build_settings.hpp"
#include "core/host_names.hpp"

namespace vellumwise {
namespace {

namespace settings = build_settings;

constexpr int kWindowWidth = 1440;
constexpr int kWindowHeight = 960;
constexpr int kWindowMinWidth = 960;
constexpr int kWindowMinHeight = 680;
constexpr Rgba kWindowBackground{250, 248, 243, 255};  // #faf8f3, the page's light background

// The icon: a leather-brown rounded square holding an open book.
constexpr std::array<std::uint8_t, kIconBytes> draw_icon() {
  std::array<std::uint8_t, kIconBytes> pixels{};
  constexpr Rgba cover{122, 78, 45, 255};
  constexpr Rgba page{250, 248, 243, 255};
  constexpr Rgba spine{176, 138, 92, 255};
  constexpr Rgba line{201, 184, 160, 255};
  constexpr int radius = 6;
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // Distance into the rounded corner, if the pixel lies in one.
      const int cx = x < radius ? radius - x : (x > kIconSide - 1 - radius ? x - (kIconSide - 1 - radius) : 0);
      const int cy = y < radius ? radius - y : (y > kIconSide - 1 - radius ? y - (kIconSide - 1 - radius) : 0);
      Rgba colour{0, 0, 0, 0};
      if (cx * cx + cy * cy <= radius * radius) colour = cover;
      // Two pages whose upper edges dip towards the spine.
      const int from_spine = x < 16 ? 15 - x : x - 16;
      const int top = from_spine < 3 ? 10 - from_spine : 8;
      if (x >= 5 && x <= 26 && y >= top && y <= 24) {
        colour = page;
        if ((y - top) % 3 == 2 && from_spine >= 2 && from_spine <= 8 && y < 23) colour = line;
      }
      if ((x == 15 || x == 16) && y >= 10 && y <= 25) colour = spine;
      const std::size_t at = static_cast<std::size_t>(y * kIconSide + x) * 4;
      pixels[at] = colour.red;
      pixels[at + 1] = colour.green;
      pixels[at + 2] = colour.blue;
      pixels[at + 3] = colour.alpha;
    }
  }
  return pixels;
}

constexpr std::array<std::uint8_t, kIconBytes> kIconPixels = draw_icon();

WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.page = std::string(kStartPage);
  window.title = "Vellumwise";
  window.width = kWindowWidth;
  window.height = kWindowHeight;
  window.min_width = kWindowMinWidth;
  window.min_height = kWindowMinHeight;
  window.centred = true;
  window.background = kWindowBackground;
  return window;
}

}  // namespace

std::string configured_policy() {
  const std::string font_style = settings::kFontStyleOrigin;
  const std::string font_file = settings::kFontFileOrigin;
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline' " + font_style + "; "
         "font-src 'self' " + font_file + "; "
         "img-src 'self' data:; "
         "connect-src 'self' " + std::string(kCommandScheme) + ": " + settings::kCommandOrigin + " " +
         settings::kAccountOrigin + " " + settings::kAccountPreviewOrigin + "; "
         "media-src 'self' " + settings::kMediaOrigin + " " + settings::kMediaMirrorOrigin + "; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "frame-src 'none'";
}

const std::array<std::uint8_t, kIconBytes>& window_icon_pixels() { return kIconPixels; }

HostContext build_host_context(const AssetDescriptor& assets) {
  HostConfig config;
  config.identity = Identity{"Vellumwise", VELLUMWISE_VERSION, "app.vellumwise.desktop",
                             "Vellumwise Scripture and study workspace"};
  config.windows.push_back(main_window());
  config.security.content_security_policy = configured_policy();
  config.web_addresses = WebAddresses{std::string(settings::kWebsiteOrigin) + "/",
                                      std::string(settings::kAccountOrigin) + "/account",
                                      std::string(settings::kAccountPreviewOrigin) + "/account"};

  std::vector<std::string> page_scripts;
  if (config.security.global_script_api) {
    for (const EmbeddedScript& script : assets.page_scripts) page_scripts.emplace_back(script.text);
  }

  return HostContext{std::move(config), WindowIcon{kIconSide, kIconSide, &kIconPixels},
                     AssetTable(assets), std::move(page_scripts), default_permissions()};
}

}  // namespace vellumwise
