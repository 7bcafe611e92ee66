// The particles modifier over the renderer's own particle service: its
// sub-effects' generators run their systems in the modifier's particle
// visual, the scripts' parameter codes answer from the model, emission is
// switched and commands reach the generators.
#include <gtest/gtest.h>

#include "effects/particlegenerator.h"
#include "effects/particleservice.h"
#include "effects/particlevisual.h"
#include "kernel/com/registry.h"
#include "kernel/services/particles.h"
#include "modifiers/modifier_par.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using namespace zev;

struct BoundParticles {
  BoundParticles() { com::BindByName("renderer::Particles", "renderer::ParticlesInterface"); }
  ~BoundParticles() {
    if (g_ParticleServiceDescriptor.m_Instance) com::Unbind(g_ParticleServiceDescriptor);
  }
};

uint64_t Address(uint32_t code, uint32_t index = 0) { return (uint64_t(index) << 16) | code; }

TEST(ParticlesModifier, SubEffectsRunTheirSystemsInTheModifiersVisual) {
  testsupport::ScopedRandom random;
  restest::FakePreloader preloader;
  BoundParticles bound;
  ASSERT_NE(renderer::g_pParticles.Get(), nullptr);
  testsupport::ParticleModelBuilder b;
  b.Types(2).Life(0, 100.0f, 100.0f).Continuous(20.0f);
  b.model.mf32_SpeedMin = 0.25f;
  b.model.mu32_ShapeCode = 9;
  b.model.ma_Forces[1].p[3] = 6.5f;
  preloader.SetRefCount(&b.model, 2);  // the test keeps one

  Modifier_PAR par;
  par.Create(nullptr, &par);
  ASSERT_NE(par.mp_Visual, nullptr);
  ASSERT_TRUE(par.SetElementCount(2));
  PARticuleElem* elem = par.CreateElement(1, 255);
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(par.GetFloat(Address(1)), 0.0f) << "slot 0 is empty";
  par.SetInt(Address(55), 1, 0);
  EXPECT_EQ(par.GetFloat(Address(1)), -1.0f) << "no system yet";
  elem->SetParticleSystem(&b.model);
  EXPECT_EQ(preloader.GetRefCount(&b.model), 3);

  auto* visual = static_cast<Zev_PARticule*>(par.mp_Visual);
  ASSERT_EQ(visual->emitterCount, 2u);
  EXPECT_EQ(visual->emitters[0], nullptr);
  auto* generator = static_cast<ParticleGenerator*>(elem->mp_Emitter);
  ASSERT_EQ(visual->emitters[1], generator);
  EXPECT_EQ(generator->model, &b.model);

  // Parameter answers come from the model; indexes out of range answer 0.
  struct Answer {
    uint64_t address;
    float value;
  };
  for (const Answer& a : {Answer{Address(2), 0.25f}, Answer{Address(100, 1 << 8), 100.0f}, Answer{Address(100, 2 << 8), 1.0f},
                          Answer{Address(100, 3 << 8), 0.0f}, Answer{Address(203, 2), 6.5f},
                          Answer{Address(203, 9), 0.0f}}) {
    EXPECT_EQ(par.GetFloat(a.address), a.value) << (a.address & 0xFFFF) << " " << (a.address >> 16);
  }
  EXPECT_EQ(par.GetInt(Address(7)), 2u);
  EXPECT_EQ(par.GetInt(Address(1)), 9u);

  // Emission off: the step makes nothing; on: particles are born.
  par.SetEmitting(false);
  visual->Step(0.1f);
  EXPECT_EQ(generator->liveCount, 0u);
  par.SetEmitting(true);
  visual->Step(0.1f);
  visual->Step(0.1f);
  EXPECT_GT(generator->liveCount, 0u);
  EXPECT_EQ(par.GetInt(Address(59)), 0u) << "alive";

  // Commands reach the generator (at once: nothing renders here).
  par.SetFloat(Address(2), 0.75f);
  EXPECT_EQ(b.model.mf32_SpeedMin, 0.75f);
  visual->boundsDirty = 0;
  par.SetVector(Address(51), mth::Vector3(4, 4, 4));
  EXPECT_EQ(b.model.mt_BoxMax, mth::Vector3(4, 4, 4));
  EXPECT_EQ(visual->boundsDirty, 1u) << "a moved box marks the bounds";
  par.PrepareFrame();
  EXPECT_EQ(visual->boundsDirty, 0u);

  par.ScaleSize(3.0f);
  EXPECT_EQ(visual->particleScale, 3.0f);

  par.SetElementCount(0);
  EXPECT_EQ(preloader.GetRefCount(&b.model), 2) << "the sub-effect let its system go";
}

}  // namespace
