// The graphics services component, bound by name as the application shell
// binds it: the start-up creates the device through it, starts the shader
// system, and the shutdown releases everything.
#include <cstdlib>
#include <cstring>
#include <string>

#include "createdsupport.h"
#include "device/debugtext.h"
#include "device/shadermanager.h"
#include "kernel/app/window.h"
#include "kernel/com/registry.h"
#include "kernel/platform/folders.h"
#include "kernel/platform/sysfile.h"
#include "kernel/services/graphics.h"
#include "win32/file.h"
#include "win32/thread.h"

namespace zevtest {
namespace {

using namespace d3d9;

class Services : public CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    // The shader system's user cache goes below a temporary folder of this
    // process's own.
    const char* tmp = std::getenv("TMPDIR");
    m_HadTmp = tmp != nullptr;
    m_Tmp = tmp ? tmp : "";
    m_Root = std::string(m_HadTmp && tmp[0] == '/' ? tmp : "/tmp") + "/zevservices_" +
             std::to_string(win32::GetCurrentProcessId());
    ASSERT_TRUE(SYS_CreateDirectory(m_Root.c_str()));
    setenv("TMPDIR", m_Root.c_str(), 1);
    APP_SetTempFolder();
    dt::AdapterConfig config = dt::DefaultAdapter();
    config.modeCount = 2;
    config.modes[0] = D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8};
    config.modes[1] = D3DDISPLAYMODE{320, 240, 60, D3DFMT_X8R8G8B8};
    dt::SetAdapter(config);
    // Without a shipped cache the start-up keeps its files in the "Cache"
    // folder beside the executable: this test removes what it made there.
    m_ExeCache = std::string(APP_GetExeFolder()) + "/Cache";
    win32::DWORD attributes = 0;
    m_ExeCacheExisted = SYS_GetFileAttributesChecked(m_ExeCache.c_str(), &attributes);
    m_Descriptor = com::FindDescriptor("graphics::Services");
    ASSERT_NE(m_Descriptor, nullptr) << "the component is not registered";
    ASSERT_NE(com::BindByName("graphics::Services", "graphics::ServicesInterface"), nullptr);
  }
  void TearDown() override {
    if (m_Descriptor && m_Descriptor->m_Instance) com::Unbind(*m_Descriptor);
    if (m_HadTmp) {
      setenv("TMPDIR", m_Tmp.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    APP_SetTempFolder();
    SYS_DeleteDirectory(m_Root.c_str(), true);
    if (!m_ExeCacheExisted) SYS_DeleteDirectory(m_ExeCache.c_str(), true);
    CreatedDevice::TearDown();
  }
  com::ClassDescriptor* m_Descriptor = nullptr;
  std::string m_Root, m_Tmp, m_ExeCache;
  bool m_ExeCacheExisted = false;
  bool m_HadTmp = false;
};

TEST_F(Services, StartUpCreatesTheDeviceAndTheShaderSystemAndShutdownReleasesAll) {
  graphics::ServicesInterface* services = graphics::g_pServices.Get();
  ASSERT_NE(services, nullptr);
  // The start-up's display step: the device on the largest mode.
  ASSERT_TRUE(APP_SetDisplayMode());
  zev::GraphicsDevice* device = zev::g_pGfxDevice;
  ASSERT_NE(device, nullptr);
  m_D3D = device->GetD3DDevice();
  m_D3D->AddRef();
  EXPECT_EQ(dt::Parameters(m_D3D).BackBufferWidth, 640u);
  EXPECT_EQ(dt::Parameters(m_D3D).BackBufferHeight, 480u);
  EXPECT_TRUE(services->IsWindowed());
  EXPECT_EQ(device->GetDeviceReady(), 1);
  // "Initializing shaders...": the shader system starts on the device.
  services->InitShaders();
  zev::ShaderManager* shaders = device->Shaders();
  ASSERT_NE(shaders, nullptr);
  EXPECT_EQ(device->GetShadersReady(), 1);
  EXPECT_NE(device->GetDebugText(), nullptr);
  EXPECT_NE(shaders->RegisteredKey(&device->GetClearBindings()[0]), nullptr);
  EXPECT_NE(shaders->RegisteredKey(&device->GetZCopyBinding()), nullptr);
  EXPECT_NE(device->GetDefaultPixelShaders()[0], nullptr);
  // The display facade's reads and writes.
  EXPECT_FLOAT_EQ(services->GetRefreshRate(), 60.0f);
  services->SetBlackFrames(3);
  EXPECT_EQ(device->GetBlackFrames(), 3);
  EXPECT_FLOAT_EQ(services->GetDisplayFactor(), 1.0f);
  services->SetDisplayFactor(0.5f);
  EXPECT_FLOAT_EQ(services->GetDisplayFactor(), 0.5f);
  ASSERT_EQ(services->GetDisplayModeCount(), 2u);
  graphics::DisplayMode mode{};
  ASSERT_TRUE(services->GetDisplayMode(1, &mode));
  EXPECT_EQ(mode.mu32_Width, 320u);
  EXPECT_EQ(mode.mu32_Format, graphics::kFormatX8R8G8B8);
  EXPECT_FALSE(services->GetDisplayMode(2, &mode));
  // Shutdown: the device and the shader system go, with every Direct3D
  // object (the fixture checks the device's last reference).
  services->ShutdownShaders();
  EXPECT_EQ(zev::g_pGfxDevice, nullptr);
  EXPECT_EQ(dt::LiveQueries(m_D3D), 0u);
  EXPECT_FALSE(services->IsWindowed());
  EXPECT_FLOAT_EQ(services->GetRefreshRate(), 0.0f);
}

// The game's device keeps no call or draw log; a start-up that asks for
// them (a test's) gets a device that keeps both, on a plain adapter and on
// the remote-display one that takes the extended creation path.
TEST_F(Services, TheDeviceKeepsItsLogsOnlyWhenTheStartUpAsks) {
  const struct {
    const char* adapter;
    bool record;
    bool extended;
  } cases[] = {{"Tarsk software adapter", false, false},
               {"Tarsk software adapter", true, false},
               {"RDPDD", false, true},
               {"RDPDD", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.adapter) + (c.record ? ", recording" : ", quiet"));
    dt::AdapterConfig config = dt::CurrentAdapter();
    std::strcpy(config.identifier.Description, c.adapter);
    config.exportsCreate9Ex = true;
    dt::SetAdapter(config);
    ASSERT_TRUE(APP_SetDisplayMode(c.record));
    zev::GraphicsDevice* device = zev::g_pGfxDevice;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(dt::IsExtended(device->GetD3D()), c.extended);
    d3d9::IDirect3DDevice9* d3d = device->GetD3DDevice();
    EXPECT_EQ(dt::RecordsCalls(d3d), c.record);
    // The first black frame is in the log of a device that keeps one.
    if (c.record) {
      EXPECT_GT(dt::CountCalls(d3d, dt::Call::Present), 0u);
    }
    EXPECT_TRUE(graphics::g_pServices.Get()->IsWindowed());
    zev::GraphicsDevice::DestroyGlobal();
    EXPECT_EQ(zev::g_pGfxDevice, nullptr);
  }
}

TEST_F(Services, AFailedCreationLeavesNoDevice) {
  dt::AdapterConfig config = dt::CurrentAdapter();
  config.direct3dMissing = true;
  dt::SetAdapter(config);
  EXPECT_FALSE(APP_SetDisplayMode());
  EXPECT_EQ(zev::g_pGfxDevice, nullptr);
  graphics::g_pServices.Get()->ShutdownShaders();  // nothing to release
}

}  // namespace
}  // namespace zevtest
