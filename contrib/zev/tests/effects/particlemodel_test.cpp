/*
 * Checks the particle model's own data and rules without drawing anything: the time scale's floor,
 * the resizing of the type and visual arrays, the record sort, the sampled curves and the shapes a
 * generator accepts. The model owns what its arrays hold, so a resize also decides which curves
 * and visuals are released. Sorting and curve lookup work on plain records and samples, and the
 * tests feed them by hand. Only the last test needs a generator, whose SetModel refuses a model it
 * cannot emit from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/particlegenerator.h"
#include "effects/particlesystem.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/visual.h"

namespace {

using testsupport::ParticleModelBuilder;
using zev::Particle;
using zev::ParticleGenerator;
using zev::ParticleSystem;
using zev::ParticleType;

TEST(ParticleModel, TimeScaleKeepsItsMagnitude) {
  struct Case {
    float in, out;
  };
  // Magnitudes below 1e-9 are raised to it. A larger negative value keeps its sign, but one under
  // the floor comes out positive: -1e-12 becomes 1e-9.
  const Case cases[] = {{0.0f, 1e-9f}, {-0.5f, -0.5f}, {2.0f, 2.0f}, {1e-12f, 1e-9f}, {-1e-12f, 1e-9f}};
  ParticleSystem model;
  for (const Case& c : cases) {
    model.SetTimeScale(c.in);
    EXPECT_EQ(model.Settings().mf32_TimeScale, c.out) << c.in;
  }
}

TEST(ParticleModel, ClearedTypesHoldOnlyTheirColourKeys) {
  ParticleModelBuilder b;
  b.Types(2);
  b.TypeCurve(0, 3, testsupport::MakeConstantCurve(1.0f));
  ASSERT_TRUE(b.model.SetParticleCount(3, true));  // the held curve is released
  ASSERT_EQ(b.model.GetTypeCount(), 3u);
  ParticleType expected;
  // The types are compared as raw bytes, so any padding has to be zero as well, which setting the
  // fields one by one would not ensure.
  std::memset(static_cast<void*>(&expected), 0, sizeof(expected));
  for (int k = 0; k < 8; ++k) expected.colorKeysA[k] = expected.colorKeysB[k] = Color32(0xff808080u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(b.model.GetType(i), &expected, sizeof(expected)), 0) << i;

  // Growing without clearing keeps what the old types held.
  b.model.GetType(1)->lifeMax = 4.0f;
  ASSERT_TRUE(b.model.SetParticleCount(5, false));
  EXPECT_EQ(b.model.GetType(1)->lifeMax, 4.0f);
  // Types added without clearing are all zero and do not get the grey keys, unlike those made by
  // the clearing call above.
  EXPECT_EQ(b.model.GetType(4)->colorKeysA[0].mu32_Value, 0u);
  ASSERT_TRUE(b.model.SetParticleCount(0, false));
  EXPECT_EQ(b.model.GetType(0), nullptr);
}

// A visual that counts its destructions.
class DyingVisual final : public Visual {
 public:
  explicit DyingVisual(int* died) : m_Died(died) {}
  ~DyingVisual() override { ++*m_Died; }
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return 0; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return 0; }

 private:
  int* m_Died;
};

TEST(ParticleModel, EmitterCountReleasesCutVisualsAndOpensEmptySlots) {
  // Declared outside the inner block because the model's destructor may still release visuals, and
  // each of them writes to this counter.
  int died = 0;
  {
    ParticleSystem model;
    ASSERT_TRUE(model.SetEmitterCount(3));
    // The model takes over the only reference to each visual, so a release by the model destroys
    // it at once.
    for (int i = 0; i < 3; ++i) model.SetVisual(i, new DyingVisual(&died));
    Visual* first = model.GetVisuals()[0];

    ASSERT_TRUE(model.SetEmitterCount(3));
    EXPECT_EQ(died, 0) << "an unchanged count keeps every visual";
    ASSERT_TRUE(model.SetEmitterCount(1));
    EXPECT_EQ(died, 2);
    EXPECT_EQ(model.Settings().mu32_VisualCount, 1u);
    EXPECT_EQ(model.GetVisuals()[0], first);
    EXPECT_EQ(model.GetVisuals()[1], nullptr);
    EXPECT_EQ(model.GetVisuals()[2], nullptr);

    // A visual left in a slot past the count is let go when the slot opens.
    model.SetVisual(5, new DyingVisual(&died));
    ASSERT_TRUE(model.SetEmitterCount(6));
    EXPECT_EQ(died, 3);
    EXPECT_EQ(model.GetVisuals()[0], first);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(model.GetVisuals()[i], nullptr) << i;

    EXPECT_FALSE(model.SetEmitterCount(ParticleSystem::kMaxVisuals + 1));
    EXPECT_EQ(model.Settings().mu32_VisualCount, 6u);
    model.Free();
    // Only the first visual was left, so it makes the fourth. The model's destructor runs after
    // this and must find nothing more to release.
    EXPECT_EQ(died, 4);
    EXPECT_EQ(model.Settings().mu32_VisualCount, 0u);
  }
  EXPECT_EQ(died, 4) << "nothing released twice";
}

// Records tagged with their first position: largest key first, and the radix
// passes keep records of equal keys in their order.
std::vector<Particle> Keyed(const std::vector<uint32_t>& keys) {
  std::vector<Particle> records(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::memset(static_cast<void*>(&records[i]), 0, sizeof(Particle));
    // The bits are copied, not converted: assigning 5u would store 5.0f, a different key. The sort
    // compares these bits as unsigned integers, which for distances of zero or more gives the same
    // order as comparing the floats.
    std::memcpy(&records[i].cameraDistanceSq, &keys[i], 4);
    records[i].typeIndex = static_cast<int32_t>(i);
  }
  return records;
}

uint32_t KeyOf(const Particle& p) {
  uint32_t k;
  std::memcpy(&k, &p.cameraDistanceSq, 4);
  return k;
}

TEST(ParticleModel, SortsLargestKeyFirstWithBothSorts) {
  // Three keys per repeat make 3, 102, 150 and 1200 records, to reach both the small sort and the
  // radix passes.
  for (size_t repeats : {size_t{1}, size_t{34}, size_t{50}, size_t{400}}) {
    std::vector<uint32_t> keys;
    for (size_t r = 0; r < repeats; ++r) keys.insert(keys.end(), {5u, 9u, 7u});
    std::vector<Particle> records = Keyed(keys), scratch(keys.size());
    ParticleSystem::SortRecords(records.data(), scratch.data(), static_cast<uint32_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      // With 34 repeats, places 0 to 33 hold key 9, 34 to 67 key 7 and the rest key 5.
      const uint32_t want = i < repeats ? 9u : (i < 2 * repeats ? 7u : 5u);
      ASSERT_EQ(KeyOf(records[i]), want) << repeats << " at " << i;
      // Equal keys have to keep their order only above kSmallSort; the small sort gives no such
      // promise.
      if (keys.size() > ParticleSystem::kSmallSort && i > 0 && KeyOf(records[i - 1]) == want) {
        EXPECT_LT(records[i - 1].typeIndex, records[i].typeIndex) << "stable at " << i;
      }
    }
  }
  // Keys that differ only in their high bytes, and float distances.
  std::vector<Particle> records = Keyed({0x01000000u, 0x00FFFFFFu, 0xFF000000u, 0u});
  std::vector<Particle> many;
  for (int r = 0; r < 40; ++r) many.insert(many.end(), records.begin(), records.end());
  std::vector<Particle> scratch(many.size());
  ParticleSystem::SortRecords(many.data(), scratch.data(), static_cast<uint32_t>(many.size()));
  for (size_t i = 1; i < many.size(); ++i) EXPECT_GE(KeyOf(many[i - 1]), KeyOf(many[i]));
}

TEST(ParticleModel, SampledCurveEndsAndLoops) {
  // Runs from value 1 at time 0 to value 8 at time 2, so time 1 gives (1 + 8) / 2 = 4.5.
  ColorCurve* curve = testsupport::MakeLinearCurve(0.0f, 2.0f, 1.0f, 8.0f);
  zev::SampledCurve s;
  zev::SampledCurve::Build(s, curve);
  EXPECT_FLOAT_EQ(s.Lookup(2.0f), 8.0f);   // range end: the last sample
  EXPECT_FLOAT_EQ(s.Lookup(5.0f), 8.0f);   // beyond holds it
  EXPECT_FLOAT_EQ(s.Lookup(-1.0f), 1.0f);  // before the start: the first
  EXPECT_FLOAT_EQ(s.Lookup(1.0f), 4.5f);   // between samples: linear
  curve->mu32_Flags |= ColorCurve::kLoop;
  // The samples are taken when the curve is built, so the new flag needs a second build to show.
  zev::SampledCurve::Build(s, curve);
  EXPECT_FLOAT_EQ(s.Lookup(2.0f), 1.0f);  // looping: the end is the start
  ColorCurve::Release(&curve);
}

TEST(ParticleModel, ShapesWithoutABirthPointAreRefused) {
  struct Case {
    uint32_t kind, mode, geomType;
    bool ok;
  };
  const Case cases[] = {{2, 0, 0, false}, {2, 1, 0, true}, {2, 3, 0, true}, {2, 4, 0, false},
                        {6, 0, 0, true},  {6, 0, 1, true}, {6, 0, 2, false}, {7, 0, 0, false}};
  for (const Case& c : cases) {
    ParticleModelBuilder b;
    b.Types(1);
    b.model.Settings().mu32_ShapeKind = c.kind;
    b.model.Settings().mu32_ShapeMode = c.mode;
    b.model.Settings().mu32_GenGeomType = c.geomType;
    ParticleGenerator g(nullptr);
    EXPECT_EQ(g.SetModel(&b.model), c.ok) << c.kind << "/" << c.mode << "/" << c.geomType;
    // A refused model must not stay attached: the generator is left without one.
    EXPECT_EQ(g.model, c.ok ? &b.model : nullptr);
  }
}

}  // namespace
