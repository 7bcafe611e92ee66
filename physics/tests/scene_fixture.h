#pragma once
// Helpers of the scene load tests: what a refused load must leave behind,
// and a scene loaded in many damaged variants on a fresh library each.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "runtime/motion.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicspool.h"

namespace physics_test {

// Nothing a refused load created is left in the library.
inline void ExpectNothingLeft(const std::string& name) {
  EXPECT_EQ(motion::g_root->Materials().Count(), 0u) << name;
  EXPECT_EQ(motion::g_root->PhysicsWorlds().Count(), 0u) << name;
  EXPECT_EQ(motion::g_root->CollisionWorlds().Count(), 0u) << name;
  for (uint32_t pool = 0; pool < motion::kPoolCount; ++pool)
    EXPECT_EQ(motion::g_pools[pool]->LiveCount(), 0) << name << " pool " << pool;
}

// Loads variants of a valid scene damaged in seeded ways (DamagedBlob), each
// on a fresh library: a load either succeeds (onLoaded then looks at or
// steps what it made) or fails with the reader's error and nothing left,
// and shutdown gives every block back. Returns how many loaded.
template <size_t N, typename OnLoaded>
int LoadDamagedScenes(const std::vector<uint8_t>& valid, const uint32_t (&words)[N], int variants, const char* flags,
                      OnLoaded onLoaded) {
  std::mt19937 random(20261214);
  int loaded = 0;
  for (int v = 0; v < variants && !::testing::Test::HasFailure(); ++v) {
    const std::vector<uint8_t> blob = DamagedBlob(valid, v, random, words);
    SCOPED_TRACE("variant " + std::to_string(v));
    RecordingAllocator host;
    MotionSetWorkerProcessors(0, nullptr);
    MotionSetAllocator(&host);
    MotionInit();
    {
      motion::MotionDataReader reader(blob.data(), static_cast<uint32_t>(blob.size()));
      if (motion::g_root->LoadScene(reader, 0, 0, 0, 0, flags)) {
        ++loaded;
        reader.Close();
        // Checked with EXPECT only: the library must still be stopped below.
        onLoaded();
      } else {
        EXPECT_TRUE(reader.HasError());
        reader.Close();
        ExpectNothingLeft("damaged scene");
      }
    }
    MotionShutdown();
    EXPECT_EQ(host.LiveBlocks(), 0u);
  }
  return loaded;
}

}  // namespace physics_test
