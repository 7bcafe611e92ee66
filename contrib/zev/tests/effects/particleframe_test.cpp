// Particles through a whole renderer frame: the particle state bound as the
// renderer's particle stages, a particle visual placed in the scene, and
// the frame run as the game runs it. The frame prepares the visual, which
// builds one generator's vertices inline and offers the other's to the job
// worker as an emitter-update job; the frame waits for the job before it
// lets the vertex ring go and draws both generators from the ring.
#include <gtest/gtest.h>

#include <vector>

#include "../lighting/shadowsupport.h"
#include "../visuals/demodrawsupport.h"
#include "core/frame/renderer.h"
#include "core/frame/visibilitymanager.h"
#include "device/gfxbuffers.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "effects/particlestate.h"
#include "effects/particlevisual.h"
#include "kernel/com/registry.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/thread/threadwrapper.h"
#include "materials/materiallist.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/visualinstance.h"

namespace {

using namespace zev;
namespace dt = d3d9::testing;

class ParticleFrame : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    // The renderer makes its particle stages before it starts.
    mb_MakeParticles = true;
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(GetParticleDrawContext(m_Renderer->GetContext()), nullptr);
    mem::GetAllocator();
    OS_SetProcessorCount(8);
    m_Jobs = JobScheduler::Create();
    ASSERT_NE(m_Jobs, nullptr);
    ASSERT_NE(m_Renderer->GetContext().GetInstanceDrawer(), nullptr);
    m_Renderer->GetContext().GetInstanceDrawer()->FindTechniques();
    m_Visibility = m_Renderer->GetVisibilityManager();
    ASSERT_NE(m_Visibility, nullptr);
    // One scene of a root cell only: everything placed is in every view.
    m_Renderer->Lock();
    m_Visibility->ResetScene(0, 1);
    m_Visibility->FinishScene(0);
    m_Renderer->Unlock();
  }
  void TearDown() override {
    if (m_Visual) {
      m_Renderer->Lock();
      m_Visibility->UpdateObject(&m_Visual->particleInstance, nullptr, 0);
      m_Renderer->Unlock();
      m_Visual->particleInstance.FreeDrawInstances();
      for (ParticleGenerator* g : m_Generators) delete g;
      m_Visual->ResizeEmitters(0);
      delete m_Visual;
    }
    for (testsupport::ParticleModelBuilder& b : m_Models) b.model.SetMaterialList(nullptr);
    if (m_Box) m_Box->Release();
    DemoDataOnDevice::TearDown();
    if (m_Jobs) JobScheduler::Shutdown();
    OS_SetProcessorCount(m_SavedProcessorCount);
  }
  // Looking down on the origin from 20 above, x to the right.
  static renderer::RenderView View() {
    return shadowtest::MainViewLookingDown(20.0f);
  }
  void Frame() {
    m_Jobs->OpenFrame();
    ASSERT_TRUE(m_Renderer->QueueView(View()));
    m_Renderer->Render(0, 0);
    m_Jobs->CloseFrame();
  }
  // A visual of two generators, one particle each, drawn with the demo
  // box's top material.
  void MakeVisual() {
    m_Box = Request(m_Demo.m_BoxKey);
    ASSERT_NE(m_Box, nullptr);
    ASSERT_NE(m_Box->materials, nullptr);
    m_Box->Prepare();
    m_Visual = static_cast<Zev_PARticule*>(ParticleVisualClass::s_Class.Create());
    ASSERT_NE(m_Visual, nullptr);
    ASSERT_TRUE(m_Visual->ResizeEmitters(2));
    const mth::Vector3 at[2] = {{-3.0f, 0.0f, 1.0f}, {4.0f, 0.0f, -2.0f}};
    for (uint32_t i = 0; i < 2; ++i) {
      testsupport::ParticleModelBuilder& b = m_Models[i];
      b.Types(1).Continuous(1.0f);
      b.model.Settings().mu32_PARFlags |= ParticleSystem::kFixedCapacity;
      b.model.Settings().mu32_FixedCapacitySwitch = 1;
      b.model.Settings().mu32_FixedCapacity = 4;
      b.model.GetType(0)->materialIndex = 1;
      b.model.SetMaterialList(m_Box->materials);
      auto* g = new ParticleGenerator(m_Visual);
      m_Generators.push_back(g);
      ASSERT_TRUE(g->SetModel(&b.model));
      g->particles[0] = testsupport::VariedParticle(i);
      g->particles[0].typeIndex = 0;
      g->particles[0].position = at[i];
      g->slotCount = g->liveCount = 1;
      g->typeCount16[0] = 1;
      m_Visual->emitters[i] = g;
    }
    VisualInstance& instance = m_Visual->particleInstance;
    // Placing the visual's own instance is all it takes to be drawn.
    ASSERT_EQ(instance.m_Visual, m_Visual);
    instance.m_Matrix.SetIdentity();
    // The render flags come from the generators' materials, as for any
    // placed instance.
    instance.UpdateRenderFlags();
    ASSERT_TRUE(instance.SetOwnBounds(mth::Vector3(-6, -2, -6), mth::Vector3(6, 2, 6)));
    m_Renderer->Lock();
    const uint16_t root = 0;
    m_Visibility->UpdateObject(&instance, &root, 1);
    m_Renderer->Unlock();
  }
  // The vertices a generator drew this frame, read back from the ring's
  // device buffer.
  std::vector<uint8_t> DrawnVertices(const ParticleGenerator& g, size_t bytes) {
    std::vector<uint8_t> out;
    void* data = nullptr;
    if (!g.vertexChunk || !g.vertexChunk->buffer ||
        !g.vertexChunk->buffer->Lock(&data, g.vertexChunk->offset, static_cast<uint32_t>(bytes), 0))
      return out;
    out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    g.vertexChunk->buffer->Unlock();
    return out;
  }

  JobScheduler* m_Jobs = nullptr;
  Zev_VisibilityManager* m_Visibility = nullptr;
  Zev_geometric* m_Box = nullptr;
  Zev_PARticule* m_Visual = nullptr;
  testsupport::ParticleModelBuilder m_Models[2];
  std::vector<ParticleGenerator*> m_Generators;

 private:
  const uint32_t m_SavedProcessorCount = OS_GetProcessorCount();
};

TEST_F(ParticleFrame, AVisualsGeneratorsAreBuiltInlineAndByTheEmitterJobAndDrawnFromTheRing) {
  MakeVisual();
  ASSERT_FALSE(HasFatalFailure());
  // The first frames compile the shaders.
  for (int i = 0; i < 2; ++i) {
    Frame();
    m_Renderer->Shaders()->FrameStep();
  }
  dt::ClearCalls(m_D3D);
  dt::ClearDraws(m_D3D);
  const uint32_t alternation = GetParticleDrawContext(m_Renderer->GetContext())->alternation;
  Frame();
  EXPECT_EQ(GetParticleDrawContext(m_Renderer->GetContext())->alternation, alternation) << "two builds: one inline, one offered";
  // The frame's pool starts empty each frame: the offered build took a record.
  EXPECT_GE(m_Jobs->GetFramePool()->GetHighWater(), 1u);
  EXPECT_EQ(GetParticleDrawContext(m_Renderer->GetContext())->pendingCount, 0u) << "the frame waited for its jobs";

  const ParticleIndexStream* quads = GetParticleDrawContext(m_Renderer->GetContext())->quadIndices;
  ASSERT_NE(quads, nullptr);
  ASSERT_NE(quads->buffer, nullptr);
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ParticleGenerator& g = *m_Generators[i];
    ASSERT_NE(g.drawPacket, nullptr);
    ASSERT_NE(g.vertexChunk, nullptr);
    // Built facing the view's camera (not the identity).
    const mth::Matrix44& camera = m_Renderer->GetTransformsConst().m_Camera;
    EXPECT_NEAR(camera.GetRow3(2).y, -1.0f, 1e-5f) << "the view looks down its own axis";
    for (int r = 0; r < 4; ++r) EXPECT_EQ(g.cameraMatrix.GetRow3(r), camera.GetRow3(r)) << "camera row " << r;
    // Whichever way they were built, the ring holds this frame's vertices:
    // those of the one-corner-at-a-time reference for the frame's camera.
    const size_t bytes = 4 * sizeof(SpriteVertex);
    std::vector<uint8_t> reference(bytes, 0xCD);
    g.PrepareSpriteRanges(*GetParticleDrawContext(m_Renderer->GetContext()), 2);
    g.BuildReferenceVertices(g.particles, reference.data());
    const std::vector<uint8_t> drawn = DrawnVertices(g, bytes);
    ASSERT_EQ(drawn.size(), bytes);
    EXPECT_EQ(testsupport::FirstVertexMismatch(drawn.data(), reference.data(), bytes, sizeof(SpriteVertex)), bytes);
    // The device drew two triangles from the generator's part of the ring
    // through the shared quad indices.
    uint32_t seen = 0;
    for (size_t d = 0; d < drawCount; ++d) {
      const dt::DrawRecord& r = draws[d];
      if (r.call != dt::Call::DrawIndexedPrimitive || r.state.streams[0].buffer != g.vertexChunk->buffer->Buffer())
        continue;
      if (r.state.streams[0].offset != g.vertexChunk->offset) continue;
      EXPECT_EQ(r.state.indices, quads->buffer->Buffer());
      EXPECT_EQ(r.state.streams[0].stride, sizeof(SpriteVertex));
      EXPECT_EQ(r.primitiveCount, 2u);
      ++seen;
    }
    EXPECT_GE(seen, 1u) << "no draw from the generator's vertices";
  }
}

}  // namespace
