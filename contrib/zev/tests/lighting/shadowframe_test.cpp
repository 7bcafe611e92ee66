// The deferred lighting's shadow set on a running renderer: made with the
// frame pipeline, each frame lending the maps to the view's lights and
// drawing each map once per render cycle.
#include <algorithm>

#include "../core/coresupport.h"
#include "../core/visibilitysupport.h"
#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "engine/kernel/tests/failingallocator.h"
#include "lighting/frame/deferredshading.h"
#include "core/base/texture.h"
#include "shadowsupport.h"

namespace dt = d3d9::testing;

namespace {

namespace dt = d3d9::testing;
using namespace zev;
namespace dt = d3d9::testing;

class ShadowFrameTest : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Lighting = static_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
    ASSERT_NE(m_Lighting, nullptr);
  }
  void TearDown() override {
    m_Lights.clear();
    RendererOnDevice::TearDown();
  }
  Light& Add(uint8_t type, uint8_t quality, uint8_t update) {
    m_Lights.push_back(shadowtest::MakeCaster(type, quality, update));
    m_List.Append(m_Lights.back().get());
    return *m_Lights.back();
  }

  DeferredShading* m_Lighting = nullptr;
  std::vector<std::unique_ptr<Light>> m_Lights;
  RenderList m_List;
};

TEST_F(ShadowFrameTest, TheFramePipelineOwnsTheSetAndEachMapIsDrawnOncePerCycle) {
  ShadowMapManager* shadows = m_Lighting->GetShadowMaps();
  ASSERT_NE(shadows, nullptr);
  EXPECT_EQ(shadows->GetPoolEntry(2, 0)->m_width, m_Renderer->IsHighResShadows() ? 2048u : 1024u);

  Light& spot = Add(LightType_Spot, 1, 2);
  Light& box = Add(LightType_BoxDir, 0, 2);
  ViewContext context(&m_Renderer->GetContext());
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  const size_t clearsBefore = Count(dt::Call::Clear);
  m_Lighting->RenderShadowMaps(context, m_List);
  ASSERT_NE(spot.mpt_ShadowMap, nullptr);
  ASSERT_NE(box.mpt_ShadowMap, nullptr);
  EXPECT_EQ(spot.mpt_ShadowMap->GetClass(), 1u);
  for (ShadowMapEntry* entry : {spot.mpt_ShadowMap, box.mpt_ShadowMap}) {
    EXPECT_EQ(entry->m_renderedStamp, m_Renderer->GetFrameCounter());
    EXPECT_EQ(entry->m_flags & ShadowMapEntry::kMustRender, 0u);
    EXPECT_NE(entry->m_flags & ShadowMapEntry::kPrepared, 0u);
    ASSERT_NE(entry->GetResultTarget(), nullptr);
  }
  EXPECT_EQ(Count(dt::Call::Clear), clearsBefore + 2);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u) << "the map's pass state is popped";

  // A second view of the same frame: the maps are kept and not drawn again.
  ShadowMapEntry* kept = spot.mpt_ShadowMap;
  m_Lighting->RenderShadowMaps(context, m_List);
  EXPECT_EQ(spot.mpt_ShadowMap, kept);
  EXPECT_EQ(Count(dt::Call::Clear), clearsBefore + 2);

  // Lost device targets: the lights lose their maps, the next frame makes
  // them again.
  m_Lighting->ReleaseShadowTargets();
  EXPECT_EQ(spot.mpt_ShadowMap, nullptr);
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Lighting->RenderShadowMaps(context, m_List);
  ASSERT_NE(spot.mpt_ShadowMap, nullptr);
  EXPECT_NE(spot.mpt_ShadowMap->GetResultTarget(), nullptr);
}

TEST(ShadowRender, SunQuarterTargetsAndViewCameras) {
  EXPECT_EQ(DeferredShading::SunMiniSize(1280), 320u);
  EXPECT_EQ(DeferredShading::SunMiniSize(720), 192u);
  EXPECT_EQ(DeferredShading::SunMiniSize(3), 1u);
  EXPECT_EQ(DeferredShading::SunMiniSize(100), 32u);

  ShadowMapManager manager;
  ASSERT_TRUE(manager.Init(ShadowRenderContext()));
  ShadowMapEntry& entry = *manager.GetPoolEntry(0, 0);
  ShadowView& v = entry.m_views[0];
  v.m_viewMatrix = mth::Matrix44::Identity();
  v.m_viewMatrix.SetRow3(3, mth::Vector3(1, 2, 3));
  v.m_depthBias = 0.01f;
  v.m_slopeBias = 0.002f;
  v.m_distanceBias = 0.3f;
  v.m_fovY = 1.0f;
  v.m_aspect = 1.0f;
  v.m_near = 2.0f;
  v.m_far = 10.0f;
  v.m_left = -4.0f;
  v.m_right = 4.0f;
  v.m_bottom = -3.0f;
  v.m_top = 3.0f;
  entry.m_lightDirection[0] = 0.6f;
  entry.m_lightDirection[2] = -0.8f;
  struct Case {
    uint32_t perspective;
    bool floatDepth;
    ShadowCasterConstants expected;
  };
  const Case cases[] = {
      {1, false, {{0.05f, 0.01f, 0.002f, 0.3f}, {0, 0}, {0, 1}, {0, 0}, 0}},
      {1, true, {{0.05f, 0.01f, 0.002f, 0.3f}, {0.125f, -0.25f}, {0, 0}, {0, 0}, 0}},
      {0, false, {{0, 0.05f, 1.0f, 0.3f}, {0, 0}, {8, 2}, {0.6f, -0.8f}, 1}},
      {0, true, {{0, 0.01f, 0, 0.3f}, {0, 0}, {1, 0}, {0.6f, -0.8f}, 1}},
  };
  for (const Case& c : cases) {
    v.m_perspective = c.perspective;
    entry.m_flags = c.floatDepth ? (entry.m_flags | ShadowMapEntry::kFloatDepth)
                                 : (entry.m_flags & ~ShadowMapEntry::kFloatDepth);
    mth::Matrix44 projection, view;
    ShadowCasterConstants k;
    DeferredShading::GetShadowViewCamera(projection, view, entry, 0, &k);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(k.mf_Bias[i], c.expected.mf_Bias[i]) << c.perspective << i;
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(k.mf_LinearDepth[i], c.expected.mf_LinearDepth[i]);
      EXPECT_FLOAT_EQ(k.mf_RangeStart[i], c.expected.mf_RangeStart[i]);
      EXPECT_FLOAT_EQ(k.mf_LightXZ[i], c.expected.mf_LightXZ[i]);
    }
    EXPECT_EQ(k.mu32_Ortho, c.expected.mu32_Ortho);
    EXPECT_TRUE(view == v.m_viewMatrix);
    // The view-projection takes a point on the far plane in front of the
    // light to depth 1.
    const mth::Vector3 onFar(-1.0f, -2.0f, 7.0f);  // view-space (0, 0, 10)
    float clip[4];
    for (int j = 0; j < 4; ++j)
      clip[j] = onFar.x * v.m_viewProjection.m[0][j] + onFar.y * v.m_viewProjection.m[1][j] +
                onFar.z * v.m_viewProjection.m[2][j] + v.m_viewProjection.m[3][j];
    EXPECT_NEAR(clip[2] / clip[3], 1.0f, 1e-5f);
  }
}

TEST_F(ShadowFrameTest, CasterListsForwardShadowsAndMapsAskedForLate) {
  // 31 local views and a four-cascade sun: the sun's views do not fit in
  // the 32 caster lists and draw no casters.
  for (int i = 0; i < 24; ++i) Add(LightType_Spot, 0, 2);
  for (int i = 0; i < 6; ++i) Add(LightType_Spot, 1, 2);
  Light& box = Add(LightType_BoxDir, 2, 2);
  box.mu32_Flags |= LightFlag_ForwardShadow;
  Light& sun = Add(LightType_Sun, 0, 2);
  sun.mpt_TypeData->t_Sun.mu8_CascadeCount = 4;
  sun.mpt_TypeData->t_Sun.f_MaxShadowDist = 50.0f;
  sun.mpt_TypeData->t_Sun.f_CascadeFactor = 0.3f;
  for (float& w : sun.mpt_TypeData->t_Sun.f_CascadeVP) w = 1.0f;
  sun.mpt_TypeData->t_Sun.t_SunVolumMax = {10.0f, 10.0f, 10.0f};
  m_Lighting->OfferSunLight(sun);
  ViewContext context(&m_Renderer->GetContext());
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Lighting->RenderShadowMaps(context, m_List);
  EXPECT_EQ(box.mu32_Flags & LightFlag_ForwardShadow, 0u);
  EXPECT_EQ(m_Lighting->GetCasterListCount(), 31u);
  std::vector<bool> used(32, false);
  for (size_t i = 0; i + 1 < m_Lights.size(); ++i) {
    ShadowMapEntry* entry = m_Lights[i]->mpt_ShadowMap;
    ASSERT_NE(entry, nullptr) << i;
    const uint32_t list = entry->m_views[0].m_cacheStamp;
    ASSERT_LT(list, 31u);
    EXPECT_FALSE(used[list]) << "one list per view";
    used[list] = true;
  }
  ShadowMapEntry* sunEntry = sun.mpt_ShadowMap;
  ASSERT_NE(sunEntry, nullptr);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sunEntry->m_views[i].m_cacheStamp, DeferredShading::kNoCasterList);

  // A light whose map is asked for while it is drawn: lit without shadow
  // now, with it from the next frame.
  Light& late = *m_Lights[0];
  ShadowMapManager* shadows = m_Lighting->GetShadowMaps();
  shadows->ReleaseLightEntry(false, late);
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Lighting->ShadowFrameStart();
  ShadowMapEntry* entry = nullptr;
  EXPECT_FALSE(m_Lighting->AcquireShadowEntry(late, &entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_NE(m_Lighting->GetFlags() & DeferredShading::kFlagMissingMask, 0u);
  ASSERT_NE(late.mpt_ShadowMap, nullptr);
  EXPECT_TRUE(m_Lighting->AcquireShadowEntry(late, &entry));
  EXPECT_EQ(entry, late.mpt_ShadowMap);
}

// The current sun's map is drawn for a view that lights with the sun and
// left alone (not cleared, no casters drawn) by a view without it.
TEST_F(ShadowFrameTest, TheSunsMapIsDrawnOnlyForViewsTheSunLights) {
  Light& spot = Add(LightType_Spot, 0, 2);
  auto sun = shadowtest::MakeCaster(LightType_Sun, 0, 2);
  LightSun& s = sun->mpt_TypeData->t_Sun;
  s.mu8_CascadeCount = 2;
  s.f_MaxShadowDist = 50.0f;
  s.f_CascadeFactor = 0.3f;
  for (float& w : s.f_CascadeVP) w = 1.0f;
  s.t_SunVolumMax = {10.0f, 10.0f, 10.0f};
  s.mu8_CascadeRefresh = 4;  // every cascade every frame
  m_Lighting->OfferSunLight(*sun);
  RenderList withSun;
  withSun.Append(&spot);
  withSun.Append(sun.get());
  ViewContext context(&m_Renderer->GetContext());
  const struct {
    RenderList* lights;
    size_t sunClears;
  } frames[] = {{&m_List, 0}, {&withSun, 2}, {&m_List, 0}, {&withSun, 2}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.lights == &withSun ? "the sun in the view" : "the sun not in the view");
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    const size_t before = Count(dt::Call::Clear);
    m_Lighting->RenderShadowMaps(context, *f.lights);
    ASSERT_NE(spot.mpt_ShadowMap, nullptr);
    // One clear for the spot's new map, one per cascade of the sun.
    EXPECT_EQ(Count(dt::Call::Clear) - before, 1 + f.sunClears);
  }
  m_Lighting->ForgetLight(*sun);
}

// Owners in the scene under a box light: which of them its shadow view
// lists as casters depends on the light's mode.
class CasterSelection : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Attach(0));
    m_Lighting = static_cast<DeferredShading*>(m_Renderer->GetContext().GetLighting());
    ASSERT_NE(m_Lighting, nullptr);
    m_Manager->ResetScene(0, 1);
  }
  void TearDown() override {
    m_Light.reset();
    DeleteOwners(m_Owners);
    VisibilityFixture::TearDown();
  }
  DeferredShading* m_Lighting = nullptr;
  std::unique_ptr<Light> m_Light;
  std::vector<zevvistest::TestOwner*> m_Owners;
};

TEST_F(CasterSelection, LightsOfModesTwoAndThreeAlsoCastWhatTheGBufferDraws) {
  const mth::Vector3 min(-1, 2, -1), max(1, 4, 1);
  zevvistest::TestOwner* flagged = MakeOwner(min, max, 0, 0x2);
  zevvistest::TestOwner* deferred = MakeOwner(min, max, 0, 0x40);
  zevvistest::TestOwner* both = MakeOwner(min, max, 0, 0x62);
  zevvistest::TestOwner* neither = MakeOwner(min, max, 0, 0x20);
  zevvistest::TestOwner* outside = MakeOwner(mth::Vector3(30, 2, 30), mth::Vector3(32, 4, 32), 0, 0x42);
  m_Owners = {flagged, deferred, both, neither, outside};
  FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);

  const struct {
    uint8_t mode;
    bool deferredCasts;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    // A box light 10 above the ground shining down over 8 x 8.
    m_Light.reset();
    m_Light = shadowtest::MakeCaster(LightType_BoxDir, 0, 2);
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.SetRow3(1, mth::Vector3(0, -1, 0));
    m.SetRow3(2, mth::Vector3(0, 0, -1));
    m.SetRow3(3, mth::Vector3(0, 10, 0));
    m_Light->SetMatrix(&m.m[0][0]);
    m_Light->mpt_TypeData->t_BoxDir.t_Far = {4.0f, 5.0f, 4.0f};
    m_Light->mpt_TypeData->t_BoxDir.t_Near = {4.0f, 5.0f, 4.0f};
    m_Light->mu8_Mode = c.mode;
    RenderList lights;
    lights.Append(m_Light.get());
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    m_Lighting->GetShadowMaps()->SetContext(DeferredShading::ReadShadowContext(m_Renderer));
    m_Lighting->PrepareShadowCasters(lights);
    ShadowMapEntry* entry = m_Light->mpt_ShadowMap;
    ASSERT_NE(entry, nullptr);
    const uint32_t index = entry->m_views[0].m_cacheStamp;
    ASSERT_NE(index, DeferredShading::kNoCasterList);
    const RenderList& list = pipeline->GetShadowCasters(index)->m_List;
    std::vector<ViewOwner*> listed;
    for (uint32_t i = 0; i < list.Count(); ++i) listed.push_back(list[i]);
    auto has = [&](ViewOwner* o) { return std::find(listed.begin(), listed.end(), o) != listed.end(); };
    EXPECT_TRUE(has(flagged));
    EXPECT_TRUE(has(both));
    EXPECT_EQ(has(deferred), c.deferredCasts);
    EXPECT_FALSE(has(neither));
    EXPECT_FALSE(has(outside)) << "the light's view still culls";
    EXPECT_EQ(listed.size(), c.deferredCasts ? 3u : 2u);
  }
}

// Counts the requests apart from the frame-temporary blocks (the cull's
// lists and arena, the caster sort), which are taken from the temporary
// heap and given back within the frame.
class HeapRequestCounter final : public FailingAllocator {
 public:
  HeapRequestCounter() : FailingAllocator(kBudget) {}
  using FailingAllocator::AllocTemp;
  void* AllocTemp(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    ++m_Temporary;
    return FailingAllocator::AllocTemp(size, f, l, s);
  }
  int HeapRequests() const { return kBudget - GetBudget() - m_Temporary; }
  int TemporaryRequests() const { return m_Temporary; }

 private:
  static constexpr int kBudget = 1 << 30;  // refuses nothing
  int m_Temporary = 0;
};

// Once every light has its map and the caster lists have grown, frames
// take nothing from the heap: the map pools are fixed, no new target is
// made and the 32 caster lists are reused; the cull's temporary blocks all
// come back. A spot and a box light drawn every frame, a spot of update
// mode 0 with its cached map, and the sun's two cascades, all over one
// caster.
TEST_F(CasterSelection, SteadyShadowFramesTakeNothingFromTheHeap) {
  m_Owners = {MakeOwner(mth::Vector3(-1, 2, -1), mth::Vector3(1, 4, 1), 0, 0x2)};
  FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);
  // Spots and box lights 10 above the ground shining down.
  mth::Matrix44 down = mth::Matrix44::Identity();
  down.SetRow3(1, mth::Vector3(0, -1, 0));
  down.SetRow3(2, mth::Vector3(0, 0, -1));
  down.SetRow3(3, mth::Vector3(0, 10, 0));
  std::vector<std::unique_ptr<Light>> lights;
  const struct {
    uint8_t type, update;
  } made[] = {{LightType_Spot, 2}, {LightType_BoxDir, 2}, {LightType_Spot, 0}};
  for (const auto& m : made) {
    lights.push_back(shadowtest::MakeCaster(m.type, 0, m.update));
    Light& light = *lights.back();
    light.SetMatrix(&down.m[0][0]);
    if (m.type == LightType_Spot) {
      light.mpt_TypeData->t_Spot.t_Far.f32_Radius = 20.0f;
      light.mpt_TypeData->t_Spot.f_BigAlpha = 0.6f;
    } else {
      light.mpt_TypeData->t_BoxDir.t_Far = {4.0f, 5.0f, 4.0f};
      light.mpt_TypeData->t_BoxDir.t_Near = {4.0f, 5.0f, 4.0f};
    }
  }
  lights.push_back(shadowtest::MakeCaster(LightType_Sun, 0, 2));
  Light& sun = *lights.back();
  LightSun& s = sun.mpt_TypeData->t_Sun;
  s.mu8_CascadeCount = 2;
  s.f_MaxShadowDist = 50.0f;
  s.f_CascadeFactor = 0.3f;
  for (float& w : s.f_CascadeVP) w = 1.0f;
  s.t_SunVolumMax = {10.0f, 10.0f, 10.0f};
  s.mu8_CascadeRefresh = 4;
  m_Lighting->OfferSunLight(sun);
  RenderList list;
  for (auto& light : lights) ASSERT_TRUE(list.Append(light.get()));

  ViewContext context(&m_Renderer->GetContext());
  auto frame = [&] {
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    m_Lighting->ShadowFrameStart();
    m_Lighting->RenderShadowMaps(context, list);
  };
  for (int i = 0; i < 3; ++i) frame();
  RenderTargetManager* targets = m_Renderer->GetTargetManager();
  ASSERT_NE(targets, nullptr);
  const uint32_t pooled = targets->GetEntryCount();
  // The lists grow with operator new, which the counter does not see (the
  // game's does): their storage must stay where it is.
  ViewOwner** storage[FramePipeline::kShadowCasterContexts];
  for (uint32_t l = 0; l < FramePipeline::kShadowCasterContexts; ++l)
    storage[l] = pipeline->GetShadowCasters(l)->m_List.Data();
  uint32_t drawn = 0, listed = 0;
  {
    HeapRequestCounter counter;
    for (int i = 0; i < 8; ++i) {
      frame();
      for (auto& light : lights) drawn += light->mpt_ShadowMap && light->mpt_ShadowMap->m_renderedStamp ==
                                                                      m_Renderer->GetFrameCounter();
      for (uint32_t l = 0; l < m_Lighting->GetCasterListCount(); ++l)
        listed += pipeline->GetShadowCasters(l)->m_List.Count();
    }
    EXPECT_EQ(counter.HeapRequests(), 0);
    EXPECT_GT(counter.TemporaryRequests(), 0) << "the counter sees the cull";
    EXPECT_EQ(counter.GetLiveBlocks(), 0) << "every temporary block came back";
  }
  EXPECT_EQ(targets->GetEntryCount(), pooled) << "no new target was made";
  for (uint32_t l = 0; l < FramePipeline::kShadowCasterContexts; ++l)
    EXPECT_EQ(pipeline->GetShadowCasters(l)->m_List.Data(), storage[l]) << "caster list " << l;
  ASSERT_NE(lights[2]->mpt_CachedShadowMap, nullptr);
  // The three local maps were drawn every frame (the sun's map keeps no
  // stamp), and the caster lists were filled.
  EXPECT_EQ(drawn, 8u * 3u);
  EXPECT_GT(listed, 0u);
  m_Lighting->ForgetLight(sun);
}

}  // namespace
