// Shadow-map storage and lending: the size classes and pools, the sun
// entry's cascades, the high-resolution option, least-recently-used
// assignment with cached maps, the depth formats, and what a light hands
// back when it goes.
#include <set>

#include "../core/coresupport.h"
#include "core/frame/rendererservices.h"
#include "core/frame/renderer.h"
#include "core/base/texture.h"
#include "shadowsupport.h"
#include "../device/devicetestaccess.h"

namespace {

using namespace zev;
using shadowtest::ShadowPoolTest;

// The contexts in this test get neither a target pool nor a device, and Init must still succeed.
// Building the entries and sizing them therefore rests on the high-resolution flag alone; no
// targets are involved yet.
TEST(ShadowStorage, ClassesPoolsAndTheSunEntryWithAndWithoutHighResolution) {
  {
    ShadowMapManager unused;
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < ShadowMapManager::kPoolSizes[c]; ++i) EXPECT_EQ(unused.GetPoolEntry(c, i), nullptr);
    EXPECT_EQ(unused.GetSunEntry(), nullptr);
    // Destroyed without Init: only the null-filled pools go (the
    // sanitizers check nothing else is touched or left).
  }
  struct Case {
    bool highRes;
    uint16_t sizes[3];
    uint16_t sunWidth, sunHeight;
  };
  // High resolution doubles both edges of every map: 256 becomes 512 in class 0, and the sun goes
  // from 512 x 2048 to 1024 x 4096. The sun's height stays four times its width, matching the four
  // views it is expected to have.
  for (const Case& c : {Case{false, {256, 512, 1024}, 512, 2048}, Case{true, {512, 1024, 2048}, 1024, 4096}}) {
    ShadowMapManager manager;
    ShadowRenderContext context;
    context.mb_HighRes = c.highRes;
    ASSERT_TRUE(manager.Init(context));
    for (uint32_t cls = 0; cls < 3; ++cls) {
      for (uint32_t i = 0; i < ShadowMapManager::kPoolSizes[cls]; ++i) {
        const ShadowMapEntry* entry = manager.GetPoolEntry(cls, i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetClass(), cls);
        EXPECT_EQ(entry->m_width, c.sizes[cls]);
        EXPECT_EQ(entry->m_height, c.sizes[cls]);
        EXPECT_EQ(entry->GetViewCount(), 1u);
        EXPECT_EQ(entry->m_sunCascades, nullptr) << "only the sun owns cascade storage";
        EXPECT_EQ(entry->m_views[0].m_cacheStamp, 0xFFFFFFFFu);
      }
      // An index equal to the pool size is the first one past the end, and must give null rather
      // than an entry of the next class.
      EXPECT_EQ(manager.GetPoolEntry(cls, ShadowMapManager::kPoolSizes[cls]), nullptr);
    }
    const ShadowMapEntry* sun = manager.GetSunEntry();
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->GetClass(), ShadowMapEntry::kSunClass);
    EXPECT_EQ(sun->m_width, c.sunWidth);
    EXPECT_EQ(sun->m_height, c.sunHeight);
    EXPECT_EQ(sun->GetViewCount(), 4u);
    ASSERT_NE(sun->m_sunCascades, nullptr);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sun->m_views[i].m_cacheStamp, 0xFFFFFFFFu);
  }
}

using ShadowStartOption = zevcoretest::RendererOnDevice;

TEST_F(ShadowStartOption, TheStartOptionReachesTheShadowSizes) {
  RendererServices services(m_Renderer);
  // Setting the option both on and off means that neither default value of the renderer's flag
  // could pass the test by itself.
  services.SetHighResShadows(1);
  EXPECT_TRUE(m_Renderer->IsHighResShadows());
  services.SetHighResShadows(0);
  EXPECT_FALSE(m_Renderer->IsHighResShadows());
}

TEST_F(ShadowPoolTest, TheTwentyFifthSmallMapOfAFrameIsRefused) {
  for (int i = 0; i < 25; ++i) Add(LightType_Spot, 0, 2);
  // Frame also builds the manager on first use, so the counters reach it before any map is
  // assigned. Both stand at 2 here, and the frame number is what m_lastUse is expected to hold.
  Frame(2, 2);
  Manager().AssignEntries(m_List, nullptr, mth::Vector3());
  std::set<ShadowMapEntry*> given;
  for (int i = 0; i < 24; ++i) {
    ShadowMapEntry* entry = m_Lights[i]->mpt_ShadowMap;
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->GetClass(), 0u);
    EXPECT_EQ(entry->m_owner, m_Lights[i].get());
    EXPECT_NE(entry->m_flags & ShadowMapEntry::kMustRender, 0u);
    EXPECT_EQ(entry->m_lastUse, 2u);
    given.insert(entry);
  }
  // The set drops repeated pointers, so a size of 24 proves that no map was lent to two lights.
  EXPECT_EQ(given.size(), 24u);
  EXPECT_EQ(m_Lights[24]->mpt_ShadowMap, nullptr);

  // The next frame the least recently used map goes to the light that had
  // none, once the others kept theirs.
  Frame(3, 3);
  ShadowMapEntry* first = m_Lights[0]->mpt_ShadowMap;
  // Raising lights 1 to 23 to frame 3 by hand leaves light 0's map alone at 2, which makes it the
  // oldest. Without this all 24 would tie at 2 and the choice would not show that age decides.
  for (int i = 1; i < 24; ++i) m_Lights[i]->mpt_ShadowMap->m_lastUse = 3;
  EXPECT_EQ(Manager().Assign(0, false, *m_Lights[24]), first);
  EXPECT_EQ(m_Lights[0]->mpt_ShadowMap, nullptr) << "the map left its previous light";
  EXPECT_EQ(first->m_owner, m_Lights[24].get());
}

TEST_F(ShadowPoolTest, AMapRenderedThisCycleIsKeptAsItIs) {
  Light& light = Add(LightType_Spot, 2, 2);
  // The frame number and the render counter differ on purpose, so that the checks can tell which
  // of them governs reuse (the render counter) and which is noted as last use (the frame).
  Frame(5, 7);
  ShadowMapEntry* entry = Manager().Assign(2, false, light);
  ASSERT_NE(entry, nullptr);
  Texture* target = entry->m_depthTarget;
  ASSERT_NE(target, nullptr);

  // These two writes stand in for the drawing of the map: the request to render is cleared and the
  // stamp takes the current render counter, 7. The next frame keeps counter 7, so the stamp still
  // matches.
  entry->m_flags &= ~ShadowMapEntry::kMustRender;
  entry->m_renderedStamp = 7;
  Frame(6, 7);
  EXPECT_EQ(Manager().Assign(2, false, light), entry);
  EXPECT_EQ(entry->m_flags & ShadowMapEntry::kMustRender, 0u) << "kept, not assigned again";
  EXPECT_EQ(entry->m_lastUse, 6u);
  EXPECT_EQ(entry->m_depthTarget, target);

  // Not rendered in this cycle: assigned afresh (the one map of its class)
  // and marked for drawing.
  Frame(7, 8);
  EXPECT_EQ(Manager().Assign(2, false, light), entry);
  EXPECT_NE(entry->m_flags & ShadowMapEntry::kMustRender, 0u);
  // The pool has a single map of this class, so the pointer is the same either way. The flag and
  // the stamp, cleared from 7 to 0, are what show a fresh assignment.
  EXPECT_EQ(entry->m_renderedStamp, 0u);
}

TEST_F(ShadowPoolTest, CachedMapsFollowTheUpdateModeAndTheirClass) {
  Light& light = Add(LightType_Spot, 0, 1);
  Frame(2, 2);
  Manager().AssignEntries(m_List, nullptr, mth::Vector3());
  ShadowMapEntry* cached = light.mpt_CachedShadowMap;
  ASSERT_NE(cached, nullptr);
  // Update mode 1 takes only a cached map, so the primary pointer stays null.
  EXPECT_EQ(light.mpt_ShadowMap, nullptr);
  EXPECT_NE(cached->m_flags & ShadowMapEntry::kCached, 0u);

  // From mode 1 to mode 0 at the same level: a primary map besides, the
  // cached one kept.
  light.mu8_ShadowUpdate = 0;
  Frame(3, 3);
  Manager().AssignEntries(m_List, nullptr, mth::Vector3());
  EXPECT_EQ(light.mpt_CachedShadowMap, cached);
  // Keeping the cached map also refreshes its last use, from 2 to 3, so it does not age while its
  // light still holds it.
  EXPECT_EQ(cached->m_lastUse, 3u);
  ASSERT_NE(light.mpt_ShadowMap, nullptr);
  EXPECT_NE(light.mpt_ShadowMap, cached);

  // A new level: a cached map of the new class.
  light.mu8_ShadowQuality = 1;
  Frame(4, 4);
  Manager().AssignEntries(m_List, nullptr, mth::Vector3());
  ASSERT_NE(light.mpt_CachedShadowMap, nullptr);
  EXPECT_EQ(light.mpt_CachedShadowMap->GetClass(), 1u);
  // The old class 0 map must lose its owner when the class 1 map replaces it, or it would still
  // point at a light that no longer uses it.
  EXPECT_EQ(cached->m_owner, nullptr);

  // Out of shadow range: no map is asked for at all, cached included.
  Light& far = Add(LightType_Spot, 0, 0, mth::Vector3(1000, 0, 0));
  Frame(5, 5);
  Manager().AssignEntries(m_List, nullptr, mth::Vector3());
  EXPECT_EQ(far.ms8_ShadowLevel, -1);
  EXPECT_EQ(far.mpt_ShadowMap, nullptr);
  EXPECT_EQ(far.mpt_CachedShadowMap, nullptr);
}

TEST_F(ShadowPoolTest, DepthFormatsFollowTheDeviceAndTheRole) {
  GraphicsDevice* device = g_pGfxDevice;
  // The flags belong to the device and not to the manager, so they are saved here and put back
  // after the last case.
  const uint32_t savedCaps = device->GetCapsFlags();
  struct Case {
    bool caps2;
    uint8_t deviceShadow;
    uint32_t sunFormat, cachedFormat;
  };
  // Bit 0x4 alone decides the sun's format, 13 with it and 8 without. A cached map takes 23
  // whenever the device offers it; otherwise the same bit chooses between 12 and 8.
  for (const Case& c : {Case{true, 1, 13, 23}, Case{false, 1, 8, 23}, Case{true, 0, 13, 12}, Case{false, 0, 8, 8}}) {
    zev::GraphicsDeviceTestAccess::mu32_CapsFlags(*device) = c.caps2 ? (savedCaps | 0x4) : (savedCaps & ~0x4u);
    m_Pool->mu8_Caps[RenderTargetManager::kCapsRenderTarget][23] = c.deviceShadow;
    m_Pool->mu8_Caps[RenderTargetManager::kCapsRenderTarget][12] = 1;
    // A new manager is needed for each case, since entries that already hold targets would keep
    // the previous case's formats. The list stores raw pointers to the lights, so it has to be
    // emptied along with them.
    m_Manager.reset();
    m_Lights.clear();
    m_List.Clear();
    Light& sun = Add(LightType_Sun, 0, 2);
    // Adding a second light may move the vector's storage, but it holds unique_ptrs, so the
    // reference to the sun stays valid.
    Light& spot = Add(LightType_Spot, 0, 1);
    Frame(2, 2);
    ShadowMapEntry* sunEntry = Manager().Assign(3, false, sun);
    ASSERT_NE(sunEntry, nullptr);
    EXPECT_EQ(sunEntry, Manager().GetSunEntry());
    EXPECT_EQ(sunEntry->m_depthTarget->m_format, c.sunFormat);
    EXPECT_NE(sunEntry->m_flags & ShadowMapEntry::kRefreshAll, 0u) << "new sun targets redraw every cascade";
    ShadowMapEntry* cached = Manager().Assign(0, true, spot);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->m_depthTarget->m_format, c.cachedFormat) << c.caps2 << int(c.deviceShadow);
    // With depth sampling left on, the depth target itself is the result, and no separate float
    // target stands in for it.
    EXPECT_EQ(cached->GetResultTarget(), cached->m_depthTarget);
  }
  zev::GraphicsDeviceTestAccess::mu32_CapsFlags(*device) = savedCaps;
}

TEST_F(ShadowPoolTest, WithoutDepthSamplingTheResultIsAFloatTarget) {
  // This has to be set before Frame, which passes the context on to the manager.
  m_Context.mb_DepthSampling = false;
  Light& spot = Add(LightType_Spot, 2, 2);
  Frame(2, 2);
  ShadowMapEntry* entry = Manager().Assign(2, false, spot);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->m_floatTarget, nullptr);
  EXPECT_EQ(entry->GetResultTarget(), entry->m_floatTarget);
  EXPECT_EQ(entry->m_floatTarget->m_format, ShadowMapEntry::kFormatFloat);
  EXPECT_EQ(entry->m_floatTarget->m_width, 1024u);
  EXPECT_NE(entry->m_flags & ShadowMapEntry::kFloatDepth, 0u);

  // Lost targets: every entry lets go of its light and its targets.
  Manager().ReleaseAllTargets();
  // The entries belong to the manager and outlive their targets, so `entry` can still be read
  // after the release.
  EXPECT_EQ(spot.mpt_ShadowMap, nullptr);
  EXPECT_EQ(entry->m_owner, nullptr);
  EXPECT_EQ(entry->m_depthTarget, nullptr);
  EXPECT_EQ(entry->m_floatTarget, nullptr);
}

TEST_F(ShadowPoolTest, ClassTargetsAreMadeOnDemandAtTheClassSize) {
  // The first call of Manager() runs Init with this context, so the high-resolution flag must be
  // set before it to give the sun 1024 x 4096.
  m_Context.mb_HighRes = true;
  m_Pool->mu8_Caps[RenderTargetManager::kCapsRenderTarget][22] = 0;
  Texture* sun = Manager().GetClassTarget(3);
  ASSERT_NE(sun, nullptr);
  EXPECT_EQ(sun->m_width, 1024u);
  EXPECT_EQ(sun->m_height, 4096u);
  EXPECT_EQ(sun->m_format, ShadowMapEntry::kFormatR5G6B5);
  // A second request returns the same texture, so a class target is made once and kept until it is
  // released.
  EXPECT_EQ(Manager().GetClassTarget(3), sun);
  const RenderTargetEntry* pooled = m_Pool->FindEntry(sun);
  ASSERT_NE(pooled, nullptr);
  EXPECT_STREQ(pooled->mp_Name, "ShadowMapSecondarySun");
  Manager().ReleaseClassTarget(3);
  EXPECT_EQ(m_Pool->FindEntry(sun), nullptr);
}

TEST_F(ShadowPoolTest, ALightThatGoesHandsItsMapsBackAndTheDetachRequestFreesAll) {
  Light& keep = Add(LightType_BoxDir, 0, 0);
  Frame(2, 2);
  Manager().AssignEntries(m_List, nullptr, mth::Vector3());
  ShadowMapEntry* primary = keep.mpt_ShadowMap;
  ShadowMapEntry* cached = keep.mpt_CachedShadowMap;
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(cached, nullptr);
  // From here `keep` refers to a destroyed light and must not be used. The two entries remain
  // valid, and the light's destruction has to clear their owner pointers.
  m_Lights.clear();  // the light is destroyed
  m_List.Clear();
  EXPECT_EQ(primary->m_owner, nullptr);
  EXPECT_EQ(cached->m_owner, nullptr);

  Light& other = Add(LightType_Spot, 0, 2);
  ASSERT_NE(Manager().Assign(0, false, other), nullptr);
  DeferredCall request{&Manager(), ShadowMapManager::kMessageDetachAll, 0, 0, sizeof(DeferredCall)};
  EXPECT_EQ(Manager().Execute(&request), 1u);
  EXPECT_EQ(other.mpt_ShadowMap, nullptr);
  // The return value tells whether the operation was known: 1 for the detach request, 0 for an
  // operation that Execute does not handle.
  request.m_Operation = 2;
  EXPECT_EQ(Manager().Execute(&request), 0u);
}

}  // namespace
