#pragma once
// The demo data and the demo's shader tree on a renderer over a device
// that draws: the effects are our own HLSL (testsupport), compiled by the
// shader system as the game compiles them, and stored visuals are loaded
// by key through the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/shaderkeys.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/shadermanager.h"
#include "device/viewconstants.h"
#include "engine/kernel/tests/servicestubs.h"
#include "materials/materialtemplatemanager.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"
#include "visuals/geometricvisual.h"
#include "zev/visualhooks.h"

namespace zevtest {

// The G-buffer target that holds the albedo (the opaque material's colour).
constexpr uint32_t kAlbedoTarget = 2;

// A device's global define masks looked up in the demo tree's tables its
// shader system holds now, as the game's renderer looks them up, for one
// scope (the fixture leaves them as its renderer made them).
class DemoTableDefines {
 public:
  explicit DemoTableDefines(zev::GraphicsDevice* device) : mp_Device(device), m_Saved(device->GetGlobalDefines()) {
    zev::GlobalDefineMasks defines = m_Saved;
    zev::LookUpGlobalDefines(device->Shaders(), &defines);
    device->SetGlobalDefines(defines);
  }
  ~DemoTableDefines() { mp_Device->SetGlobalDefines(m_Saved); }
  DemoTableDefines(const DemoTableDefines&) = delete;
  DemoTableDefines& operator=(const DemoTableDefines&) = delete;

 private:
  zev::GraphicsDevice* mp_Device;
  zev::GlobalDefineMasks m_Saved;
};

class DemoDataOnDevice : public zevcoretest::RendererOnDevice {
 protected:
  // Without shaders the shader system is left as the renderer made it.
  explicit DemoDataOnDevice(bool shaders = true) : mb_Shaders(shaders) {}
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Base = std::filesystem::temp_directory_path() / ("tarsk_demodraw_" + std::to_string(std::random_device()()));
    ASSERT_TRUE(vazizirtest::WriteDemoData(m_Base.string(), &m_Demo));
    // The demo effects in a shaders tree of the test's own, the shader
    // system started on it, and the material classes' techniques looked up.
    if (mb_Shaders) {
      ASSERT_TRUE(vazizirtest::WriteDemoShaders(m_Base.string()));
      std::filesystem::create_directories(m_Base / "Cache");
      const std::string shaders = (m_Base / "Shaders").string(), cache = (m_Base / "Cache").string();
      zev::ShaderManager::Destroy(*m_Renderer->GetDevice());
      zev::ShaderSystemSettings settings;
      settings.mp_ShadersFolder = shaders.c_str();
      settings.mp_CacheFolder = cache.c_str();
      ASSERT_TRUE(zev::ShaderManager::Init(*m_Renderer->GetDevice(), 0, settings));
      // The renderer looked its effects up on the shader system it started with.
      m_Renderer->FindShaders();
      ASSERT_NE(zev::g_pMatTemplateManager.Get(), nullptr);
      zev::g_pMatTemplateManager.Get()->InitPendingTemplates(m_Renderer->Shaders());
    }
    m_Files.SetBasePath(m_Base.string().c_str());
    ASSERT_TRUE(m_Files.Open("Data"));
    m_PreviousFiles = big::g_pInterface;
    big::g_pInterface = &m_Files;
    ASSERT_TRUE(loa::Init());
    m_PreviousLoader = loa::g_pInterface;
    loa::g_pInterface = &m_Loader;
  }
  void TearDown() override {
    loa::g_pInterface = m_PreviousLoader;
    loa::Shutdown();
    big::g_pInterface = m_PreviousFiles;
    m_Files.Close();
    if (mb_Shaders) zev::ShaderManager::Destroy(*m_Renderer->GetDevice());
    std::error_code ignored;
    std::filesystem::remove_all(m_Base, ignored);
    RendererOnDevice::TearDown();
  }
  Zev_geometric* Request(big::Key key) {
    void* slot = nullptr;
    m_Loader.RequestLoad(key, &slot, zev::VisualResource_Load, 0,
                         reinterpret_cast<uintptr_t>(m_Renderer->GetContext().GetBuildTarget()), true, big::InvalidKey);
    m_Loader.ProcessRequests();
    auto* visual = static_cast<Visual*>(slot);
    return visual && visual->kind == Visual::kKindGeometric ? static_cast<Zev_geometric*>(visual) : nullptr;
  }

  // Draws one prepared instance through the drawer into cleared size x size
  // targets 0..`read` (A8R8G8B8, clear colour given) with a depth buffer and
  // reads target `read` back, row by row.
  std::vector<uint32_t> DrawIntoTarget(zev::InstanceDrawer& drawer, zev::DrawInstance& draw, zev::ViewConstants& view,
                                       uint32_t size, uint32_t clear, uint32_t read = 0) {
    std::vector<uint32_t> pixels;
    d3d9::IDirect3DSurface9 *targets[4] = {}, *depth = nullptr, *oldTarget = nullptr, *oldDepth = nullptr;
    bool made = read < 4;
    for (uint32_t i = 0; made && i <= read; ++i)
      made = m_D3D->CreateRenderTarget(size, size, d3d9::D3DFMT_A8R8G8B8, d3d9::D3DMULTISAMPLE_NONE, 0, false,
                                       &targets[i], nullptr) == d3d9::D3D_OK;
    d3d9::IDirect3DSurface9* target = targets[read < 4 ? read : 0];
    if (!made ||
        m_D3D->CreateDepthStencilSurface(size, size, d3d9::D3DFMT_D24S8,
                                         d3d9::D3DMULTISAMPLE_NONE, 0, false, &depth, nullptr) != d3d9::D3D_OK) {
      ADD_FAILURE() << "no target";
      for (d3d9::IDirect3DSurface9* t : targets)
        if (t) t->Release();
      return pixels;
    }
    m_D3D->GetBackBuffer(0, 0, 0, &oldTarget);
    m_D3D->GetDepthStencilSurface(&oldDepth);
    for (uint32_t i = 0; i <= read; ++i) m_D3D->SetRenderTarget(i, targets[i]);
    m_D3D->SetDepthStencilSurface(depth);
    const d3d9::D3DVIEWPORT9 viewport{0, 0, size, size, 0.0f, 1.0f};
    m_D3D->SetViewport(&viewport);
    zev::GraphicsDevice* device = m_Renderer->GetDevice();
    drawer.SetShaderDevice(device);
    device->BeginFrame();
    m_D3D->Clear(0, nullptr, d3d9::D3DCLEAR_TARGET | d3d9::D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
    drawer.Draw(view, draw);
    device->EndFrame();
    pixels.resize(size * size);
    EXPECT_TRUE(d3d9::testing::ReadGlSurface(target, true, reinterpret_cast<uint8_t*>(pixels.data()),
                                             pixels.size() * 4));
    m_D3D->SetRenderTarget(0, oldTarget);
    for (uint32_t i = 1; i <= read; ++i) m_D3D->SetRenderTarget(i, nullptr);
    m_D3D->SetDepthStencilSurface(oldDepth);
    if (oldTarget) oldTarget->Release();
    if (oldDepth) oldDepth->Release();
    for (d3d9::IDirect3DSurface9* t : targets)
      if (t) t->Release();
    depth->Release();
    return pixels;
  }

  bool mb_Shaders = true;
  std::filesystem::path m_Base;
  vazizirtest::DemoData m_Demo;
  big::ImplementationLinFSZ m_Files;
  big::Interface* m_PreviousFiles = nullptr;
  loa::Implementation m_Loader;
  loa::Interface* m_PreviousLoader = nullptr;
};

}  // namespace zevtest
