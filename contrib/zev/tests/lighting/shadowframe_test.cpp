// The deferred lighting's shadow set on a running renderer: made with the
// frame pipeline, each frame lending the maps to the view's lights and
// drawing each map once per render cycle.
#include "../core/coresupport.h"
#include "core/framepipeline.h"
#include "core/renderer.h"
#include "lighting/deferredshading.h"
#include "materials/texture.h"
#include "shadowsupport.h"

namespace {

using namespace zev;

class ShadowFrameTest : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Lighting = static_cast<DeferredShading*>(g_pLightingStages.Get());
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
  EXPECT_EQ(shadows->GetPoolEntry(2, 0)->m_width, Renderer::IsHighResShadows() ? 2048u : 1024u);

  Light& spot = Add(LightType_Spot, 1, 2);
  Light& box = Add(LightType_BoxDir, 0, 2);
  ViewContext context;
  m_Renderer->mu32_FrameCounter += 1;
  const size_t clearsBefore = Count(dt::Call::Clear);
  m_Lighting->RenderShadowMaps(context, m_List);
  ASSERT_NE(spot.mpt_ShadowMap, nullptr);
  ASSERT_NE(box.mpt_ShadowMap, nullptr);
  EXPECT_EQ(spot.mpt_ShadowMap->GetClass(), 1u);
  for (ShadowMapEntry* entry : {spot.mpt_ShadowMap, box.mpt_ShadowMap}) {
    EXPECT_EQ(entry->m_renderedStamp, m_Renderer->mu32_FrameCounter);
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
  m_Renderer->mu32_FrameCounter += 1;
  m_Lighting->RenderShadowMaps(context, m_List);
  ASSERT_NE(spot.mpt_ShadowMap, nullptr);
  EXPECT_NE(spot.mpt_ShadowMap->m_depthTarget, nullptr);
}

}  // namespace
