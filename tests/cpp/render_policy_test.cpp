// The web view composites only where a GPU draws: software rasterisers, and
// machines without a render node, get no compositing.
#include "platform/render_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumwise::platform {
namespace {

TEST(RenderPolicy, SoftwareRenderersAreToldFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"SWRAST", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
      {"virgl (Mesa)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(RenderPolicy, CompositesOnlyWhereAGpuDraws) {
  struct Case {
    GraphicsFacts facts;
    RenderPolicy policy;
  };
  const Case cases[] = {
      {{false, std::nullopt}, RenderPolicy::no_compositing},
      {{false, std::string("Mesa Intel(R) UHD Graphics 620")}, RenderPolicy::no_compositing},
      {{true, std::string("llvmpipe (LLVM 15.0.6, 256 bits)")}, RenderPolicy::no_compositing},
      {{true, std::string("Mesa Intel(R) UHD Graphics 620")}, RenderPolicy::engine_default},
      // A render node whose renderer cannot be asked (another vendor's EGL):
      // the engine decides.
      {{true, std::nullopt}, RenderPolicy::engine_default},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_render_policy(c.facts), c.policy)
        << c.facts.has_render_node << " " << c.facts.gl_renderer.value_or("(none)");
  }
}

}  // namespace
}  // namespace vellumwise::platform
