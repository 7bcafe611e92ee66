#pragma once
// A renderer on a device that draws, with the demo shader tree (whose
// "core/VideoPlayer.fx" a test may replace first), and a small colour
// target read back as pixels: the fixture of the video renderers' tests and
// of the engine's video library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/texture.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/texturedesc.h"
#include "testsupport/vazizir/demotext.h"

namespace zevvideotest {

namespace dt = d3d9::testing;

// The renderer on a device that draws, with the demo shader tree (whose
// "core/VideoPlayer.fx" may be replaced first).
class VideoShadersOnDevice : public zevcoretest::RendererOnDevice {
 protected:
  // The shader system first: attaching looks up the renderer's own techniques.
  void StartShaders(const char* videoEffect) {
    m_Base = std::filesystem::temp_directory_path() / ("tarsk_videorenderer_" + std::to_string(std::random_device()()));
    if (videoEffect) {
      // A tree without the writers' stamp keeps the files already in it.
      std::filesystem::create_directories(m_Base / "Shaders" / "core");
      std::ofstream(m_Base / "Shaders" / "core" / "VideoPlayer.fx") << videoEffect;
    }
    ASSERT_TRUE(vazizirtest::WriteDemoShaders(m_Base.string()));
    if (videoEffect) {
      std::ifstream kept(m_Base / "Shaders" / "core" / "VideoPlayer.fx");
      const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
      ASSERT_EQ(text, videoEffect);
    }
    std::filesystem::create_directories(m_Base / "Cache");
    const std::string shaders = (m_Base / "Shaders").string(), cache = (m_Base / "Cache").string();
    zev::ShaderManager::Destroy(*m_Device);
    zev::ShaderSystemSettings settings;
    settings.mp_ShadersFolder = shaders.c_str();
    settings.mp_CacheFolder = cache.c_str();
    ASSERT_TRUE(zev::ShaderManager::Init(*m_Device, 0, settings));
    ASSERT_TRUE(Attach(0));
  }
  void TearDown() override {
    zev::ShaderManager::Destroy(*m_Device);
    std::error_code ignored;
    std::filesystem::remove_all(m_Base, ignored);
    RendererOnDevice::TearDown();
  }

  // A 64 x 32 colour target wrapped in a texture.
  Texture* MakeTarget() {
    zev::GfxTexture* gfx = m_Renderer->GetDevice()->CreateTexture(
        zev::TextureDesc::Make(zev::TextureDesc::kRenderTarget | zev::TextureDesc::kMipChain, kTargetWidth, kTargetHeight, 0, 1));
    if (!gfx) return nullptr;
    auto* texture = new Texture();
    texture->SetDeviceTexture(gfx);
    return texture;
  }
  std::vector<uint32_t> ReadTarget(Texture* target) {
    std::vector<uint32_t> pixels(kTargetWidth * kTargetHeight);
    EXPECT_TRUE(dt::ReadGlTexels(target->m_gfxTexture->Texture(), 0, 0, true,
                                 reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
    return pixels;
  }

  static constexpr uint16_t kTargetWidth = 64;
  static constexpr uint16_t kTargetHeight = 32;
  std::filesystem::path m_Base;
};

}  // namespace zevvideotest
