#include "platform/render_policy.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace vellumwise::platform {
namespace {

constexpr const char* kRenderNodeFolder = "/dev/dri";
constexpr std::string_view kRenderNodePrefix = "renderD";

// Names under which Mesa and others report rasterisers that run on the CPU.
constexpr std::array<std::string_view, 5> kSoftwareRenderers = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                                "swiftshader"};

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kRenderNodeFolder, error)) {
    if (entry.path().filename().string().starts_with(kRenderNodePrefix)) return true;
  }
  return false;
}

// The driver, or else the renderer of an OpenGL ES context, that EGL offers on
// Mesa's surfaceless platform: the device the web process would draw with.
// None when EGL, the platform or the context is missing (another vendor's
// driver, for example).
std::optional<std::string> surfaceless_renderer() {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return std::nullopt;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return std::nullopt;
  std::optional<std::string> renderer;
  // Mesa names its driver without a context, which is quicker to ask.
  // (Looked up by hand: the dispatcher resolves it only with a current context.)
  using DriverName = const char* (*)(EGLDisplay);
  if (epoxy_has_egl_extension(display, "EGL_MESA_query_driver")) {
    if (auto driver_name = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"))) {
      if (const char* driver = driver_name(display)) renderer = driver;
    }
  }
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (!renderer && epoxy_has_egl_extension(display, "EGL_KHR_no_config_context") &&
      epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") && eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return std::any_of(kSoftwareRenderers.begin(), kSoftwareRenderers.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

RenderPolicy choose_render_policy(const GraphicsFacts& facts) {
  if (!facts.has_render_node) return RenderPolicy::no_compositing;
  if (facts.gl_renderer && is_software_renderer(*facts.gl_renderer)) return RenderPolicy::no_compositing;
  return RenderPolicy::engine_default;
}

GraphicsFacts probe_graphics() {
  GraphicsFacts facts;
  facts.has_render_node = has_render_node();
  if (facts.has_render_node) facts.gl_renderer = surfaceless_renderer();
  return facts;
}

void apply_render_policy(WebKitSettings* settings, RenderPolicy policy) {
  if (policy == RenderPolicy::no_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace vellumwise::platform
