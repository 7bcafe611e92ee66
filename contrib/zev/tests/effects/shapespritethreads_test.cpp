// The shape-sprite spawn draws from the engine's one random source while
// particle generators step on worker threads and draw from it too.
#include <gtest/gtest.h>

#include <thread>

#include "effects/particlegenerator.h"
#include "shapespritesupport.h"

namespace {

class ShapeSpriteThreads : public shapespritetest::ShapeSpriteSpawn {};

TEST_F(ShapeSpriteThreads, SpawnsBesideParticleWorkers) {
  testsupport::ParticleModelBuilder b;
  b.Types(1).Life(0, 0.1f, 0.3f).Continuous(300.0f).Speed(1.0f, 2.0f);
  b.model.Settings().mu32_DirectionMode = 6;
  zev::ParticleGenerator first(nullptr), second(nullptr);
  ASSERT_TRUE(first.SetModel(&b.model));
  ASSERT_TRUE(second.SetModel(&b.model));
  auto step = [](zev::ParticleGenerator* g) {
    const mth::Matrix44 owner = mth::Matrix44::Identity();
    for (int i = 0; i < 200; ++i) {
      g->Emit({}, {}, 1.0f / 60.0f);
      g->UpdateParticles(owner, {}, 1.0f / 60.0f);
    }
  };
  // Weight 2 x density 45 x 0.05: four sprites a frame and a fifth in about
  // half the frames.
  g->GetLayer(0)->currentDensity = 45.0f;
  std::thread workerA(step, &first), workerB(step, &second);
  const uint64_t spawned = Run(200, 0.05f, above);
  workerA.join();
  workerB.join();
  EXPECT_GE(spawned, 200u * 4u);
  EXPECT_LE(spawned, 200u * 5u);
  EXPECT_GT(first.emittedCount, first.capacity) << "the workers stepped all along";
  EXPECT_GT(second.emittedCount, second.capacity);
  uint64_t packed = 0;
  for (uint32_t i = 0; i < packs.GetGroupCount(); ++i) packed += packs.GetGroup(i)->count;
  EXPECT_GT(packed, 0u) << "the sprites reached the packs";
}

}  // namespace
