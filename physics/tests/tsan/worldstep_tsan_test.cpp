// The collision world's step on four participants (also run under
// ThreadSanitizer): the narrow phase's and the island manager's workers
// claim pairs and batches through their counters, and wake requests from
// another thread take the world's lock while the world is idle.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motion.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/worldsettings.h"
#include "simulation/collisionworld.h"
#include "simulation/islandmanager.h"
#include "simulation/narrowphase.h"

namespace {

using namespace motion;

TEST(WorldStepAcrossThreads, EveryPairAndIslandIsFoundOnFourParticipants) {
  MotionSetWorkerProcessors(3, nullptr);
  MotionInit();
  CollisionWorld* world = nullptr;
  MotionCollisionWorldCreate(&world, "threads");
  WorldSettings settings = world->Settings();
  settings.gravity[2] = 0.0f;
  world->SetSettings(settings);
  auto* objects = new PhysicsWorld();
  DynamicRigidBody* first = nullptr;
  // Ten separate rows of ten touching boxes: ten islands, 90 pairs.
  for (int i = 0; i < 100; ++i) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    PhysTransform t = PhysTransform::Identity();
    t.row[3] = PhysVector4::Make(0.95f * static_cast<float>(i % 10), 3.0f * static_cast<float>(i / 10), 0, 0);
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    if (first == nullptr) first = body;
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  for (int i = 0; i < 3; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  EXPECT_EQ(world->GetNarrowPhase()->Pairs().Count(), 90u);
  EXPECT_GT(world->GetNarrowPhase()->LastThreadCount(), 1u);
  EXPECT_EQ(world->GetIslandManager()->ActiveCount(), 10u);
  std::thread waker([&] { world->WakeBody(first); });
  waker.join();
  MotionCollisionWorldStep(world, 1.0f / 60.0f);
  EXPECT_EQ(world->GetNarrowPhase()->Pairs().Count(), 90u);
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
}

}  // namespace
