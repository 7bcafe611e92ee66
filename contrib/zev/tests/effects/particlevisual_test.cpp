#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/frame/visualmanager.h"
#include "../core/coresupport.h"
#include "core/frame/supportops.h"
#include "core/base/viewowner.h"
#include "effects/particlegenerator.h"
#include "core/frame/particleservice.h"
#include "effects/particlestate.h"
#include "effects/particlevisual.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/visualclass.h"

namespace {

using zev::ParticleGenerator;
using zev::Zev_PARticule;

TEST(ParticleVisual, ClassEmittersAndOrigin) {
  zev::Zev_VisualManager visuals;
  VisualClass* cls = visuals.FindVisualClass("Zev_PARticule");
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->GetDisplayName(), "Particule visual");
  Visual* made = cls->Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetEffectKind(), 7u);
  EXPECT_EQ(made->IsAnimated(), 1u);
  EXPECT_EQ(made->UpdateVertexFormat(), 1u);
  EXPECT_EQ(made->vertexFormat, 59u);
  EXPECT_EQ(made->GetMaterialFlags(nullptr, nullptr), Visual::kNoMaterialFlags);
  delete made;

  Zev_PARticule v;
  EXPECT_EQ(v.particleInstance.mu32_DisplayFlags, 0x14E4231u);
  ASSERT_TRUE(v.ResizeEmitters(2));
  ParticleGenerator g(&v);
  v.emitters[1] = &g;
  ParticleGenerator** array = v.emitters;
  ASSERT_TRUE(v.ResizeEmitters(2));  // the same count keeps them
  EXPECT_EQ(v.emitters, array);
  EXPECT_EQ(v.emitters[1], &g);
  ASSERT_TRUE(v.ResizeEmitters(3));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(v.emitters[i], nullptr);

  // Property requests: only set-class id 0 is the origin.
  struct Case {
    uint8_t requestClass;
    uint32_t id;
    uint32_t result;
    bool sets;
  };
  const Case cases[] = {{1, 0, 1, true}, {1, 5, 0, false}, {2, 0, 0, false}, {7, 0, 1, false}};
  for (const Case& c : cases) {
    v.spawnOrigin = {};
    uint8_t record[32] = {};
    DeferredCall header{&v, c.id, c.requestClass, PropertyRequest::kPayloadOffset, 32};
    std::memcpy(record, &header, sizeof(header));
    const mth::Vector3 origin{1.0f, 2.0f, 3.0f};
    std::memcpy(record + PropertyRequest::kPayloadOffset, &origin, sizeof(origin));
    EXPECT_EQ(v.Execute(reinterpret_cast<DeferredCall*>(record)), c.result) << int{c.requestClass} << "/" << c.id;
    EXPECT_EQ(v.spawnOrigin == origin, c.sets) << int{c.requestClass} << "/" << c.id;
  }
  EXPECT_FALSE(v.QueueSetOrigin({1.0f, 0.0f, 0.0f}));  // no renderer
  v.particleInstance.m_Matrix.SetRow3(3, {4.0f, 5.0f, 6.0f});
  v.TakeOriginFromInstance();
  EXPECT_EQ(v.spawnOrigin, (mth::Vector3{4.0f, 5.0f, 6.0f}));
}

TEST(ParticleVisual, StepWarmsUpEmitsAndClearsDirtyWhenDone) {
  testsupport::ScopedRandom random;
  testsupport::ParticleModelBuilder b;
  b.Types(1).Life(0, 0.2f, 0.2f).Bursts(5, 1, 1.0f);
  b.model.Settings().mf32_SimTimeInit = 0.05f;
  Zev_PARticule v;
  ParticleGenerator g(&v);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_TRUE(v.ResizeEmitters(2));  // one entry stays empty
  v.emitters[0] = &g;
  v.particleScale = 2.0f;
  v.Update(&v.particleInstance, 0.1f, 0);
  EXPECT_FLOAT_EQ(g.warmupTime, 0.05f);  // 1/30 s, then the rest
  EXPECT_EQ(g.emittedCount, 5u);
  EXPECT_FLOAT_EQ(g.sizeScale, 2.0f);
  EXPECT_EQ(v.dirty, 1u);
  // Nothing left alive and the bursts used up: the visual is done.
  v.Update(&v.particleInstance, 0.3f, 0);
  v.Update(&v.particleInstance, 0.1f, 0);  // finishes; the slots are emptied
  EXPECT_EQ(v.dirty, 1u);
  v.Update(&v.particleInstance, 0.1f, 0);
  EXPECT_EQ(g.liveCount, 0u);
  EXPECT_EQ(g.emitState, ParticleGenerator::kFinished);
  EXPECT_EQ(v.dirty, 0u);
  // The step job's entry runs the same step.
  v.particleInstance.m_Matrix.SetRow3(3, {1.0f, 0.0f, 0.0f});
  v.StepGenerators(nullptr, 0.1f);
  EXPECT_EQ(v.previousPosition, (mth::Vector3{1.0f, 0.0f, 0.0f}));
}

// A generator is born where the visual's instance (its owner) is, with the
// emitter's own placement on top, and follows the owner when it moves.
TEST(ParticleVisual, ParticlesAreBornWhereTheOwnerPlacesTheVisual) {
  testsupport::ScopedRandom random;
  testsupport::ParticleModelBuilder b;
  b.Types(1).Life(0, 1.0f, 1.0f).Continuous(10.0f).Speed(0.0f, 0.0f);
  Zev_PARticule v;
  ParticleGenerator g(&v);
  ASSERT_TRUE(g.SetModel(&b.model));
  ASSERT_TRUE(v.ResizeEmitters(1));
  v.emitters[0] = &g;
  mth::Matrix44 local = mth::Matrix44::Identity();
  local.SetRow3(3, {0.0f, 0.0f, 0.5f});
  g.SetMatrixParameter(0, local);
  v.particleInstance.m_Matrix.SetIdentity();
  v.particleInstance.m_Matrix.SetRow3(3, {4.0f, 5.0f, 6.0f});
  v.Update(&v.particleInstance, 0.1f, 0);
  ASSERT_EQ(g.liveCount, 1u);
  const mth::Vector3 first = g.DrawPosition(g.particles[0]);
  EXPECT_NEAR(first.x, 4.0f, 1e-5f);
  EXPECT_NEAR(first.y, 5.0f, 1e-5f);
  EXPECT_NEAR(first.z, 6.5f, 1e-5f);
  // The owner moved: the next particle starts at its new place.
  v.particleInstance.m_Matrix.SetRow3(3, {-2.0f, 0.0f, 1.0f});
  v.Update(&v.particleInstance, 0.1f, 0);
  ASSERT_EQ(g.liveCount, 2u);
  bool atNewPlace = false;
  for (uint32_t i = 0; i < g.slotCount; ++i) {
    const mth::Vector3 p = g.DrawPosition(g.particles[i]);
    atNewPlace |= std::fabs(p.x + 2.0f) < 1e-5f && std::fabs(p.y) < 1e-5f && std::fabs(p.z - 1.5f) < 1e-5f;
  }
  EXPECT_TRUE(atNewPlace);
}

TEST(ParticleVisual, StateFollowsTheRendererStages) {
  zev::ParticleState state;
  state.StartShared();
  state.AdvanceState(0.1f);
  EXPECT_FALSE(state.IsStarted());  // nothing before the state object exists
  EXPECT_EQ(state.GetFrameCount(), 0u);
  state.CreateStateObject();
  state.StartShared();
  state.AdvanceState(0.1f);
  state.AdvanceState(0.0f);  // a repeated frame does not advance
  state.AdvanceState(0.2f);
  EXPECT_EQ(state.GetFrameCount(), 2u);
  EXPECT_FLOAT_EQ(state.GetTime(), 0.3f);
  state.ResetState();
  EXPECT_EQ(state.GetFrameCount(), 0u);
  state.ShutdownShared();
  state.AdvanceState(0.1f);
  EXPECT_EQ(state.GetFrameCount(), 0u);
  state.DestroyStateObject();
  EXPECT_FALSE(state.HasStateObject());
  EXPECT_STREQ(zev::g_ParticleStateDescriptor.m_ImplementationName, "renderer::ParticleSystem");
}

// The particle instance's box is replaced where the culling reads it: with
// a renderer taking commands, the service's refresh waits for the render
// lists; with none it is applied at once. A box dropped by a rebind comes
// back at the next refresh.
using ParticleVisualOnRenderer = zevcoretest::RendererOnDevice;

TEST_F(ParticleVisualOnRenderer, BoundsReachTheInstanceOnlyWhenTheRenderListsRun) {
  ASSERT_TRUE(Attach(0));
  testsupport::ParticleModelBuilder b;
  b.Types(1);
  b.model.Settings().mt_BoundsMin = {-1, -2, -3};
  b.model.Settings().mt_BoundsMax = {1, 2, 3};
  zev::ParticleService service(*m_Renderer);
  for (bool rendering : {true, false}) {
    SCOPED_TRACE(rendering ? "renderer" : "no renderer");
    Zev_PARticule v(rendering ? &m_Renderer->GetContext() : nullptr);
    ParticleGenerator g(&v);
    ASSERT_TRUE(g.SetModel(&b.model));
    g.spawnTransform.SetIdentity();
    g.spawnTransform.m_Translation = {10, 0, 0};
    ASSERT_TRUE(v.ResizeEmitters(1));
    v.emitters[0] = &g;
    const BoundingVolume* before = v.particleInstance.mp_Volume;
    service.RefreshVisualBounds(reinterpret_cast<renderer::ParticleVisualHandle*>(&v));
    if (rendering) {
      EXPECT_EQ(v.particleInstance.mp_Volume, before) << "nothing replaced on the calling thread";
      EXPECT_EQ(v.boundsDirty, 1u);
      m_Renderer->NewFrame();
      m_Renderer->Render(0, 0);
    }
    EXPECT_EQ(v.boundsDirty, 0u);
    ASSERT_NE(v.particleInstance.mp_Volume, nullptr);
    BoxBounds box;
    v.particleInstance.mp_Volume->GetTransformedBounds(mth::Matrix44::Identity(), box);
    EXPECT_NEAR(box.t_Min.x, 9.0f, 1e-5f);
    EXPECT_NEAR(box.t_Min.y, -2.0f, 1e-5f);
    EXPECT_NEAR(box.t_Min.z, -3.0f, 1e-5f);
    EXPECT_NEAR(box.t_Max.x, 11.0f, 1e-5f);
    EXPECT_NEAR(box.t_Max.y, 2.0f, 1e-5f);
    EXPECT_NEAR(box.t_Max.z, 3.0f, 1e-5f);

    // Binding the visual's bounds, which a particle visual does not have,
    // keeps the instance's box; a box lost all the same comes back with the
    // next bounds refresh although no generator moved.
    const BoundingVolume* own = v.particleInstance.mp_Volume;
    v.particleInstance.BindVisualBounds();
    ASSERT_EQ(v.particleInstance.mp_Volume, own);
    v.particleInstance.SetSharedRef(nullptr);
    service.RefreshVisualBounds(reinterpret_cast<renderer::ParticleVisualHandle*>(&v));
    if (rendering) {
      m_Renderer->NewFrame();
      m_Renderer->Render(0, 0);
    }
    ASSERT_NE(v.particleInstance.mp_Volume, nullptr);
    v.particleInstance.mp_Volume->GetTransformedBounds(mth::Matrix44::Identity(), box);
    EXPECT_NEAR(box.t_Min.x, 9.0f, 1e-5f);
    EXPECT_NEAR(box.t_Max.x, 11.0f, 1e-5f);
  }
}

using WithoutInstance = zevcoretest::WithoutProcessRenderer;

// A visual made by a service that was given a renderer belongs to that
// renderer: its generators' commands wait on that renderer's queue, its
// ticking joins that renderer's list and leaves it again when the visual
// is destroyed, whatever the process-wide instance holds meanwhile.
TEST_F(ParticleVisualOnRenderer, TheServiceActsOnTheRendererThatMadeTheVisual) {
  ASSERT_TRUE(Attach(0));
  testsupport::ParticleModelBuilder b;
  b.Types(1);
  zev::ParticleService service(*m_Renderer);
  renderer::ParticleVisualHandle* visual = service.CreateParticleVisual();
  ASSERT_NE(visual, nullptr);
  auto* v = reinterpret_cast<Zev_PARticule*>(visual);
  renderer::EmitterHandle* emitter = service.CreateEmitter(visual);
  ASSERT_NE(emitter, nullptr);
  auto* g = reinterpret_cast<ParticleGenerator*>(emitter);
  EXPECT_EQ(v->GetRenderer(), m_Renderer);
  EXPECT_EQ(g->GetRenderer(), m_Renderer);
  ASSERT_TRUE(service.SetEmitterSystem(emitter, reinterpret_cast<renderer::ParticleSystemHandle*>(&b.model)));
  ASSERT_TRUE(service.SetVisualEmitterCount(visual, 1));
  service.SetVisualEmitter(visual, 0, emitter);
  zev::VisualTickList* ticks = m_Renderer->GetTickList();
  ASSERT_NE(ticks, nullptr);
  const uint32_t ticking = ticks->Count();

  // The process-wide instance says nothing renders while the calls are made.
  ASSERT_NE(g->flags & ParticleGenerator::kEmitting, 0u);
  bool queued = false;
  {
    WithoutInstance none;
    queued = service.PostEmitterEmitting(emitter, false);
    service.StartVisual(visual);
  }
  EXPECT_TRUE(queued);
  EXPECT_NE(g->flags & ParticleGenerator::kEmitting, 0u) << "the command waits for the renderer's frame";
  EXPECT_EQ(v->ticking, 0u);
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  EXPECT_EQ(g->flags & ParticleGenerator::kEmitting, 0u);
  EXPECT_EQ(v->ticking, 1u);
  EXPECT_EQ(ticks->Count(), ticking + 1);

  {
    WithoutInstance none;
    service.SetVisualEmitterCount(visual, 0);
    service.DestroyEmitter(emitter);
    service.DestroyParticleVisual(visual);
  }
  EXPECT_EQ(ticks->Count(), ticking) << "the destroyed visual left its renderer's tick list";
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
}

// The particle service other subsystems reach by name is the one the
// renderer made and bound as it started: the visuals it makes are shown by
// that renderer whatever the process-wide instance holds, and the service
// goes with the renderer. The registry cannot make one without a renderer.
TEST_F(ParticleVisualOnRenderer, TheServiceReachedByNameMakesVisualsOnTheRendererThatBoundIt) {
  renderer::ParticlesInterface* particles = renderer::g_pParticles.Get();
  ASSERT_NE(particles, nullptr) << "the renderer's start-up binds the service";
  EXPECT_EQ(zev::g_ParticleServiceDescriptor.m_Instance, static_cast<com::Component*>(particles));
  renderer::ParticleVisualHandle* visual = nullptr;
  {
    WithoutInstance none;
    visual = particles->CreateParticleVisual();
  }
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(reinterpret_cast<Zev_PARticule*>(visual)->GetRenderer(), m_Renderer);
  {
    WithoutInstance none;
    particles->DestroyParticleVisual(visual);
  }

  ShutdownRenderer();
  EXPECT_EQ(renderer::g_pParticles.Get(), nullptr) << "the service went with its renderer";
  EXPECT_EQ(zev::g_ParticleServiceDescriptor.m_Instance, nullptr);
  com::Component* made = com::BindByName("renderer::Particles", "renderer::ParticlesInterface");
  EXPECT_EQ(made, nullptr) << "a service without a renderer";
  if (made) com::Unbind(zev::g_ParticleServiceDescriptor);
}

}  // namespace
