// The renderer services' start-up entries that reach the texture registry,
// the lighting switch and the video manager.
#include <cstdint>

#include "core/base/servicehandles.h"
#include "core/frame/rendererservices.h"
#include "core/base/viewport.h"
#include "zev/videomanager.h"
#include "coresupport.h"
#include "../materials/materialprobe.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "materials/materiallist.h"
#include "kernel/time/timer.h"
#include "testsupport/resource/resourcetestutil.h"
#include "visuals/visualinstance.h"

namespace zevcoretest {
namespace {

// Counts the frame steps it is given.
class ServicesTestVideoManager final : public zev::VideoManagerInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::VideoManagerInterface>(this, id); }
  void Update() override {
    ++s_Updates;
    sb_UnderLock = sp_Renderer && sp_Renderer->IsLockedByCurrentThread();
  }
  bool IsScreenVideoPlaying(uint32_t) override { return false; }
  void RenderScreenVideo(zev::RenderContext&, uint32_t, const renderer::Viewport&, float) override {}
  void RenderFrame() override {}
  void ReleaseVideo(zev::VideoObject*) override {}
  void RequestVideo(uint32_t, zev::VideoObject**, uint32_t) override {}
  void CancelVideoRequest(zev::VideoObject**) override {}
  static inline uint32_t s_Updates = 0;
  // Whether the last update ran under this renderer's frame mutex.
  static inline zev::Renderer* sp_Renderer = nullptr;
  static inline bool sb_UnderLock = false;
};

com::ClassDescriptor g_ServicesTestVideoDescriptor =
    com::MakeDescriptor<ServicesTestVideoManager>("zevcoretest::ServicesTestVideoManager");
com::ClassDescriptor* ServicesTestVideoManager::GetClassDescriptor() const { return &g_ServicesTestVideoDescriptor; }

// A registered 16 x 16 texture holding its pixel levels.
Texture* ServicesTextureWithLevels() {
  Texture* t = new Texture;
  t->SetLoadState(Texture::kPixelData, 0);
  t->m_width = t->m_height = 16;
  EXPECT_TRUE(t->AllocMips(0));
  return t;
}

TEST_F(RendererOnDevice, ServicesFlushDropsOnlyTheLevelsOfTexturesAwaitingUpload) {
  zev::TextureRegistry* registry = zev::g_pTextureRegistry;
  ASSERT_NE(registry, nullptr);
  Texture* waiting = ServicesTextureWithLevels();
  Texture* uploaded = ServicesTextureWithLevels();
  ASSERT_EQ(uploaded->Upload(m_Device), 1u);  // on the device, levels not yet let go
  Texture* empty = new Texture;
  Texture* unregistered = ServicesTextureWithLevels();
  for (Texture* t : {waiting, uploaded, empty}) registry->Register(t);

  zev::RendererServices services(m_Renderer);
  services.FlushRegistry();
  EXPECT_EQ(waiting->m_mips, nullptr) << "no upload after the flush";
  EXPECT_EQ(waiting->m_registrySlot, 0) << "still registered";
  ASSERT_NE(uploaded->m_gfxTexture, nullptr);
  EXPECT_NE(uploaded->m_mips, nullptr) << "a texture on the device is left as it is";
  EXPECT_EQ(empty->m_mips, nullptr);
  EXPECT_NE(unregistered->m_mips, nullptr) << "only the registry's textures";
  EXPECT_EQ(registry->FlushPending(), 0u) << "nothing left to drop";

  // The dropped data is asked for again by the next update (none here, so
  // the texture is marked as having none).
  registry->Update();
  EXPECT_EQ(waiting->m_gfxTexture, nullptr);
  ASSERT_EQ(loa::g_pInterface, nullptr) << "the registry's last release destroys";
  for (Texture* t : {waiting, uploaded, empty}) registry->Release(t);
  unregistered->Destroy();
}

TEST_F(RendererOnDevice, AttachingTheWindowMakesRoomForTwoHundredRegistrySlots) {
  zev::TextureRegistry* registry = zev::g_pTextureRegistry;
  ASSERT_NE(registry, nullptr);
  Texture* early = ServicesTextureWithLevels();
  registry->Register(early);
  // The first growth already gives 200 slots; attaching keeps them.
  ASSERT_EQ(registry->GetSlotCapacity(), zev::TextureRegistry::kFirstGrowth);
  ASSERT_TRUE(Attach(0));
  EXPECT_EQ(registry->GetSlotCapacity(), zev::Renderer::kRegistrySlots);
  EXPECT_EQ(registry->GetSlotCount(), 1u);
  EXPECT_EQ(registry->GetSlot(0), early) << "what was registered stays";
  ASSERT_EQ(loa::g_pInterface, nullptr);
  registry->Release(early);
}

TEST_F(RendererOnDevice, ServicesTextureBudgetIsAMegabyteCountInTwoWords) {
  zev::TextureRegistry* registry = zev::g_pTextureRegistry;
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->GetBudget(), 0x4000000u) << "64 MB until set";
  zev::RendererServices services(m_Renderer);
  const struct {
    int32_t low, high;
    uint64_t bytes;
  } cases[] = {
      {100, 0, 104857600u},
      {262144, 0, uint64_t{262144} << 20},  // the configuration's default
      {0, 0, 0},
      {1, 1, ((uint64_t{1} << 32) + 1) << 20},
      {0, 0x7FFFFFFF, UINT64_MAX},  // too large for bytes: the largest
      {INT32_MAX, 0, uint64_t{INT32_MAX} << 20},
  };
  for (const auto& c : cases) {
    services.SetTextureBudget(c.low, c.high);
    EXPECT_EQ(registry->GetBudget(), c.bytes) << c.low << " " << c.high;
  }
  // A negative count is refused and reported; the budget stays.
  services.SetTextureBudget(7, 0);
  CoreLogCapture log;
  for (const auto& bad : {std::pair<int32_t, int32_t>{-1, 0}, {5, -1}, {-1, -1}}) {
    EXPECT_FALSE(zev::RendererSetTextureBudget(m_Renderer, bad.first, bad.second));
    EXPECT_EQ(registry->GetBudget(), uint64_t{7} << 20);
  }
  EXPECT_TRUE(log.Contains("negative texture budget"));
}

// Puts the process-wide white-ambient switch back.
struct ServicesWhiteAmbientRestore {
  ~ServicesWhiteAmbientRestore() { zev::Renderer::SetWhiteAmbient(m_Saved); }
  bool m_Saved = zev::Renderer::IsWhiteAmbient();
};

// The shadow-size and screen-ratio choices come before the renderer exists
// (options, configuration): the services keep them for the renderer they
// start and pass later ones to it; a renderer started without them has the
// defaults.
TEST_F(RendererOnDevice, ServicesKeepTheShadowAndRatioChoicesForTheRendererTheyStart) {
  EXPECT_FALSE(m_Renderer->IsHighResShadows());
  EXPECT_EQ(m_Renderer->GetScreenRatioKind(), 3);
  zev::RendererServices services;
  ShutdownRenderer();
  services.SetHighResShadows(1);
  services.SetScreenRatioKind(6);
  EXPECT_EQ(services.GetScreenRatioKind(), 6);
  services.Startup();
  m_Renderer = services.GetRenderer();
  ASSERT_NE(m_Renderer, nullptr);
  EXPECT_EQ(zev::Renderer::s_pInstance, m_Renderer);
  EXPECT_TRUE(m_Renderer->IsHighResShadows());
  EXPECT_EQ(m_Renderer->GetScreenRatioKind(), 6);
  ASSERT_NE(zev::g_pViewportState, nullptr);
  EXPECT_EQ(zev::g_pViewportState->mu32_AspectKind, 6u);
  services.SetHighResShadows(0);
  services.SetScreenRatioKind(1);
  EXPECT_FALSE(m_Renderer->IsHighResShadows());
  EXPECT_EQ(m_Renderer->GetScreenRatioKind(), 1);
  EXPECT_EQ(services.GetScreenRatioKind(), 1);
}

// The renderer the services start draws the services' own text store;
// services made over a renderer they did not start leave it alone, and
// services that go take their store with them.
TEST_F(RendererOnDevice, TheRendererTheServicesStartDrawsTheirTextStore) {
  ShutdownRenderer();
  {
    zev::RendererServices services;
    services.Startup();
    m_Renderer = services.GetRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    const zev::ScreenText* text = m_Renderer->GetContext().GetScreenText();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->IsInitialised());
    services.TextInit();
    EXPECT_TRUE(text->IsInitialised()) << "the store the services' text entries fill";
    {
      zev::RendererServices beside(m_Renderer);
      beside.TextInit();
    }
    EXPECT_EQ(m_Renderer->GetContext().GetScreenText(), text);
    EXPECT_TRUE(text->IsInitialised());
  }
  EXPECT_EQ(m_Renderer->GetContext().GetScreenText(), nullptr);
}

TEST_F(RendererOnDevice, ServicesWhiteAmbientAndTheVideoManagerStep) {
  ServicesWhiteAmbientRestore restore;
  zev::RendererServices services;
  // The option comes before the renderer exists and outlives it.
  ShutdownRenderer();
  services.SetWhiteAmbient(1);
  EXPECT_TRUE(zev::Renderer::IsWhiteAmbient());
  m_Renderer = zev::RendererStartup();
  ASSERT_NE(m_Renderer, nullptr);
  services.SetRenderer(m_Renderer);
  EXPECT_TRUE(zev::Renderer::IsWhiteAmbient());
  services.SetWhiteAmbient(0);
  EXPECT_FALSE(zev::Renderer::IsWhiteAmbient());

  // No video manager bound: the step is skipped.
  ASSERT_EQ(zev::g_pVideoManager.Get(), nullptr);
  services.UpdateVideoManager();
  ServicesTestVideoManager::s_Updates = 0;
  com::Bind(g_ServicesTestVideoDescriptor, mem::New<ServicesTestVideoManager>(), "vip::ManagerInterface");
  ASSERT_NE(zev::g_pVideoManager.Get(), nullptr);
  ServicesTestVideoManager::sp_Renderer = m_Renderer;
  services.UpdateVideoManager();
  services.UpdateVideoManager();
  EXPECT_EQ(ServicesTestVideoManager::s_Updates, 2u);
  EXPECT_TRUE(ServicesTestVideoManager::sb_UnderLock) << "under the frame mutex of the services' renderer";
  EXPECT_FALSE(m_Renderer->IsLockedByCurrentThread());
  ServicesTestVideoManager::sp_Renderer = nullptr;
  com::Unbind(g_ServicesTestVideoDescriptor);
  EXPECT_EQ(zev::g_pVideoManager.Get(), nullptr);
  services.UpdateVideoManager();
  EXPECT_EQ(ServicesTestVideoManager::s_Updates, 2u);
}

}  // namespace
}  // namespace zevcoretest

namespace zevcoretest {
namespace {

// A material request posted through the services runs on its renderer's
// queue and hands the materials that renderer's frame: the number and the
// step the frame began with, even when the engine's clock has moved on.
TEST_F(RendererOnDevice, MaterialRequestsGiveTheMaterialsTheFrameOfTheirRenderer) {
  ASSERT_TRUE(Attach(0));
  restest::FakePreloader preloader;
  zev::RendererServices services(m_Renderer);
  MaterialList* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  ASSERT_TRUE(list->entries[0]->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
  auto* probe = static_cast<zevmattest::ProbeMaterial*>(list->entries[0]->layers[0]);
  auto instance = std::make_unique<VisualInstance>();
  instance->SetMaterialList(list);
  struct StepScope {
    float saved = g_FrameTimer.m_FrameStep;
    ~StepScope() { g_FrameTimer.m_FrameStep = saved; }
  } stepScope;

  g_FrameTimer.m_FrameStep = 0.125f;
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  EXPECT_EQ(m_Renderer->GetFrameClock().step, 0.125f) << "the step is taken as the frame begins";
  for (void (zev::RendererServices::*post)(renderer::InstanceHandle*) :
       {&zev::RendererServices::VisualMaterialChanged, &zev::RendererServices::InitVisualInstance}) {
    const zev::FrameClock before = m_Renderer->GetFrameClock();
    EXPECT_NE(before.number, 0u);
    g_FrameTimer.m_FrameStep = before.step + 0.5f;  // the engine's clock moves on
    probe->updates.clear();
    (services.*post)(zev::InstanceHandleOf(instance.get()));
    EXPECT_TRUE(probe->updates.empty()) << "queued for the renderer";
    // The queue runs before the next frame begins: still the frame above.
    m_Renderer->NewFrame();
    m_Renderer->Render(0, 0);
    ASSERT_EQ(probe->updates.size(), 1u);
    EXPECT_EQ(probe->updates[0].number, before.number);
    EXPECT_EQ(probe->updates[0].step, before.step);
    EXPECT_EQ(m_Renderer->GetFrameClock().number, before.number + 1);
  }
  instance.reset();
  list->Release();
}

TEST(ScreenRatio, KindsGiveTheirRatiosAndTheServicesKeepTheKind) {
  const struct {
    int32_t kind;
    float ratio;
  } cases[] = {{0, 0.0f}, {1, 4.0f / 3.0f}, {2, 2.4f}, {3, 16.0f / 9.0f}, {4, 1.6f},
               {5, 1.25f}, {6, 1.0f},       {7, 1.5f}, {8, -1.0f},        {9, -1.0f}, {-1, -1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(zev::Renderer::ScreenRatioOf(c.kind), c.ratio) << c.kind;

  zev::RendererServices services;
  const int32_t before = services.GetScreenRatioKind();
  EXPECT_EQ(before, 3);
  services.SetScreenRatioKind(9);
  EXPECT_EQ(services.GetScreenRatioKind(), 9);
  EXPECT_FLOAT_EQ(zev::Renderer::ScreenRatioOf(services.GetScreenRatioKind()), -1.0f);
}

// Channel 0 collects a list; any other channel overwrites its own entry;
// what does not fit is refused; a new engine frame empties every channel.
TEST(GlobalZones, ChannelZeroListsOtherChannelsOwnTheirEntryAndEachFrameStartsEmpty) {
  using Entry = zev::GlobalZoneTable::Entry;
  zev::RendererServices services;
  auto zone = [](int32_t id) {
    Entry entry;
    entry.mi32_ZoneId = id;
    return entry;
  };
  constexpr uint32_t kChannels = zev::GlobalZoneTable::kChannels;
  ASSERT_TRUE(services.AddGlobalZone(0, zone(10)));
  ASSERT_TRUE(services.AddGlobalZone(0, zone(11)));
  ASSERT_TRUE(services.AddGlobalZone(5, zone(50)));
  ASSERT_TRUE(services.AddGlobalZone(5, zone(51)));
  const zev::GlobalZoneTable& table = services.GetGlobalZones();
  EXPECT_EQ(services.GetGlobalZoneCount(0), 2u);
  EXPECT_EQ(services.GetGlobalZoneCount(5), 2u);
  EXPECT_EQ(table.GetEntry(0).mi32_ZoneId, 10);
  EXPECT_EQ(table.GetEntry(1).mi32_ZoneId, 11);
  EXPECT_EQ(table.GetEntry(5).mi32_ZoneId, 51) << "a channel's second write replaces its entry";
  EXPECT_FALSE(services.AddGlobalZone(kChannels, zone(99)));
  EXPECT_EQ(services.GetGlobalZoneCount(kChannels), 0u);
  for (uint32_t i = 2; i < kChannels; ++i) ASSERT_TRUE(services.AddGlobalZone(0, zone(int32_t(100 + i))));
  EXPECT_FALSE(services.AddGlobalZone(0, zone(999))) << "channel 0's list is full";
  EXPECT_EQ(services.GetGlobalZoneCount(0), kChannels);

  services.NewFrame();
  for (uint32_t channel = 0; channel < kChannels; ++channel) EXPECT_EQ(services.GetGlobalZoneCount(channel), 0u);
  ASSERT_TRUE(services.AddGlobalZone(0, zone(7)));
  EXPECT_EQ(table.GetEntry(0).mi32_ZoneId, 7);
  EXPECT_EQ(services.GetGlobalZoneCount(0), 1u);
}

}  // namespace
}  // namespace zevcoretest
