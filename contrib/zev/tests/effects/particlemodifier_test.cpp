// The particles modifier over the renderer's own particle service: its
// sub-effects' generators run their systems in the modifier's particle
// visual, the scripts' parameter codes answer from the model, emission is
// switched and commands reach the generators.
#include <gtest/gtest.h>

#include <vector>

#include "../core/coresupport.h"
#include "effects/particlegenerator.h"
#include "core/frame/particleservice.h"
#include "effects/particlevisual.h"
#include "kernel/services/particles.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_par.h"
#include "recordingpreloader.h"
#include "testsupport/modifiers/parwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using namespace zev;

// The particle service other subsystems reach by name is the one the
// renderer binds as it starts.
using ParticlesModifier = zevcoretest::RendererOnDevice;

// The code fills the low 16 bits and the index the bits above, so Address(203, 2) is 0x200CB.
uint64_t Address(uint32_t code, uint32_t index = 0) { return (uint64_t(index) << 16) | code; }

TEST_F(ParticlesModifier, SubEffectsRunTheirSystemsInTheModifiersVisual) {
  testsupport::ScopedRandom random;
  restest::FakePreloader preloader;
  ASSERT_NE(renderer::g_pParticles.Get(), nullptr);
  testsupport::ParticleModelBuilder b;
  b.Types(2).Life(0, 100.0f, 100.0f).Continuous(20.0f);
  b.model.Settings().mf32_SpeedMin = 0.25f;
  b.model.Settings().mu32_ShapeCode = 9;
  b.model.Settings().ma_Forces[1].p[3] = 6.5f;
  // The model is a local object, so its count must never fall to zero. The sub-effect's use raises
  // it from 2 to 3, and removing the sub-effect at the end brings it back to 2.
  preloader.SetRefCount(&b.model, 2);  // the test keeps one

  Modifier_PAR par;
  par.Create(nullptr, &par);
  ASSERT_NE(par.mp_Visual, nullptr);
  ASSERT_TRUE(par.SetElementCount(2));
  PARticuleElem* elem = par.CreateElement(1, 255);
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(par.GetFloat(Address(1)), 0.0f) << "slot 0 is empty";
  // Code 55 chooses the slot that later parameter calls address. The same question therefore
  // changes its answer from 0, for the empty slot 0, to -1, for slot 1 without a system.
  par.SetInt(Address(55), 1, 0);
  EXPECT_EQ(par.GetFloat(Address(1)), -1.0f) << "no system yet";
  elem->SetParticleSystem(reinterpret_cast<renderer::ParticleSystemHandle*>(&b.model));
  EXPECT_EQ(preloader.GetRefCount(&b.model), 3);

  // The handle hides the concrete visual. Its emitter array follows the modifier's slots, so slot
  // 0 stays null and slot 1 holds the sub-effect's generator.
  auto* visual = reinterpret_cast<Zev_PARticule*>(par.mp_Visual);
  ASSERT_EQ(visual->emitterCount, 2u);
  EXPECT_EQ(visual->emitters[0], nullptr);
  auto* generator = reinterpret_cast<ParticleGenerator*>(elem->mp_Emitter);
  ASSERT_EQ(visual->emitters[1], generator);
  EXPECT_EQ(generator->model, &b.model);

  // Parameter answers come from the model; indexes out of range answer 0.
  struct Answer {
    uint64_t address;
    float value;
  };
  // Indexes count from 1. For code 100 the type number is in the index's second byte: 1 << 8 reads
  // the first type's life of 100, 2 << 8 the second type's, and 3 << 8 is past the two types. For
  // code 203, index 2 reads ma_Forces[1].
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
  // The parameter is written into the model itself and not into a copy held by the generator, so
  // whatever else runs this model sees the change too.
  EXPECT_EQ(b.model.Settings().mf32_SpeedMin, 0.75f);
  // The steps above may have left the mark set, so it is cleared to show that the vector parameter
  // alone sets it. PrepareFrame then uses it up.
  visual->boundsDirty = 0;
  par.SetVector(Address(51), mth::Vector3(4, 4, 4));
  EXPECT_EQ(b.model.Settings().mt_BoxMax, mth::Vector3(4, 4, 4));
  EXPECT_EQ(visual->boundsDirty, 1u) << "a moved box marks the bounds";
  par.PrepareFrame(1.0f / 60.0f);
  EXPECT_EQ(visual->boundsDirty, 0u);

  par.ScaleSize(3.0f);
  EXPECT_EQ(visual->particleScale, 3.0f);

  // Has to come while the model and the preloader still exist, since the generator gives its
  // reference back here.
  par.SetElementCount(0);
  EXPECT_EQ(preloader.GetRefCount(&b.model), 2) << "the sub-effect let its system go";
}

TEST_F(ParticlesModifier, AStoredInlineSystemRunsAsTheSubEffectsOwn) {
  testsupport::ScopedRandom random;
  zevtest::RecordingPreloader preloader;
  modtest::ParSpec spec;
  renderer::InlineParticleSystem& s = spec.m_Inline.m_System;
  s.mf32_NbPerSecInit = 30.0f;
  s.mf32_SpeedMin = 0.5f;
  s.mf32_AngleMax = 0.75f;
  s.mf32_RadiusMin = 0.25f;
  s.mu32_ShapeCode = 9;  // cylinder
  s.mf32_Radius = 2.0f;
  s.mf32_Height = 3.0f;
  s.mt_ShapeCenter = {0.0f, 1.0f, 0.0f};
  s.mu32_RenderCode = 6;  // mode 0, sub-mode 1
  // Above what the model keeps: the value is held at 255 and not cut to its low byte, which would
  // give 232.
  s.mu32_TrailNumOlds = 1000;
  s.mu32_TrailMode = 1;
  s.mu32_MaterialKey = 0x0F000001;
  s.mau32_Curves[0] = 0x0F000010;
  s.mau32_Curves[5] = 0x0F000015;
  s.ma_Slots[2].mu32_Word = 7;
  s.ma_Slots[2].maf32_Matrix[3] = 6.5f;
  s.mt_BoundsMin = {-4, -4, -4};
  s.mt_BoundsMax = {4, 4, 4};
  modtest::ParInlineTypeSpec type;
  type.m_Type.mf32_LifeMin = type.m_Type.mf32_LifeMax = 100.0f;
  type.m_Type.maf32_Sizes[0] = 0.5f;
  type.m_Type.maf32_Sizes[3] = 0.75f;
  type.m_Type.mau32_Curves[9] = 0x0F000029;
  // Each tile field gets a different number, so a value read into the wrong field would show.
  // Entry 1 arrives as the two columns and entry 7 as the flip flags of 8.
  for (uint16_t i = 0; i < 8; ++i) type.m_Type.mau16_Tiles[i] = uint16_t(1 + i);
  spec.m_Inline.m_Types = {type};
  std::vector<uint8_t> bytes = modtest::WriteParPayload(spec, 47, true);

  Modifier_PAR par;
  par.Create(nullptr, &par);
  // Has to be the version the payload was written with, and be set before ReadFields.
  par.mu16_Version = 47;
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, true);
  ASSERT_TRUE(par.ReadFields(reader));
  PARticuleElem* elem = par.GetElement(0);
  ASSERT_NE(elem, nullptr);
  // After reading, the system only waits here as a request; no generator runs it until
  // ResolveReferences.
  auto* model = reinterpret_cast<ParticleSystem*>(elem->mp_RequestedSystem);
  ASSERT_NE(model, nullptr);

  // The model the stored values make.
  EXPECT_EQ(model->Settings().mu32_ShapeKind, uint32_t(ParticleSystem::kCylinder));
  EXPECT_EQ(model->Settings().mf32_Radius, 2.0f);
  EXPECT_EQ(model->Settings().mf32_Height, 3.0f);
  EXPECT_EQ(model->Settings().mf32_RadiusInner, 0.25f) << "the inner cylinder at the stored inner radius";
  EXPECT_EQ(model->Settings().mu32_KindVariant, 0u);
  EXPECT_EQ(model->Settings().mu32_KindClass, 1u);
  EXPECT_EQ(model->Settings().mf32_CurrentRate, 30.0f);
  EXPECT_EQ(model->Settings().mf32_AngleZMax, 0.75f) << "one angle range serves all three";
  EXPECT_EQ(model->Settings().mu32_TrailNumOlds, 255u);
  EXPECT_EQ(model->Settings().mu32_TrailMode, 1u);
  EXPECT_EQ(model->Settings().ma_Forces[2].kind, 7u);
  EXPECT_EQ(model->Settings().ma_Forces[2].p[3], 6.5f);
  EXPECT_EQ(model->Settings().mt_BoundsMax, mth::Vector3(4, 4, 4));
  ASSERT_EQ(model->GetTypeCount(), 1u);
  const ParticleType& t = *model->GetType(0);
  EXPECT_EQ(t.lifeMax, 100.0f);
  EXPECT_EQ(t.sizeMin.x, 0.5f);
  EXPECT_EQ(t.sizeMax.y, 0.75f);
  EXPECT_EQ(t.tileColumns, 2u);
  EXPECT_EQ(t.flipFlags, 8u);
  // Its resources are asked for into their holders.
  EXPECT_TRUE(preloader.Requested(0x0F000001, &model->GetMaterialList()));
  // The first system curve has a holder of its own in the settings, while the one at index 5 goes
  // to the same index of the model's curve array.
  EXPECT_TRUE(preloader.Requested(0x0F000010, &model->Settings().mp_RateCurve));
  EXPECT_TRUE(preloader.Requested(0x0F000015, &model->GetSystemCurves()[5]));
  EXPECT_TRUE(preloader.Requested(0x0F000029, &t.curves[9].curve));
  // One material, two system curves and one type curve: keys left at zero ask for nothing.
  EXPECT_EQ(preloader.requests.size(), 4u);

  // Resolved, it is the sub-effect's system: the answers come from it and
  // its generator emits.
  par.ResolveReferences();
  // The request is handed on and cleared, and the generator now runs the very model that was read,
  // not a copy of it.
  EXPECT_EQ(elem->mp_RequestedSystem, nullptr);
  auto* generator = reinterpret_cast<ParticleGenerator*>(elem->mp_Emitter);
  ASSERT_EQ(generator->model, model);
  EXPECT_EQ(par.GetInt(Address(1)), 9u);
  EXPECT_EQ(par.GetInt(Address(10)), 1u);
  EXPECT_EQ(par.GetFloat(Address(61)), 3.0f);
  auto* visual = reinterpret_cast<Zev_PARticule*>(par.mp_Visual);
  visual->Step(0.1f);
  visual->Step(0.1f);
  EXPECT_GT(generator->liveCount, 0u);

  // The matrix parameter places the generator against its owner.
  mth::Matrix44 placed = mth::Matrix44::Identity();
  // Row 3 holds the translation, and it has to arrive unchanged in the generator's spawn
  // transform.
  placed.SetRow3(3, mth::Vector3(1.0f, 2.0f, 3.0f));
  // Cleared first, as the two steps above may have set it, so the mark checked below can only come
  // from the new placement.
  visual->boundsDirty = 0;
  par.SetMatrix(Address(77), placed);
  EXPECT_EQ(generator->spawnTransform.m_Translation, mth::Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(visual->boundsDirty, 1u);
  // Freed with the sub-effect (the leak checker would see it otherwise).
  par.SetElementCount(0);
}

}  // namespace
