// Loading a collision world from physics data: the registry's chunks, the
// island manager's, the narrow phase's, and damaged input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/island.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/worldsettings.h"
#include "simulation/broadphase.h"
#include "simulation/worldregistry.h"
#include "testsupport/physics/motionblobwriter.h"
#include "world_fixture.h"

using namespace motion;
using testsupport::MotionBlobWriter;

namespace {

struct BlobOptions {
  uint32_t refBytes = 8;       // bytes written per object reference of chunk 0x0802
  uint32_t settingsBytes = 51;
  uint32_t setCount = 1;
  bool settings = true;
};

// The pre-registered objects are at indices 0 (physics world), 1 (body)
// and 2 (island); the world registers itself after them.
std::vector<uint8_t> WorldBlob(const BlobOptions& o) {
  MotionBlobWriter w;
  w.Begin(WorldRegistry::kChunkCounts).U32(1).U32(0).U32(0).U32(0).U32(0).End();
  w.Begin(WorldRegistry::kChunkObjects);
  if (o.refBytes == 8) {
    w.Ref(kTypePhysicsWorld, 0);
  } else {
    w.U32(0);
  }
  w.End();
  w.Empty(WorldRegistry::kChunkJoints);
  w.Begin(WorldRegistry::kChunkSetCount).U32(o.setCount).End();
  w.Begin(WorldRegistry::kChunkSetSizes);
  for (uint32_t k = 0; k < o.setCount; ++k) w.U32(k == 0 ? 1 : 0);
  w.End();
  w.Begin(WorldRegistry::kChunkFirstSet).Ref(kTypeBody, 1).End();
  if (o.settings) {
    w.Begin(kChunkWorldSettings).F32(0).F32(0).F32(-9.5f);
    for (uint32_t i = 12; i < o.settingsBytes; ++i) w.U8(i == 51 ? 0x6F : (i >= 52 ? 0x3A : 1));
    w.End();
  }
  w.Begin(IslandManager::kChunkCounts).U32(0).U32(0).End();
  w.Empty(IslandManager::kChunkActive);
  w.Empty(IslandManager::kChunkSleeping);
  w.Begin(IslandManager::kChunkStatic).Ref(kTypeIsland, 2).End();
  w.Begin(kChunkNarrowPhase).U32(0).End();
  return {w.Data(), w.Data() + w.Size()};
}

class WorldLoadTest : public physics_test::LibraryTest {
 protected:
  // Loads the blob into a fresh world with the three objects registered
  // first; returns whether the reader stayed free of errors.
  bool Load(const std::vector<uint8_t>& blob) {
    objects = new PhysicsWorld();
    body = physics_test::MakeBox(0, 0, 0, objects);
    island = new Island(0);
    MotionCollisionWorldCreate(&world, "loaded");
    MotionDataReader reader(blob.data(), static_cast<uint32_t>(blob.size()));
    reader.RegisterObject(objects, kTypePhysicsWorld);
    reader.RegisterObject(static_cast<Collidable*>(body), kTypeBody);
    reader.RegisterObject(island, kTypeIsland);
    world->Load(reader);
    const bool resolved = reader.ResolveFixUps();
    const bool ok = resolved && !reader.HasError();
    reader.Close();
    world->ResolveAfterLoad(false);
    return ok;
  }
  void TearDown() override {
    if (world == nullptr) {
      physics_test::LibraryTest::TearDown();
      return;
    }
    const bool ownsObjects = world->GetRegistry()->GetObjectCount() != 0;
    const bool ownsIsland = world->GetIslandManager()->StaticIsland() == island;
    MotionCollisionWorldRelease(&world);
    if (!ownsObjects) delete objects;
    if (!ownsIsland) delete island;
    objects = nullptr;
    island = nullptr;
    physics_test::LibraryTest::TearDown();
  }

  CollisionWorld* world = nullptr;
  PhysicsWorld* objects = nullptr;
  DynamicRigidBody* body = nullptr;
  Island* island = nullptr;
};

}  // namespace

TEST_F(WorldLoadTest, RegistryIslandsAndPairTreeLoad) {
  ASSERT_TRUE(Load(WorldBlob({})));
  const WorldRegistry* registry = world->GetRegistry();
  ASSERT_EQ(registry->GetObjectCount(), 1u);
  EXPECT_EQ(registry->GetObject(0), objects);
  EXPECT_EQ(objects->m_worldIndex, 0);
  EXPECT_EQ(objects->m_settings, &registry->Settings());
  EXPECT_EQ(registry->GetBodySet(0).Count(), 1u);
  EXPECT_NE(registry->GetBodySet(0).Find(reinterpret_cast<uintptr_t>(body)), -1);
  EXPECT_EQ(registry->Settings().gravity[2], -9.5f);
  EXPECT_EQ(world->GetIslandManager()->StaticIsland(), island);
  MotionCollisionWorldStep(world, 1.0f / 60.0f);
  EXPECT_TRUE(world->GetBroadPhase()->ContainsProxy(body->Proxy())) << "the broad phase is rebuilt";
  EXPECT_EQ(world->GetNarrowPhase()->Pairs().Count(), 0u);
  // The physics world's stored reference resolves to the world.
  EXPECT_EQ(objects->m_collisionWorld, static_cast<CollisionWorldInterface*>(world));
}

TEST_F(WorldLoadTest, SettingsOf55BytesReadTheTolerance) {
  ASSERT_TRUE(Load(WorldBlob({.settingsBytes = 55})));
  EXPECT_EQ(world->Settings().gravity[2], -9.5f);
  EXPECT_NE(world->Settings().toleranceA, 0.001f) << "read from the chunk";
}

// Faults of the stored form that the reader refuses: references are 8 bytes
// each, so n references need 8 n bytes; only two body sets exist; the
// settings chunk is required.
TEST_F(WorldLoadTest, ShortReferenceListsAndTooManyBodySetsAreRefused) {
  struct Case {
    const char* what;
    BlobOptions options;
  };
  const Case cases[] = {
      {"4 bytes per object reference", {.refBytes = 4}},
      {"three body sets", {.setCount = 3}},
      {"no settings", {.settings = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Load(WorldBlob(c.options)));
    TearDown();
    SetUp();
  }
}

TEST_F(WorldLoadTest, DamagedWorldDataNeverReadsOutOfBoundsOrLeaks) {
  const std::vector<uint8_t> good = WorldBlob({});
  std::mt19937 random(20261214);
  const uint32_t words[] = {0, 1, 2, 3, 0xFFFFFFFFu, 0x7FFFFFFF, 0xFFFFEEEEu, 0x10000, 0x73CB9FBA, 0x73CB9FB5};
  int loaded = 0;
  for (int v = 0; v < 150; ++v) {
    std::vector<uint8_t> blob = good;
    if (random() % 4 == 0) {
      blob.resize(random() % blob.size());
    } else {
      const size_t at = (random() % (blob.size() / 4)) * 4;
      const uint32_t word = words[random() % std::size(words)];
      for (int b = 0; b < 4; ++b) blob[at + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    SCOPED_TRACE("variant " + std::to_string(v));
    if (Load(blob)) ++loaded;
    // Whatever was read, the world steps and goes without a fault.
    MotionCollisionWorldStep(world, 1.0f / 60.0f);
    TearDown();
    SetUp();
  }
  EXPECT_GT(loaded, 0);
  EXPECT_LT(loaded, 150);
}
