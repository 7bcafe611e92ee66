// A particle quad drawn for real: a generator's vertices built into the
// vertex ring on the device, its packet bound to the demo box's stored
// material, drawn by the instance drawer into a render target whose pixels
// are read back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../visuals/demodrawsupport.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/viewconstants.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "materials/materiallist.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/visualinstance.h"

namespace {

constexpr uint32_t kParticleTarget = 32;
constexpr uint32_t kParticleClear = 0xFF0000FFu;

class ParticlePixels : public zevtest::DemoDataOnDevice {
 protected:
  // Orthographic: clip x = 0.4 x, clip y = 0.15 y - 0.3, depth 0.9 - 0.1 y.
  static void View(zev::ViewConstants& view) {
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.m[0][0] = 0.4f;
    m.m[1][1] = 0.15f, m.m[1][2] = -0.1f;
    m.m[2][2] = 0.0f;
    m.m[3][1] = -0.3f, m.m[3][2] = 0.9f;
    view.m_View = view.m_ViewTransposed = mth::Matrix44::Identity();
    view.m_Projection = m;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) view.m_ProjectionTransposed.m[i][k] = m.m[k][i];
  }
  std::vector<uint32_t> DrawAndRead(zev::DrawInstance& draw, zev::ViewConstants& view) {
    zev::InstanceDrawer drawer;
    return DrawIntoTarget(drawer, draw, view, kParticleTarget, kParticleClear, zevtest::kAlbedoTarget);
  }
  static uint32_t At(const std::vector<uint32_t>& pixels, float cx, float cy) {
    const auto x = static_cast<uint32_t>((cx + 1.0f) * 0.5f * kParticleTarget);
    const auto y = static_cast<uint32_t>((1.0f - cy) * 0.5f * kParticleTarget);
    return pixels[y * kParticleTarget + x];
  }
  // One particle of the model, drawn with the demo box's flat top colour.
  void ExpectQuadDrawn(zev::ParticleSystem& model) {
    Zev_geometric* box = Request(m_Demo.m_BoxKey);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->materials, nullptr);
    box->Prepare();
    model.Settings().mu32_PARFlags |= zev::ParticleSystem::kFixedCapacity;
    model.Settings().mu32_FixedCapacitySwitch = 1;
    model.Settings().mu32_FixedCapacity = 4;
    model.GetType(0)->materialIndex = 1;  // the box top's flat colour
    zev::ParticleDrawContext context;
    context.ring.Init(0x10000);
    ASSERT_TRUE(context.ring.CreateBuffers(m_Renderer->GetDevice()));
    {
      // Shown by a visual of the renderer: the materials build for it.
      zev::Zev_PARticule shown(&m_Renderer->GetContext());
      zev::ParticleGenerator g(&shown);
      ASSERT_TRUE(g.SetModel(&model));
      ASSERT_EQ(g.BuildBuffers(context), 1u);
      g.particles[0] = testsupport::PlacedParticle({0.0f, 4.0f, 0.0f});
      g.slotCount = g.liveCount = 1;
      g.typeCount16[0] = 1;
      g.UpdateDrawState();
      VisualInstance instance;
      instance.m_Matrix.SetIdentity();
      instance.mu32_RenderFlags = 0x40000;
      ASSERT_TRUE(context.ring.Lock());
      g.Draw(&m_Renderer->GetContext(), context, &instance, 0, box->materials);
      context.ring.Unlock();
      zev::DrawInstance* draw = instance.GetDrawInstance(0);
      ASSERT_NE(draw, nullptr);
      ASSERT_NE(g.drawPacket, nullptr);

      zev::ViewConstants view{};
      view.mu32_RenderMask = 0xFFFFFFFFu;
      view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
      View(view);
      const std::vector<uint32_t> pixels = DrawAndRead(*draw, view);
      ASSERT_EQ(pixels.size(), kParticleTarget * kParticleTarget);
      // The quad spans x -1..1 and y 3..5: clip x -0.4..0.4, y 0.15..0.45.
      uint32_t top = 0xFF000000u;
      for (int c = 0; c < 3; ++c)
        top |= static_cast<uint32_t>(vazizirtest::kDemoBoxTopColour[c] * 255.0f + 0.5f) << (16 - 8 * c);
      const struct {
        float cx, cy;
        bool inside;
      } probes[] = {{0.0f, 0.3f, true}, {-0.3f, 0.2f, true}, {0.3f, 0.4f, true},
                    {0.6f, 0.3f, false}, {0.0f, 0.6f, false}, {0.0f, 0.0f, false}};
      for (const auto& probe : probes) {
        const uint32_t got = At(pixels, probe.cx, probe.cy);
        const uint32_t want = probe.inside ? top : kParticleClear;
        bool near = true;
        for (int shift = 0; shift < 32; shift += 8) {
          const int x = static_cast<int>((got >> shift) & 0xFF), y = static_cast<int>((want >> shift) & 0xFF);
          near = near && x - y <= 1 && y - x <= 1;
        }
        EXPECT_TRUE(near) << "(" << probe.cx << ", " << probe.cy << "): " << std::hex << got << " for " << want;
      }
      instance.FreeDrawInstances();
    }
    delete context.quadIndices;
    context.quadIndices = nullptr;
    context.ring.ReleaseBuffers();
    box->Release();
  }
};

TEST_F(ParticlePixels, ASpriteQuadDrawsWhereItsParticleIs) {
  testsupport::ParticleModelBuilder b;
  b.Types(1).Continuous(1.0f);
  ExpectQuadDrawn(b.model);
}

// The demo's stored system (the newest version), loaded from the demo data
// by its key, draws the same quad.
TEST_F(ParticlePixels, TheDemosStoredSystemDrawsItsParticles) {
  const big::Key key = m_Demo.m_ParticleSystemKey;
  ASSERT_NE(key, big::InvalidKey);
  std::unique_ptr<zev::ParticleSystem> model(
      zev::ParticleSystem::LoadStored(key, m_Renderer->GetContext().GetBuildTarget()));
  ASSERT_NE(model, nullptr);
  // Its material list arrives before the system goes.
  m_Loader.ProcessRequests();
  EXPECT_EQ(model->GetTypeCount(), 1u);
  ExpectQuadDrawn(*model);
}

}  // namespace
