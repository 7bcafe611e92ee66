#pragma once
// A renderer whose build target holds a texture source of the test's own,
// beside another renderer with a source of its own: what the first
// renderer's services read must ask its source and never the other's.
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "settingsfakes.h"

namespace settingstest {

struct OwnSourceRenderer {
  // The renderer made first binds its services by name: the test's own, or
  // the other one (what the test's own services do must then not go
  // through the bound ones).
  enum Bound { kOwnBound, kOtherBound };
  explicit OwnSourceRenderer(Bound bound = kOwnBound)
      : renderer(bound == kOwnBound ? first : second), other(bound == kOwnBound ? second : first) {
    renderer.UseTextureSource(&textures);
    other.UseTextureSource(&others);
  }

  FakeTextureSource textures;
  FakeTextureSource others;
  zev::Renderer first;
  zev::Renderer second;
  zev::Renderer& renderer;
  zev::Renderer& other;
  zev::RendererServices services{&renderer};
};

}  // namespace settingstest
