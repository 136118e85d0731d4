// How the web view draws: with the engine's GPU compositing, or without it.
// On a machine whose OpenGL is a software rasteriser, compositing costs the
// web process a second of shader compilation and several seconds of processor
// time at start, and a few hundred megabytes, and draws the same pixels
// later; so the window composites only where a GPU does the work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk_compat.hpp"

namespace vellumwise::platform {

enum class RenderPolicy {
  engine_default,  // the engine decides, as on any machine with a GPU
  no_compositing,  // every page drawn without GPU compositing
};

// What the machine offers: whether the kernel has a GPU render node, and the
// name of the OpenGL driver or renderer that EGL offers on it (none when it
// could not be asked).
struct GraphicsFacts {
  bool has_render_node = false;
  std::optional<std::string> gl_renderer;
};

// Whether an OpenGL driver or renderer name is one of the software rasterisers.
bool is_software_renderer(std::string_view renderer);

// The rule: no compositing without a render node or on a software renderer;
// the engine's default wherever the renderer is a GPU or cannot be told.
RenderPolicy choose_render_policy(const GraphicsFacts& facts);

// Looks at this machine: the render nodes under /dev/dri, and only where one
// exists, the driver or renderer that EGL offers without a window.
GraphicsFacts probe_graphics();

// Sets the web view's hardware-acceleration policy from `policy`.
void apply_render_policy(WebKitSettings* settings, RenderPolicy policy);

}  // namespace vellumwise::platform
