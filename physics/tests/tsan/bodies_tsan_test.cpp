// Bodies, shapes and the shared default material made and destroyed on
// several threads at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/dynamicrigidbody.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"
#include "runtime/transformpool.h"

namespace {

using namespace motion;

// Four threads each run 300 rounds of taking the default material, building a body with a sphere
// and a box, deleting it and releasing the material. Workers report through one atomic counter.
// The main thread joins them, then expects no default material and no live pool entries before it
// shuts the runtime down.
TEST(BodiesAcrossThreads, PoolsAndTheDefaultMaterialStayConsistent) {
  MotionSetWorkerProcessors(0, nullptr);
  MotionInit();
  ASSERT_NE(g_objectRegistry, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < kRounds; ++i) {
        PhysicsMaterial* held = PhysicsMaterial::AcquireDefault();
        DynamicRigidBody* body = DynamicRigidBody::Create();
        if (held == nullptr || body == nullptr) {
          failures.fetch_add(1);
          continue;
        }
        PhysTransform offset = PhysTransform::Identity();
        // The x offset is t + 1, so thread 2 uses 3 and no thread passes the identity here.
        offset.row[3] = PhysVector4::Make(static_cast<float>(t + 1), 0, 0, 0);
        body->AddPart(new SphereShape(0.5f), offset);  // a private transform record
        body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
        // Part 1 is the box, added second. Its material must be the pointer this thread has held
        // since the round began.
        if (body->Part(1).shape->m_material != held) failures.fetch_add(1);
        delete body;
        held->Release();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr) << "the last release destroyed it";
  // These counts mean something only after the joins, when no worker can still be allocating.
  for (PhysicsPoolId id : {kPoolDynamicRigidBody, kPoolCollidableProxy, kPoolSphereShape, kPoolBoxShape}) {
    EXPECT_EQ(g_pools[id]->LiveCount(), 0) << id;
  }
  EXPECT_EQ(TransformPool()->LiveCount(), 0);
  MotionShutdown();
}

}  // namespace
