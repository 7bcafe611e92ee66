// The effect smog material: its shared blend state, the near plane and the
// noise clock written on every call, the debug image's blend and define,
// and its stored block in every version and both byte orders.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/frame/visibilitymanager.h"
#include "lighting/renderstatetables.h"
#include "materialprobe.h"
#include "materials/flumbitssmog.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace {

// Smog materials hold a blend-state reference: they are destroyed with the
// release flag, which gives it back.
struct SmogDestroyer {
  void operator()(Material* m) const { m->Destroy(true); }
};
using SmogPtr = std::unique_ptr<FlumbitsSmog, SmogDestroyer>;
SmogPtr NewSmog() { return SmogPtr(static_cast<FlumbitsSmog*>(g_FlumbitsSmogTemplate.Create())); }


class SmogOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Every define gets its own bit, so the mask of a built program shows exactly which switches
    // were on.
    for (uint32_t i = 0; i < FlumbitsSmogTemplate::kDefineCount; ++i)
      g_FlumbitsSmogTemplate.defines[i] = 1ull << (20 + i);
  }
  // The defines live in a global template and would otherwise carry over into later tests.
  void TearDown() override {
    g_FlumbitsSmogTemplate.Reset();
    RendererOnDevice::TearDown();
  }
  static uint64_t D(FlumbitsSmogTemplate::Define d) { return g_FlumbitsSmogTemplate.defines[d]; }
};

TEST_F(SmogOnRenderer, NearPlaneAndNoiseClockOnEveryCall) {
  const zev::FrameClock frame{1, 0.02f, &m_Renderer->GetContext()};
  // Both the frustum's camera and the transforms' camera start as identity, so the first plane is
  // known exactly: it faces along z and the eye is at the origin.
  m_Renderer->GetVisibilityManager()->m_CurrentFrustum.m_Camera = mth::Matrix44::Identity();
  m_Renderer->GetTransforms().m_Camera = mth::Matrix44::Identity();
  SmogPtr m = NewSmog();
  // One step of 0.02 takes the clock to 1000.01, which wraps to 0.01. The tolerance below is wide
  // because floats near 1000 are coarse.
  m->m_SmogTime = 999.99f;
  m->EnsurePrograms(frame);
  // The pointer is read again after later calls, so those calls must update the constants of this
  // program and not replace it.
  zev::DrawMaterial* p = m->programs[0];
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(m->m_SmogTime, 0.01f, 1e-3) << "wrapped once past 1000";
  const float* c15 = p->VertexConstants()[0];
  EXPECT_EQ(c15[0], 0.0f);
  EXPECT_EQ(c15[1], 0.0f);
  EXPECT_EQ(c15[2], 1.0f);
  EXPECT_FLOAT_EQ(c15[3], -0.06f);
  // Kept as the material has always run: each call in a frame advances it.
  m->m_SmogTime = 1.0f;
  m->EnsurePrograms(frame);
  m->EnsurePrograms(frame);
  // Two calls within the same frame add 0.02 each, so 1 becomes 1.04.
  EXPECT_FLOAT_EQ(m->m_SmogTime, 1.04f);
  EXPECT_FLOAT_EQ(p->VertexConstants()[1][1], 0.5f * 1.04f);
  EXPECT_FLOAT_EQ(p->VertexConstants()[1][0], 0.15915494f);
  // The eye moved along the view: the plane moves with it.
  m_Renderer->GetTransforms().m_Camera.SetRow3(3, mth::Vector3(0, 0, 2));
  m->EnsurePrograms(frame);
  // The fourth component is minus the sum of the eye's distance along the normal and 0.06: with
  // the eye at 2 it is -2.06, and at the origin it was -0.06. Only the transforms' camera moved;
  // the frustum's is still identity.
  EXPECT_FLOAT_EQ(p->VertexConstants()[0][3], -2.06f);
}

TEST_F(SmogOnRenderer, ModesDefinesAndTheSharedBlendState) {
  SmogPtr m = NewSmog();
  EXPECT_EQ(m->m_BlendState, nullptr) << "taken when the programs are built";
  m->EnsurePrograms(m_Renderer->GetFrameClock());
  ASSERT_NE(m->m_BlendState, nullptr);
  const int16_t references = m->m_BlendState->ms16_RefCount;
  // The clone shares the blend state and takes a reference of its own. Without it, destroying the
  // clone with the release flag would give back the reference that the original still needs.
  std::unique_ptr<Material, SmogDestroyer> copy(m->Clone(true));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<FlumbitsSmog&>(*copy).m_BlendState, m->m_BlendState);
  EXPECT_EQ(m->m_BlendState->ms16_RefCount, references + 1);
  copy.reset();
  EXPECT_EQ(m->m_BlendState->ms16_RefCount, references);
  // The noise define is present in every mode. Modes 1 and 2 each add one more, and mode 3 gives
  // the same mask as mode 0.
  const struct {
    uint32_t mode;
    uint64_t defines;
  } cases[] = {{0, D(FlumbitsSmogTemplate::kGeomNoise)},
               {1, D(FlumbitsSmogTemplate::kGeomNoise) | D(FlumbitsSmogTemplate::kSmogNegative)},
               {2, D(FlumbitsSmogTemplate::kGeomNoise) | D(FlumbitsSmogTemplate::kSmogSprite)},
               {3, D(FlumbitsSmogTemplate::kGeomNoise)}};
  for (const auto& c : cases) {
    m->m_SmogMode = c.mode;
    // Programs already built are kept by the next call, so a changed mode shows only after they
    // have been invalidated.
    m->InvalidatePrograms();
    m->EnsurePrograms(m_Renderer->GetFrameClock());
    ASSERT_NE(m->programs[0], nullptr);
    EXPECT_EQ(m->programs[0]->mu64_VertexDefines, c.defines) << c.mode;
    // Rebuilding the programs must reuse the state that the material already holds.
    EXPECT_EQ(m->programs[0]->mp_BlendState, m->m_BlendState);
  }
  EXPECT_EQ(m->ComputeRenderFlags(), 0x802000u);
  EXPECT_EQ(m->GetExcludedRenderFlags(), 0x22u);
}

TEST(FlumbitsSmogLoad, VersionsByteOrdersAndCutBlocks) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      testsupport::FlumbitsSmogValues v;
      v.version = version;
      testsupport::ResourceFileWriter w(0, 0, bigEndian);
      testsupport::WriteFlumbitsSmog(w, v);
      const std::vector<uint8_t> bytes = w.Payload();
      SmogPtr m = NewSmog();
      uint32_t consumed = 0;
      ASSERT_TRUE(zevmattest::LoadBlock(*m, bytes, bigEndian, &consumed));
      EXPECT_EQ(consumed, bytes.size());
      EXPECT_EQ(m->m_Flags, 0x55u);
      // Each version adds fields: the mode with 1, the noise rate and parameter with 2, the noise
      // scale with 3. Older blocks leave the missing ones at their defaults, so version 1 has mode
      // 2 but still a rate of 0.5.
      EXPECT_EQ(m->m_SmogMode, version >= 1 ? 2u : 0u);
      EXPECT_EQ(m->m_Color[3], 0.75f);
      EXPECT_EQ(m->m_NoiseRate, version >= 2 ? 2.0f : 0.5f);
      EXPECT_EQ(m->m_NoiseParam, version >= 2 ? 3.0f : 0.5f);
      EXPECT_EQ(m->m_NoiseScale, version >= 3 ? 4.0f : 1.0f);
      // Only the newest layout, which holds every field, is cut at each length, in both byte
      // orders.
      if (version < 3) continue;
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SmogPtr c = NewSmog();
        EXPECT_FALSE(zevmattest::LoadBlock(*c, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), bigEndian));
        // A refused block leaves the defaults in place, including the flags, which every version
        // stores.
        EXPECT_EQ(c->m_Flags, 0u);
        EXPECT_EQ(c->m_NoiseRate, 0.5f);
      }
    }
  }
}

}  // namespace
