#pragma once
// The demo data and the demo's shader tree on a renderer over a device
// that draws: the effects are our own HLSL (testsupport), compiled by the
// shader system as the game compiles them, and stored visuals are loaded
// by key through the loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "../core/coresupport.h"
#include "device/shadermanager.h"
#include "engine/kernel/tests/servicestubs.h"
#include "materials/materialtemplatemanager.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualhooks.h"

namespace zevtest {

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
      zev::ShaderManager::Destroy();
      zev::ShaderSystemSettings settings;
      settings.mp_ShadersFolder = shaders.c_str();
      settings.mp_CacheFolder = cache.c_str();
      ASSERT_TRUE(zev::ShaderManager::Init(0, settings));
      ASSERT_NE(zev::g_pMatTemplateManager.Get(), nullptr);
      zev::g_pMatTemplateManager.Get()->InitPendingTemplates();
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
    if (mb_Shaders) zev::ShaderManager::Destroy();
    std::error_code ignored;
    std::filesystem::remove_all(m_Base, ignored);
    RendererOnDevice::TearDown();
  }
  Zev_geometric* Request(big::Key key) {
    void* slot = nullptr;
    m_Loader.RequestLoad(key, &slot, zev::VisualResource_Load, 0, 0, true, big::InvalidKey);
    m_Loader.ProcessRequests();
    auto* visual = static_cast<Visual*>(slot);
    return visual && visual->kind == Visual::kKindGeometric ? static_cast<Zev_geometric*>(visual) : nullptr;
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
