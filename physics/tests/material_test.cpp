// Physics materials: the default material, data, combination.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "body_fixture.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using testsupport::MotionBlobWriter;

using MaterialTest = LibraryTest;

// Global because the installed callback is a lambda without captures.
std::vector<int32_t> g_materialEvents;

// Follows the default material from its first request to its destruction and rebuild, then
// contrasts it with an ordinary material, whose end is reported to the host.
TEST_F(MaterialTest, DefaultMaterialLivesInItsBlockWhileReferenced) {
  g_materialEvents.clear();
  g_hostCallbacks->materialEvent = [](MotionObject*, int32_t event, uintptr_t) { g_materialEvents.push_back(event); };
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr) << "built the first time it is asked for";
  PhysicsMaterial* d = PhysicsMaterial::GetDefault();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(PhysicsMaterial::GetDefault(), d);
  EXPECT_TRUE(d->IsDefault());
  EXPECT_EQ(d->ReferenceCount(), 0) << "GetDefault adds no reference";
  EXPECT_EQ(d->m_friction, 0.25f);
  EXPECT_EQ(d->m_materialId, -1);
  EXPECT_EQ(d->m_restitution, 0.0f);
  EXPECT_EQ(d->m_filter, CollisionFilter::AllSet());
  EXPECT_EQ(g_root->Materials().Count(), 1u);

  // Shapes hold references on it; the last release destroys it in place.
  auto* a = new SphereShape(1);
  // Each shape adds a reference when built and drops it when deleted, so the count goes 2, 1, 0
  // and the second delete ends the material.
  auto* b = new SphereShape(1);
  EXPECT_EQ(a->m_material, d);
  EXPECT_EQ(d->ReferenceCount(), 2);
  delete a;
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), d);
  delete b;
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr);
  EXPECT_EQ(g_root->Materials().Count(), 0u);
  EXPECT_TRUE(g_materialEvents.empty()) << "the default material's end is not reported";

  // Unlike GetDefault, this returns the material with a reference already added, so the caller
  // owes one Release. The old pointer d is used only as an address here.
  PhysicsMaterial* again = PhysicsMaterial::AcquireDefault();
  EXPECT_EQ(again, d) << "rebuilt in the same block";
  EXPECT_EQ(again->ReferenceCount(), 1);
  EXPECT_EQ(again->Release(), 0);
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr);

  auto* own = new PhysicsMaterial("brick", 0.6f, 7, 0.2f);
  own->m_hostUserData = 5;
  // A new material starts at zero references, so this pair takes it to 1 and back to 0, which
  // destroys it.
  own->AddRef();
  EXPECT_EQ(own->Release(), 0);
  EXPECT_EQ(g_materialEvents, (std::vector<int32_t>{kHostEventDestroyed}));
}

TEST_F(MaterialTest, ShutdownForcesOutAStillReferencedDefault) {
  PhysicsMaterial* d = PhysicsMaterial::AcquireDefault();
  d->AddRef();
  MotionShutdown();
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr);
  // The shutdown also forgot the worker configuration, so it has to be set again before the
  // restart.
  MotionSetWorkerProcessors(0, nullptr);
  MotionInit();  // for the fixture's own shutdown
}

TEST_F(MaterialTest, ReadTakesTheFilterMembersTheChunkHolds) {
  struct Case {
    const char* name;
    size_t payload;
    CollisionFilter filter;
    bool error;
  };
  // The id, friction and restitution take 12 bytes; the filter's members follow with 8, 8, 4 and
  // 4, making 36. A member the chunk does not reach keeps all its bits set, so 20 bytes fill only
  // the first one.
  const Case cases[] = {
      {"12 bytes: every filter bit set", 12, CollisionFilter::AllSet(), false},
      {"20 bytes: only the collision flags", 20, {0x1111, ~0ull, ~0u, ~0u}, false},
      {"36 bytes: all four", 36, {0x1111, 0x2222, 0x33, 0x44}, false},
      {"11 bytes: too short", 11, CollisionFilter::AllSet(), true},
  };
  for (const Case& c : cases) {
    MotionBlobWriter full;
    full.U32(static_cast<uint32_t>(-5)).F32(0.8f).F32(0.3f).U64(0x1111).U64(0x2222).U32(0x33).U32(0x44);
    std::vector<uint8_t> payload = full.Bytes();
    payload.resize(c.payload);
    MotionBlobWriter w;
    // Supplies the host user data. It comes before the material chunk, so the 9 is read even when
    // that chunk is too short.
    w.Begin(0x0301).U64(9).End();
    w.Begin(PhysicsMaterial::kChunkMaterial).Bytes(payload.data(), payload.size()).End();
    auto* m = new PhysicsMaterial(nullptr, 0.25f, -1, 0.0f);
    MotionDataReader reader(w.Data(), w.Size());
    m->Read(reader);
    EXPECT_EQ(reader.HasError(), c.error) << c.name;
    EXPECT_EQ(m->m_filter, c.filter) << c.name;
    EXPECT_EQ(m->m_hostUserData, 9u) << c.name;
    if (!c.error) {
      EXPECT_EQ(m->m_materialId, -5) << c.name;
      EXPECT_EQ(m->m_friction, 0.8f) << c.name;
      EXPECT_EQ(m->m_restitution, 0.3f) << c.name;
    } else {
      EXPECT_EQ(m->m_friction, 0.25f) << "a failed read keeps the constructor's values";
    }
    reader.Close();
    // No reference was ever added, so there is none for Release to drop.
    m->ForceRelease();
  }
}

TEST(MaterialCombineTest, FrictionIsTheGeometricMeanAndRestitutionTheLarger) {
  // The square root of 0.25 times 1 is 0.5. A factor of 0 makes the product 0, so a frictionless
  // material stays so against any other.
  EXPECT_EQ(PhysicsMaterial::CombineFriction(0.25f, 1.0f), 0.5f);
  EXPECT_EQ(PhysicsMaterial::CombineFriction(0.0f, 0.9f), 0.0f);
  EXPECT_EQ(PhysicsMaterial::CombineFriction(0.3f, 0.7f), std::sqrt(0.3f * 0.7f));
  EXPECT_EQ(PhysicsMaterial::CombineRestitution(0.2f, 0.6f), 0.6f);
  EXPECT_EQ(PhysicsMaterial::CombineRestitution(0.6f, 0.2f), 0.6f);
}

}  // namespace
