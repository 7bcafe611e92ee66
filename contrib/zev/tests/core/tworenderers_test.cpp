// Two renderers in one process, each with its context on a device of its
// own: each prepares and draws its frames, and the pictures read back are
// those one renderer alone draws of the same scene. What each draws is its
// own: its visuals, materials and textures are made by its own managers and
// registry, on its own target and device.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../lighting/shadowsupport.h"
#include "core/base/texture.h"
#include "core/base/viewport.h"
#include "core/frame/renderer.h"
#include "core/frame/visibilitymanager.h"
#include "d3d9/testing.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "engine/kernel/tests/servicestubs.h"
#include "lighting/frame/deferredshading.h"
#include "materials/basicopaque.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "materials/multimaterial.h"
#include "materials/textureregistry.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"
#include "visuals/geometricvisual.h"
#include "visuals/rendersources.h"
#include "visuals/visualinstance.h"
#include "win32/windowsystem.h"
#include "zev/visualhooks.h"

namespace tworendererstest {
namespace {

namespace dt = d3d9::testing;

// The device a renderer draws on, made on the test adapter: the process
// device (the game's one) or one left out of the process device pointer.
zev::GraphicsDevice* MakeDevice(bool processDevice) {
  zev::GraphicsDevice* kept = zev::g_pGfxDevice;
  zev::g_pGfxDevice = nullptr;
  const zev::DeviceCreationParams params{64, 32, 16, 8, 1, 0, 0, zev::DeviceCreationParams::kWindowed, nullptr};
  zev::GraphicsDevice* made = zev::GraphicsDevice::CreateGlobal(params) ? zev::g_pGfxDevice : nullptr;
  if (!processDevice) zev::g_pGfxDevice = kept;
  return made;
}

// One renderer with its device, its shader system on the demo effects and
// its scene: a copy of the demo box with a textured top at the origin in a
// scene of one cell, seen from above with the lights off.
class Station {
 public:
  Station(const std::string& shaders, const std::string& cache, loa::Implementation& loader, big::Key box,
          bool processDevice) {
    mp_Device = MakeDevice(processDevice);
    if (!mp_Device) return;
    mp_D3D = mp_Device->GetD3DDevice();
    mp_D3D->AddRef();
    // The process renderer is the one the start-up makes, as in the game.
    mb_ProcessRenderer = processDevice;
    mp_Renderer = processDevice ? zev::RendererStartup() : new zev::Renderer();
    if (!mp_Renderer) return;
    // Each renderer is handed the device it draws on.
    if (zev::RendererAttachWindow(mp_Renderer, mp_Device, nullptr, 0, 0) != 1) return;
    zev::ShaderManager::Destroy(*mp_Device);
    zev::ShaderSystemSettings settings;
    settings.mp_ShadersFolder = shaders.c_str();
    settings.mp_CacheFolder = cache.c_str();
    if (!zev::ShaderManager::Init(*mp_Device, 0, settings)) return;
    mp_Renderer->FindShaders();
    if (zev::MaterialTemplateManager* templates = mp_Renderer->GetContext().GetBuildTarget()->mp_Templates)
      templates->InitPendingTemplates(mp_Renderer->Shaders());
    auto* lighting = static_cast<zev::DeferredShading*>(mp_Renderer->GetContext().GetLighting());
    mp_Visibility = mp_Renderer->GetVisibilityManager();
    if (!lighting || !mp_Visibility) return;
    lighting->mu32_NoLights = 1;
    mp_Renderer->Lock();
    mp_Visibility->ResetScene(0, 1);
    mp_Visibility->FinishScene(0);
    mp_Renderer->Unlock();

    void* slot = nullptr;
    // The box, its materials and texture are built for the renderer whose
    // target the request carries (the loader hands whoever asks next for
    // the same key the same objects: each station has its own copy).
    loader.RequestLoad(box, &slot, zev::VisualResource_Load, 0,
                       reinterpret_cast<uintptr_t>(mp_Renderer->GetContext().GetBuildTarget()), true, big::InvalidKey);
    loader.ProcessRequests();
    auto* visual = static_cast<Visual*>(slot);
    if (!visual || visual->kind != Visual::kKindGeometric) return;
    mp_Box = static_cast<Zev_geometric*>(visual);
    // As the world does with what it loaded: the list's textures register.
    mp_Box->Prepare();
    mp_Instance = std::make_unique<VisualInstance>();
    mp_Instance->m_Matrix.SetIdentity();
    mp_Instance->mu32_RenderFlags = 0x2 | 0x20 | 0x40;  // caster, depth, G-buffer
    if (!mp_Instance->SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2))) return;
    mp_Box->PrepareRender(mp_Instance.get(), 0, &mp_Renderer->GetContext());
    if (!mp_Instance->GetDrawInstance(0)) return;
    const uint16_t root = 0;
    mp_Renderer->Lock();
    mp_Visibility->UpdateObject(mp_Instance.get(), &root, 1);
    mp_Renderer->Unlock();
    mb_Ready = mp_Instance->mp_CellLinks != nullptr;
  }
  ~Station() {
    // The instance leaves the cells and goes before the renderer.
    if (mp_Visibility && mp_Instance) {
      mp_Renderer->Lock();
      mp_Visibility->UpdateObject(mp_Instance.get(), nullptr, 0);
      mp_Renderer->Unlock();
    }
    mp_Instance.reset();
    if (mp_Box) mp_Box->Release();
    if (mp_Renderer && mb_ProcessRenderer) {
      zev::RendererShutdown(mp_Renderer);
    } else if (mp_Renderer) {
      mp_Renderer->Shutdown();
      delete mp_Renderer;
    }
    if (mp_Device) {
      zev::ShaderManager::Destroy(*mp_Device);
      if (zev::g_pGfxDevice == mp_Device) zev::g_pGfxDevice = nullptr;
      delete mp_Device;
    }
    if (mp_D3D) {
      EXPECT_EQ(mp_D3D->Release(), 0u) << "the station's device left a Direct3D object alive";
    }
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  bool IsReady() const { return mb_Ready; }

  // One frame of the main view, looking down at the box from 20 units.
  void Frame() {
    renderer::RenderView view;
    const renderer::Viewport& main = mp_Renderer->GetViewportState().m_Main;
    view.m_Viewport = main;
    zev::ViewportSetFromFractions(view.m_Viewport, 0.0f, 0.0f, 1.0f, 1.0f, main.mu32_TargetWidth,
                                  main.mu32_TargetHeight);
    renderer::CameraMatrix& camera = view.m_Viewport.m_Camera.m_Camera;
    camera.m_Matrix = shadowtest::LookingDown(20.0f);
    camera.m_View.SetInverseRigid(camera.m_Matrix);
    view.m_Viewport.m_Camera.mf_NearPlane = 1.0f;
    view.m_Viewport.m_Camera.mf_FarPlane = 100.0f;
    ASSERT_TRUE(mp_Renderer->QueueView(view));
    mp_Renderer->Render(0, 0);
    mp_Renderer->Shaders()->FrameStep();
    // As the game does between frames: the textures the frame registered
    // go up on the registry's device.
    if (zev::TextureRegistry* registry = mp_Renderer->GetContext().GetTextureRegistry()) registry->Update();
  }

  const zev::RenderContext& Context() const { return mp_Renderer->GetContext(); }
  zev::GraphicsDevice* Device() const { return mp_Device; }
  Zev_geometric* Box() const { return mp_Box; }

  // The frame's colour target as 8-bit B, G, R, A, row by row.
  std::vector<uint32_t> Picture() const {
    const Texture* scene = mp_Renderer->GetDisplayTargets().mp_Colour;
    if (!scene || !scene->m_gfxTexture) return {};
    d3d9::IDirect3DSurface9* surface = scene->m_gfxTexture->GetSurface();
    std::vector<uint32_t> pixels(static_cast<size_t>(dt::SurfaceWidth(surface)) * dt::SurfaceHeight(surface));
    EXPECT_TRUE(dt::ReadGlSurface(surface, true, reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4));
    return pixels;
  }

 private:
  zev::GraphicsDevice* mp_Device = nullptr;
  d3d9::IDirect3DDevice9* mp_D3D = nullptr;
  zev::Renderer* mp_Renderer = nullptr;
  zev::Zev_VisibilityManager* mp_Visibility = nullptr;
  Zev_geometric* mp_Box = nullptr;
  std::unique_ptr<VisualInstance> mp_Instance;
  bool mb_ProcessRenderer = false;
  bool mb_Ready = false;
};

// The demo data and shaders in a folder of the test's own, served by the
// process's file system and loader.
class TwoRenderers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dt::DrawsWithGl()) GTEST_SKIP() << "the devices draw nothing here";
    ASSERT_EQ(zev::Renderer::s_pInstance, nullptr) << "a renderer was left by another test";
    dt::SetAdapter(dt::DefaultAdapter());
    const win32::DEVMODEA mode{sizeof(win32::DEVMODEA), 0, 32, 1280, 720, 60};
    win32::SetDisplayModesForTesting(&mode, 1, &mode);
    m_PreviousDevice = zev::g_pGfxDevice;
    zev::g_pGfxDevice = nullptr;
    m_Base = std::filesystem::temp_directory_path() / ("tarsk_tworenderers_" + std::to_string(std::random_device()()));
    vazizirtest::DemoExtras extras;
    for (uint32_t i = 0; i < 2; ++i) {
      for (vazizirtest::FileSpec& file : vazizirtest::DemoTexturedBoxFiles(kBoxKeys[i], "ownbox" + std::to_string(i)))
        extras.m_Gen.push_back(std::move(file));
      extras.m_Gen.push_back({kViewKeys[i], "ownview" + std::to_string(i) + ".tex",
                              vazizirtest::DemoViewpointTexture(16, 16, 1)});
    }
    ASSERT_TRUE(vazizirtest::WriteDemoData(m_Base.string(), &m_Demo, extras));
    ASSERT_TRUE(vazizirtest::WriteDemoShaders(m_Base.string()));
    std::filesystem::create_directories(m_Base / "Cache");
    m_Shaders = (m_Base / "Shaders").string();
    m_Cache = (m_Base / "Cache").string();
    m_Files.SetBasePath(m_Base.string().c_str());
    ASSERT_TRUE(m_Files.Open("Data"));
    m_PreviousFiles = big::g_pInterface;
    big::g_pInterface = &m_Files;
    ASSERT_TRUE(loa::Init());
    mb_Loader = true;
    m_PreviousLoader = loa::g_pInterface;
    loa::g_pInterface = &m_Loader;
  }
  void TearDown() override {
    if (mb_Loader) {
      loa::g_pInterface = m_PreviousLoader;
      loa::Shutdown();
    }
    if (big::g_pInterface == &m_Files) big::g_pInterface = m_PreviousFiles;
    m_Files.Close();
    zev::GraphicsDevice::DestroyGlobal();
    zev::g_pGfxDevice = m_PreviousDevice;
    win32::SetDisplayModesForTesting(nullptr, 0, nullptr);
    std::error_code ignored;
    if (!m_Base.empty()) std::filesystem::remove_all(m_Base, ignored);
  }
  // The first two stations draw the first copy, the second one its own.
  static constexpr uint32_t kBoxKeys[2] = {0x0D00C000u, 0x0D00C100u};
  // A texture a viewpoint draws into for each renderer to request.
  static constexpr uint32_t kViewKeys[2] = {0x0D00C010u, 0x0D00C110u};
  std::unique_ptr<Station> MakeStation(bool processDevice, uint32_t copy) {
    return std::make_unique<Station>(m_Shaders, m_Cache, m_Loader, kBoxKeys[copy], processDevice);
  }

  std::filesystem::path m_Base;
  std::string m_Shaders, m_Cache;
  vazizirtest::DemoData m_Demo;
  big::ImplementationLinFSZ m_Files;
  big::Interface* m_PreviousFiles = nullptr;
  loa::Implementation m_Loader;
  loa::Interface* m_PreviousLoader = nullptr;
  bool mb_Loader = false;
  zev::GraphicsDevice* m_PreviousDevice = nullptr;
};

// The first frames compile the shaders and fill the pools; the picture is
// the fourth frame's.
constexpr int kFrames = 4;

TEST_F(TwoRenderers, EachDrawsTheFramesOneRendererAloneDraws) {
  std::vector<uint32_t> alone;
  {
    std::unique_ptr<Station> only = MakeStation(true, 0);
    ASSERT_TRUE(only->IsReady());
    for (int i = 0; i < kFrames; ++i) only->Frame();
    alone = only->Picture();
  }
  ASSERT_FALSE(alone.empty());
  // The scene shows: the box's pixels differ from the background's.
  const uint32_t background = alone.front();
  size_t box = 0;
  for (uint32_t pixel : alone) box += pixel != background;
  EXPECT_GT(box, 50u) << "the box shows";

  // The first on the process device, as the game's renderer; the second on
  // a device of its own. Their frames interleave.
  std::unique_ptr<Station> first = MakeStation(true, 0);
  std::unique_ptr<Station> second = MakeStation(false, 1);
  ASSERT_TRUE(first->IsReady());
  ASSERT_TRUE(second->IsReady());
  for (int i = 0; i < kFrames; ++i) {
    first->Frame();
    second->Frame();
  }
  EXPECT_EQ(first->Picture(), alone) << "the first renderer's picture";
  EXPECT_EQ(second->Picture(), alone) << "the second renderer's picture";
  // Each drew its own box: built on its renderer's target, with materials
  // its renderer's template manager made, whose texture its registry holds
  // and uploaded on its device.
  for (const Station* station : {first.get(), second.get()}) {
    SCOPED_TRACE(station == first.get() ? "the first renderer" : "the second renderer");
    const uint32_t copy = station == first.get() ? 0 : 1;
    const zev::RenderContext& context = station->Context();
    const Zev_geometric* box = station->Box();
    EXPECT_EQ(box->mp_BuildTarget, context.GetBuildTarget());
    const MaterialList* list = box->materials;
    ASSERT_TRUE(list && list->entryCount == 3 && list->entries[1] && list->entries[1]->layerCount == 1)
        << "the box's list has its materials";
    auto* top = static_cast<const BasicOpaque*>(list->entries[1]->layers[0]);
    EXPECT_EQ(top->mp_RendererSettings, &context.GetSettings()) << "made by its renderer's template manager";
    const MultiMaterial* fallback = context.GetDefaultMaterial(nullptr);
    ASSERT_TRUE(fallback && fallback->layerCount == 1) << "its default entry, from its own templates";
    EXPECT_EQ(fallback->layers[0]->mp_RendererSettings, &context.GetSettings());
    zev::TextureRegistry* registry = context.GetTextureRegistry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(top->mp_TextureSource, static_cast<zev::TextureSourceInterface*>(registry));
    const Texture* texture = top->p.colourTexture;
    ASSERT_TRUE(texture && texture->m_gfxTexture) << "the top's texture went up";
    EXPECT_EQ(texture->m_registry, registry);
    EXPECT_EQ(texture->m_gfxTexture->GetDevice(), station->Device());
    // Its textures make their render sources from its own prototypes: a
    // camera tracker made there samples with its device's point sampler.
    const zev::RenderSourcePrototypes* prototypes = context.GetRenderSources();
    ASSERT_TRUE(prototypes && prototypes->Get(zev::kSourceCameraTracker));
    std::unique_ptr<zev::TextureRenderSource> tracker(prototypes->Get(zev::kSourceCameraTracker)->Create(nullptr));
    ASSERT_NE(tracker, nullptr);
    zev::SamplerStateDesc point;
    point.mu8_Filter = point.mu8_AddressU = point.mu8_AddressV = point.mu8_AddressW = 0;
    zev::SamplerState* sampler = station->Device()->SamplerStateFor(point);
    EXPECT_EQ(static_cast<zev::CameraTrackerSource*>(tracker.get())->mp_Sampler, sampler);
    zev::ReleaseState(sampler);
    // A texture its registry requests makes its source from that table.
    Texture* view = nullptr;
    registry->RequestLoad(kViewKeys[copy], &view);
    m_Loader.ProcessRequests();
    ASSERT_NE(view, nullptr);
    const zev::TextureRenderSource* source = view->GetRenderSource();
    ASSERT_NE(source, nullptr) << "the texture got no render source";
    EXPECT_STREQ(source->GetName(), "ViewPoint");
    registry->Release(view);
  }
  EXPECT_NE(first->Box(), second->Box());
  second.reset();
  first.reset();
}

}  // namespace
}  // namespace tworendererstest
