// One whole frame with effects in the scene: the demo's stored particle
// system running in a particle visual and a lens flare, placed in one view
// over the demo box.
// The device's call log shows both drawn into the frame. Effect and trail
// visuals placed through their own instances are drawn the same way, and
// one given back between two frames leaves the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "../lighting/shadowsupport.h"
#include "../visuals/demodrawsupport.h"
#include "core/base/displaytargets.h"
#include "core/base/geometrypool.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/frame/visibilitymanager.h"
#include "device/drawrecords.h"
#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "effects/effectvisuals.h"
#include "effects/lensflare.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "effects/particlestate.h"
#include "effects/particlevisual.h"
#include "lighting/rendersettings.h"
#include "core/base/texture.h"
#include "lighting/forwardlighting.h"
#include "visuals/visualinstance.h"
#include "core/base/servicehandles.h"

namespace {

using namespace zev;
namespace dt = d3d9::testing;

class EffectsFrame : public zevtest::DemoDataOnDevice {
 protected:
  void SetUp() override {
    // The particle draw state starts with the renderer.
    mb_MakeParticles = true;
    DemoDataOnDevice::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(m_Renderer->GetContext().GetInstanceDrawer(), nullptr);
    m_Renderer->GetContext().GetInstanceDrawer()->FindTechniques();
    m_Visibility = GetVisibilityManager();
    ASSERT_NE(m_Visibility, nullptr);
    // One scene of a root cell only: everything placed is in every view.
    m_Renderer->Lock();
    m_Visibility->ResetScene(0, 1);
    m_Visibility->FinishScene(0);
    m_Renderer->Unlock();
  }
  void TearDown() override {
    if (m_Visibility) {
      m_Renderer->Lock();
      for (ViewOwner* owner : m_Placed) m_Visibility->UpdateObject(owner, nullptr, 0);
      m_Renderer->Unlock();
    }
    if (m_Effect) m_Effect->Release();
    if (m_Trail) m_Trail->Release();
    m_Generator.reset();
    m_Particles.reset();
    m_Model.reset();
    m_BoxInstance.reset();
    if (m_Box) m_Box->Release();
    m_FlareInstance.SetVisual(nullptr);
    if (m_Flare) {
      for (uint32_t i = 0; i < m_Flare->elementCount; ++i) m_Flare->elements[i].texture = nullptr;
      delete m_Flare;
    }
    if (m_White) m_Renderer->GetTargetManager()->Release(&m_White);
    DemoDataOnDevice::TearDown();
  }
  void Place(ViewOwner* owner) {
    m_Renderer->Lock();
    const uint16_t root = 0;
    m_Visibility->UpdateObject(owner, &root, 1);
    m_Renderer->Unlock();
    m_Placed.push_back(owner);
  }
  // Looking down from 20 units over the origin.
  renderer::RenderView View() const {
    return shadowtest::MainViewLookingDown(20.0f);
  }
  void Frame() {
    ASSERT_TRUE(m_Renderer->QueueView(View()));
    m_Renderer->Render(0, 0);
  }
  // Runs the frames that compile the shaders, forgets their device calls
  // and draws, then runs the frame the test reads.
  void FrameAfterCompiling() {
    for (int i = 0; i < 3; ++i) {
      Frame();
      m_Renderer->Shaders()->FrameStep();
    }
    dt::ClearCalls(m_D3D);
    dt::ClearDraws(m_D3D);
    Frame();
  }
  // A flare of one white element on its light, drawn without blending.
  void MakeFlare(const mth::Vector3& at) {
    m_Renderer->GetTargetManager()->Create("EffectsFrameWhite", 4, 4, 0, DisplayTargets::kUsageColour, &m_White);
    ASSERT_NE(m_White, nullptr);
    m_Flare = static_cast<Zev_LensFlare*>(LensFlareClass::s_Class.Create());
    ASSERT_NE(m_Flare, nullptr);
    ASSERT_TRUE(m_Flare->SetElementCount(1));
    LensFlareElement* e = m_Flare->GetFlareElement(0);
    e->texture = m_White;
    e->blendState = 0;
    e->sizeCentre = 0.1f;
    e->axisPosition = -1.0f;
    e->color = Color32{0xFFFFFFFFu};
    m_FlareInstance.m_Matrix = mth::Matrix44::Identity();
    m_FlareInstance.m_Matrix.SetRow3(3, at);
    m_FlareInstance.SetVisual(m_Flare);
    m_FlareInstance.UpdateRenderFlags();
    ASSERT_TRUE(m_FlareInstance.SetOwnBounds(mth::Vector3(-1, -1, -1), mth::Vector3(1, 1, 1)));
    Place(&m_FlareInstance);
  }

  // Device draws whose stream 0 is the buffer: their triangle counts.
  std::vector<uint32_t> DrawsFrom(const VertexChunk* chunk) {
    if (!chunk || !chunk->mp_Buffer) return {};
    return DrawsAt(chunk->mp_Buffer->Buffer(), chunk->mu32_Offset);
  }
  // The same for a device buffer and offset.
  std::vector<uint32_t> DrawsAt(const void* buffer, uint32_t offset) {
    std::vector<uint32_t> triangles;
    size_t drawCount = 0;
    const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
    for (size_t i = 0; i < drawCount; ++i)
      if (draws[i].call == dt::Call::DrawIndexedPrimitive && draws[i].state.streams[0].buffer == buffer &&
          draws[i].state.streams[0].offset == offset)
        triangles.push_back(draws[i].primitiveCount);
    return triangles;
  }

  Zev_VisibilityManager* m_Visibility = nullptr;
  std::vector<ViewOwner*> m_Placed;
  Zev_EFFects* m_Effect = nullptr;
  Zev_TRG* m_Trail = nullptr;
  // Left in the scene by a failed check: taken out in TearDown first.
  Zev_geometric* m_Box = nullptr;
  std::unique_ptr<VisualInstance> m_BoxInstance;
  std::unique_ptr<ParticleSystem> m_Model;
  std::unique_ptr<Zev_PARticule> m_Particles;
  std::unique_ptr<ParticleGenerator> m_Generator;
  Texture* m_White = nullptr;
  Zev_LensFlare* m_Flare = nullptr;
  VisualInstance m_FlareInstance;
};

TEST_F(EffectsFrame, TheStoredSystemsParticlesAndALensFlareAreDrawnInOneView) {
  testsupport::ScopedRandom random;
  // The demo box under the effects.
  m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(m_Box, nullptr);
  m_BoxInstance = std::make_unique<VisualInstance>();
  m_BoxInstance->m_Matrix.SetIdentity();
  m_BoxInstance->mu32_RenderFlags = 0x20 | 0x40;  // depth, G-buffer
  ASSERT_TRUE(m_BoxInstance->SetOwnBounds(mth::Vector3(-2, 0, -2), mth::Vector3(2, 4, 2)));
  m_Box->PrepareRender(m_BoxInstance.get(), 0, &m_Renderer->GetContext());
  Place(m_BoxInstance.get());

  const big::Key key = m_Demo.m_ParticleSystemKey;
  m_Model.reset(static_cast<ParticleSystem*>(ParticleSystem::LoadFromKey(&key)));
  ParticleSystem* model = m_Model.get();
  ASSERT_NE(model, nullptr);
  m_Loader.ProcessRequests();
  ASSERT_NE(model->GetMaterialList(), nullptr) << "the demo's system names its materials";
  model->Prepare();
  ASSERT_EQ(model->GetTypeCount(), 1u);
  m_Particles = std::make_unique<Zev_PARticule>();
  m_Generator = std::make_unique<ParticleGenerator>(m_Particles.get());
  Zev_PARticule& visual = *m_Particles;
  ParticleGenerator& generator = *m_Generator;
  ASSERT_TRUE(generator.SetModel(model));
  ASSERT_TRUE(visual.ResizeEmitters(1));
  visual.emitters[0] = &generator;
  visual.particleInstance.m_Matrix = mth::Matrix44::Identity();
  ASSERT_TRUE(visual.particleInstance.SetOwnBounds(mth::Vector3(-10, -10, -10), mth::Vector3(10, 10, 10)));
  // The passes that draw the particles follow their materials.
  visual.particleInstance.UpdateRenderFlags();
  for (int i = 0; i < 5; ++i) visual.Step(0.1f);
  ASSERT_GT(generator.liveCount, 0u) << "the stored system emits";
  Place(&visual.particleInstance);
  MakeFlare(mth::Vector3(2.0f, 10.0f, 1.0f));
  if (HasFatalFailure()) return;

  // Post-processing with the bloom, which draws the flares.
  RenderSettings settings;
  settings.m_postProcessOn = 1;
  PostProcessSettings& post = settings.m_postProcess;
  post.effectEnableBits = 1u << PostProcessSettings::kBloomBit;
  post.brightPassOn = 1;
  post.brightPassThreshold = mth::Vector4{0.9f, 0.9f, 0.9f, 0.9f};
  post.bloomScale = mth::Vector4{1.0f, 1.0f, 1.0f, 0.5f};
  post.blurRadius = 1.0f;
  m_Renderer->SetRenderSettings(0, settings);

  FrameAfterCompiling();

  ParticleDrawContext* context = GetParticleDrawContext(m_Renderer->GetContext());
  ASSERT_NE(context, nullptr);
  std::vector<const void*> ring;
  for (uint32_t i = 0; i < 2; ++i)
    if (GfxVertexBuffer* b = context->ring.GetBuffer(i)) ring.push_back(b->Buffer());
  ASSERT_FALSE(ring.empty());
  const void* white = m_White->m_gfxTexture->Texture();
  size_t count = 0, drawCount = 0;
  const dt::CallRecord* calls = dt::Calls(m_D3D, &count);
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  // Each live particle is one quad of two triangles from the ring; the
  // flare's occlusion query (begun and ended) and its element follow the
  // scene, drawn once the lighting is done.
  size_t particleDraws = 0, particleTriangles = 0, flareDraws = 0, lastParticle = 0, firstFlare = 0;
  for (size_t i = 0; i < drawCount; ++i) {
    const dt::DeviceState& st = draws[i].state;
    if (std::find(ring.begin(), ring.end(), st.streams[0].buffer) != ring.end()) {
      ++particleDraws;
      particleTriangles += draws[i].primitiveCount;
      lastParticle = i;
    }
    if (st.samplers[0].texture == white && flareDraws++ == 0) firstFlare = i;
  }
  std::vector<uint32_t> issues;
  for (size_t i = 0; i < count; ++i)
    if (calls[i].call == dt::Call::Issue && calls[i].object != nullptr) issues.push_back(uint32_t(calls[i].a));
  ASSERT_GE(particleDraws, 1u) << "the particles are drawn from the vertex ring";
  EXPECT_EQ(particleTriangles % (2 * generator.liveCount), 0u) << particleTriangles << " for " << generator.liveCount;
  EXPECT_EQ(flareDraws, 1u) << "the flare's element";
  EXPECT_GT(firstFlare, lastParticle);
  EXPECT_NE(std::find(issues.begin(), issues.end(), uint32_t{d3d9::D3DISSUE_BEGIN}), issues.end());
  EXPECT_NE(std::find(issues.begin(), issues.end(), uint32_t{d3d9::D3DISSUE_END}), issues.end());
}

// An effect line and a Rect trail need no instance of their own: placing
// the instances they carry brings them into the frame, which prepares them
// and draws them from their vertices. A forward-drawn one gets its lights
// chosen on the frame's pass.
TEST_F(EffectsFrame, EffectAndTrailVisualsArePreparedAndDrawnThroughTheirOwnInstances) {
  m_Box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(m_Box, nullptr);
  ASSERT_NE(m_Box->materials, nullptr);

  m_Effect = static_cast<Zev_EFFects*>(EffectVisualClass::s_Class.Create());
  ASSERT_NE(m_Effect, nullptr);
  m_Effect->SetMaterialList(m_Box->materials);
  ASSERT_TRUE(m_Effect->element.SetElementKind(kEffectLine));
  m_Effect->element.materialIndex = 1;
  EffectLine* line = m_Effect->element.Line();
  line->t_A = mth::Vector3(-3.0f, 0.0f, 2.0f);
  line->t_B = mth::Vector3(3.0f, 0.0f, 2.0f);
  line->width = 0.5f;
  m_Effect->element.ApplyToRenderSide();

  m_Trail = static_cast<Zev_TRG*>(TrailVisualClass::s_Class.Create());
  ASSERT_NE(m_Trail, nullptr);
  m_Trail->SetMaterialList(m_Box->materials);
  ASSERT_TRUE(m_Trail->SetTrailKind(kTrailRect));
  m_Trail->materialIndex = 1;
  m_Trail->RectData()->capacity = 4;
  m_Trail->ApplyToRenderSide();
  TrailRectData* rect = m_Trail->RectData();
  ASSERT_NE(rect->rects, nullptr);
  rect->halfWidth = rect->halfHeight = 0.5f;
  rect->normal = mth::Vector3(0.0f, 1.0f, 0.0f);
  rect->direction = mth::Vector3(1.0f, 0.0f, 0.0f);
  rect->lifeTime = 100.0f;
  for (float x : {-2.0f, 2.0f}) {
    rect->position = mth::Vector3(x, 0.0f, -2.0f);
    CreateRectangle(*rect);
  }
  ASSERT_EQ(rect->liveCount, 2u);

  // The trail is drawn forward: it keeps room for its lights.
  m_Trail->trailInstance.mu32_DisplayFlags |= 1u << 29;
  const std::pair<VisualInstance*, Visual*> carried[] = {{&m_Effect->effectInstance, m_Effect},
                                                        {&m_Trail->trailInstance, m_Trail}};
  for (const auto& [own, visual] : carried) {
    ASSERT_EQ(own->m_Visual, visual);
    own->UpdateRenderFlags();
    ASSERT_TRUE(own->SetOwnBounds(mth::Vector3(-4, -1, -4), mth::Vector3(4, 1, 4)));
    Place(own);
  }

  FrameAfterCompiling();

  const std::vector<uint32_t> lineDraws = DrawsFrom(m_Effect->gpu.vertexChunk);
  ASSERT_FALSE(lineDraws.empty()) << "the line is drawn from its own vertices";
  for (uint32_t t : lineDraws) EXPECT_EQ(t, 2u) << "a line is one quad";
  const std::vector<uint32_t> trailDraws = DrawsFrom(m_Trail->gpu.vertexChunk);
  ASSERT_FALSE(trailDraws.empty()) << "the trail is drawn from its own vertices";
  for (uint32_t t : trailDraws) EXPECT_EQ(t, 4u) << "two live rectangles";

  DrawInstance* lineDraw = m_Effect->effectInstance.GetDrawInstance(0);
  DrawInstance* trailDraw = m_Trail->trailInstance.GetDrawInstance(0);
  ASSERT_NE(lineDraw, nullptr);
  ASSERT_NE(trailDraw, nullptr);
  EXPECT_EQ(ForwardLighting::BlockOf(lineDraw), nullptr);
  ASSERT_NE(ForwardLighting::BlockOf(trailDraw), nullptr);
  EXPECT_EQ(trailDraw->mu8_ConstantCount, ForwardLighting::kBlockRegisters) << "the frame chose its lights";

  // Given back through the services while placed, between two frames (as a
  // modifier's destructor does): the visual and the instance it carries
  // leave the scene and go; the next frame draws the trail alone (a cell
  // still holding the instance would be read after it was freed).
  const VertexChunk* lineChunk = m_Effect->gpu.vertexChunk;
  ASSERT_NE(lineChunk, nullptr);
  const void* lineBuffer = lineChunk->mp_Buffer->Buffer();
  const uint32_t lineOffset = lineChunk->mu32_Offset;
  RendererServices services(m_Renderer);
  services.DestroyEffectVisual(zev::InstanceHandleOf(&m_Effect->effectInstance));
  m_Placed.erase(std::find(m_Placed.begin(), m_Placed.end(), static_cast<ViewOwner*>(&m_Effect->effectInstance)));
  m_Effect = nullptr;
  dt::ClearCalls(m_D3D);
  dt::ClearDraws(m_D3D);
  Frame();
  EXPECT_EQ(DrawsFrom(m_Trail->gpu.vertexChunk), trailDraws) << "the trail is drawn as before";
  EXPECT_TRUE(DrawsAt(lineBuffer, lineOffset).empty()) << "the line is drawn no more";
}

}  // namespace
