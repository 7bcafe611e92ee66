#pragma once
// Helpers of the collision-world tests: a world built through the entry
// points, static and dynamic boxes placed in one physics world, and the
// host's step report captured per test.
#include <gtest/gtest.h>

#include <vector>

#include "body_fixture.h"
#include "library_fixture.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/motionglobals.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "simulation/collisionworld.h"
#include "simulation/islandmanager.h"
#include "simulation/narrowphase.h"

namespace physics_test {

// A unit box of mass 1 at (x, y, z), added to the physics world.
inline motion::DynamicRigidBody* MakeBox(float x, float y, float z, motion::PhysicsWorld* into) {
  motion::DynamicRigidBody* body = motion::DynamicRigidBody::Create();
  EXPECT_NE(body, nullptr);
  body->AddPart(new motion::BoxShape(0.5f, 0.5f, 0.5f), motion::PhysTransform::Identity());
  body->SetMass(1.0f);
  body->SetTransform(Translation(x, y, z));
  body->UpdateBoundingBox();
  into->AddBody(body);
  return body;
}

// What the host's step report said, step by step.
struct StepReports {
  std::vector<std::vector<motion::Collidable*>> asleep;
  std::vector<std::vector<motion::Collidable*>> woken;
  static StepReports*& Current() {
    static StepReports* current = nullptr;
    return current;
  }
  static int Record(motion::CollisionWorld*, motion::Collidable* const* a, uint32_t na, motion::Collidable* const* w,
                    uint32_t nw) {
    if (Current() != nullptr) {
      Current()->asleep.emplace_back(a, a + na);
      Current()->woken.emplace_back(w, w + nw);
    }
    return 0;
  }
};

// A collision world with one physics world; bodies are made in it. The
// world starts without gravity unless a test sets it.
class WorldTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    StepReports::Current() = &reports;
    motion::g_hostCallbacks->stepReport = &StepReports::Record;
    MotionCollisionWorldCreate(&world, "test");
    ASSERT_NE(world, nullptr);
    objects = new motion::PhysicsWorld();
    ASSERT_NE(objects, nullptr);
  }
  void TearDown() override {
    if (world != nullptr) MotionCollisionWorldRelease(&world);  // deletes the physics worlds it holds
    if (objects != nullptr && !attached) delete objects;
    if (motion::g_hostCallbacks != nullptr) motion::g_hostCallbacks->stepReport = nullptr;
    StepReports::Current() = nullptr;
    LibraryTest::TearDown();
  }

  void Attach(bool asleep = false) {
    MotionCollisionWorldAddPhysicsWorld(world, objects, asleep ? 1 : 0);
    attached = true;
  }
  void SetGravity(float z) {
    const float g[3] = {0.0f, 0.0f, z};
    MotionCollisionWorldSetGravity(world, g);
  }

  motion::DynamicRigidBody* Box(float x, float y, float z) { return MakeBox(x, y, z, objects); }
  motion::RigidBody* Ground(float halfX = 5.0f, float halfZ = 0.5f) {
    motion::RigidBody* body = motion::RigidBody::Create();
    EXPECT_NE(body, nullptr);
    body->AddPart(new motion::BoxShape(halfX, halfX, halfZ), motion::PhysTransform::Identity());
    body->SetTransform(Translation(0, 0, -halfZ));
    body->UpdateBoundingBox();
    objects->AddBody(body);
    return body;
  }
  void Step(float dt = 1.0f / 60.0f, int n = 1) {
    for (int i = 0; i < n; ++i) MotionCollisionWorldStep(world, dt);
  }
  motion::ContactPair* PairOf(const motion::Collidable* a, const motion::Collidable* b) const {
    const motion::NarrowPhase* narrow = world->GetNarrowPhase();
    motion::ContactPair* pair = narrow->FindPair(motion::PairKey(a->Proxy()->serial, b->Proxy()->serial));
    return pair != nullptr ? pair : narrow->FindPair(motion::PairKey(b->Proxy()->serial, a->Proxy()->serial));
  }

  motion::CollisionWorld* world = nullptr;
  motion::PhysicsWorld* objects = nullptr;
  bool attached = false;
  StepReports reports;
};

}  // namespace physics_test
