// Two characters' dynamics steps in the fixed-step pass while the loading
// thread changes the spatial registry they gather contacts from: entries
// taken over the characters' paths, given bounds and given back (destroyed
// or recycled), which rewrites the characters' partner lists. The steps
// read those lists only under the registry's mutex; without it this run
// reports a race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "../dynfixture.h"
#include "enginephysics/registryentry.h"

namespace physics_int_test {
namespace {

using physics::Modifier_DYN;

class DynThreadsTest : public DynWorldTest {
 protected:
  void SetUp() override {
    DynWorldTest::SetUp();
    second.SetKeepOldMatrix(true);
    dyn2 = static_cast<Modifier_DYN*>(Modifier_DYN().Create(&second, nullptr));
    ASSERT_NE(dyn2, nullptr);
    dyn2->AddShape(physics::ZDMShape::kSphere, false);
    dyn2->GetShape(0)->Radius() = 0.5f;
    dyn2->RefreshBounds();
  }
  void TearDown() override {
    if (dyn2) dyn2->Unregister(true);
    DynWorldTest::TearDown();
  }
  static void PlaceAt(Gao& g, const mth::Vector3& p) {
    Transform t = g.GetGlobalMatrix();
    t.m_Translation = p;
    g.SetGlobalMatrix(t, true, true);
    g.SetOldMatrix(g.GetGlobalMatrix());
  }
  // One frame of one character: in the second half of the frames it walks
  // along x.
  static void Frame(Gao& g, Modifier_DYN* d, float vx, bool walk) {
    if (walk) d->m_Speed.x = vx;
    g.SetOldMatrix(g.GetGlobalMatrix());
    d->Apply(kFrameStep);
  }

  Gao second;
  Modifier_DYN* dyn2 = nullptr;
};

TEST_F(DynThreadsTest, TwoCharactersStepWhileTheRegistryChanges) {
  Mesh floor;
  AddFloor(floor, 20.0f);
  AddColmap(floor);
  PlaceAt(hero, {-3, 0, 1.5f});
  PlaceAt(second, {3, 0, 1.5f});
  SpatialRegistry* registry = Registry();
  ASSERT_NE(registry, nullptr);

  constexpr int kFrames = 120;
  std::atomic<bool> go{false};
  std::atomic<bool> stepping{true};
  std::atomic<uint32_t> changes{0};
  // Entries with no modifier over both characters' paths: they become
  // partners of both characters and are skipped by the sweep.
  std::vector<Gao> strangers(4);
  std::thread loader([&] {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
    while (stepping.load(std::memory_order_acquire)) {
      std::vector<SpatialRegistryEntry*> taken;
      for (Gao& g : strangers) {
        SpatialRegistryEntry* e = physics::TakeOwnerEntry(&g, nullptr);
        if (!e) continue;
        physics::SetOwnerEntryBounds(e, {-6, -2, -1}, {6, 2, 3});
        taken.push_back(e);
      }
      std::this_thread::yield();
      const bool destroy = (changes.load(std::memory_order_relaxed) & 1) != 0;
      for (SpatialRegistryEntry*& e : taken) physics::DropOwnerEntry(e, destroy);
      changes.fetch_add(1, std::memory_order_release);
    }
  });
  std::thread pass([&] {
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
    for (int i = 0; i < kFrames; ++i) {
      // Keeps the loader's changes spread over the whole run, however the
      // threads are scheduled.
      while (changes.load(std::memory_order_acquire) < static_cast<uint32_t>(i / 4)) std::this_thread::yield();
      Frame(hero, dyn, 1.0f, i >= kFrames / 2);
      Frame(second, dyn2, -1.0f, i >= kFrames / 2);
    }
    stepping.store(false, std::memory_order_release);
  });
  go.store(true, std::memory_order_release);
  pass.join();
  loader.join();

  EXPECT_GE(changes.load(), static_cast<uint32_t>(kFrames / 4 - 1));
  // Neither character lost its floor to the changes: both stand on it and
  // walked their half of the frames (speed 1 for 60 frames of 1/60 s).
  for (auto [g, d, startX, sign] : {std::tuple{&hero, dyn, -3.0f, 1.0f}, std::tuple{&second, dyn2, 3.0f, -1.0f}}) {
    const mth::Vector3 at = g->GetGlobalMatrix().m_Translation;
    EXPECT_NEAR(at.z, 0.5f, 0.01f);
    EXPECT_GE(at.z, 0.5f);
    EXPECT_TRUE(d->mu32_DynFlags & Modifier_DYN::kOnGround);
    EXPECT_NEAR(sign * (at.x - startX), 1.0f, 0.1f);
  }
}

}  // namespace
}  // namespace physics_int_test
