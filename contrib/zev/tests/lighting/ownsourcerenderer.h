#pragma once
// A renderer whose build target holds a texture source of the test's own,
// with another source installed as the process's: what the renderer's
// services read must ask the first and never the second.
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "settingsfakes.h"

namespace settingstest {

struct OwnSourceRenderer {
  OwnSourceRenderer() { renderer.UseTextureSource(&textures); }

  FakeTextureSource installed;
  FakeTextureSource textures{FakeTextureSource::Kept{}};
  zev::Renderer renderer;
  zev::RendererServices services{&renderer};
};

}  // namespace settingstest
