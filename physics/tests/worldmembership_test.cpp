// Physics worlds, joints and body events entering and leaving a collision
// world.
#include <gtest/gtest.h>

#include "runtime/island.h"
#include "runtime/hostcallbacks.h"
#include "runtime/jointkinds.h"
#include "runtime/motiondynamicbody.h"
#include "simulation/broadphase.h"
#include "simulation/worldregistry.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::WorldTest;

namespace {

// Joints the tests make; the host's joint event counts their destruction.
int g_jointsMade = 0;
// Both counters run on from test to test and are never reset, so only the difference between two
// readings means something.
int g_jointsDestroyed = 0;

// Installed as the host's joint event by the fixture below. It counts destruction alone; a joint
// event of another kind leaves the counter as it is.
void CountDestroyed(Joint*, int32_t event, uintptr_t) {
  if (event == kHostEventDestroyed) ++g_jointsDestroyed;
}

// Raises the made count and returns a joint that is in no world yet. The caller passes it to
// AddJoint, and deletes it itself unless the world has done so first.
Joint* NewJoint(Collidable* a, Collidable* b, uint32_t kind = kJointPointToPoint) {
  ++g_jointsMade;
  if (kind == kJointCallback) return new CallbackJoint(nullptr, a, b, nullptr, 0);
  return new PointToPointJoint(nullptr, a, b, PointToPointParams{});
}

// Compare this with an earlier reading: joints destroyed while the hook is not installed stay
// counted as live.
int LiveJoints() { return g_jointsMade - g_jointsDestroyed; }

}  // namespace

class WorldMembershipTest : public WorldTest {
 protected:
  // The base set-up runs first because g_hostCallbacks is written through here and the base relies
  // on the same order for its step report.
  void SetUp() override {
    WorldTest::SetUp();
    g_hostCallbacks->jointEvent = &CountDestroyed;
  }
  // The hook is cleared before the base releases the world, so joints destroyed in that release
  // are not counted.
  void TearDown() override {
    if (g_hostCallbacks != nullptr) g_hostCallbacks->jointEvent = nullptr;
    WorldTest::TearDown();
  }
};

// Attach(true) puts the bodies in asleep, each in an island of its own, so the joint has two
// sleeping islands to merge and wake.
TEST_F(WorldMembershipTest, BodiesAddedAsleepWakeWhenAJointJoinsThem) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(5, 0, 0);
  Attach(true);
  IslandManager* islands = world->GetIslandManager();
  EXPECT_EQ(islands->SleepingCount(), 2u);
  EXPECT_NE(a->m_island, b->m_island);
  EXPECT_TRUE(a->IsAsleep());
  Step();
  EXPECT_TRUE(reports.woken.back().empty()) << "bodies added asleep are not reported";

  auto* joint = NewJoint(a, b, kJointCallback);
  world->AddJoint(joint);
  EXPECT_EQ(a->m_island, b->m_island);
  EXPECT_EQ(joint->m_island, a->m_island);
  EXPECT_EQ(world->GetRegistry()->GetWorldKind4JointCount(), 1u);
  // AddJoint wakes the bodies at once, but the host hears of it only in the report of the next
  // step, which must list both.
  EXPECT_FALSE(a->IsAsleep());
  Step();
  EXPECT_EQ(reports.woken.back().size(), 2u);
  EXPECT_EQ(MotionCollisionWorldGetJointCount(world), 1u);
  Joint* listed = nullptr;
  EXPECT_EQ(*MotionCollisionWorldGetJoint(world, 0, &listed), joint);
  // Index 1 is one past the only joint, and the pointer read through the result must then be null.
  EXPECT_EQ(*MotionCollisionWorldGetJoint(world, 1, &listed), nullptr);
  world->RemoveJoint(joint);
  EXPECT_EQ(joint->m_island, nullptr);
  EXPECT_NE(a->m_island, b->m_island) << "the island splits without its only link";
  delete joint;
}

// The joint is counted by the registry yet has no island, neither right after AddJoint nor after a
// step has run.
TEST_F(WorldMembershipTest, KinematicToStaticJointNeverEntersAnIsland) {
  DynamicRigidBody* mover = Box(0, 0, 3);
  mover->SetKinematic(true);
  RigidBody* ground = Ground();
  Attach();
  auto* joint = NewJoint(mover, ground);
  world->AddJoint(joint);
  EXPECT_EQ(world->GetRegistry()->JointCount(), 1u);
  EXPECT_EQ(joint->m_island, nullptr);
  Step();
  EXPECT_EQ(joint->m_island, nullptr);
  world->RemoveJoint(joint);
  delete joint;
}

// Two physics worlds share one collision world. The joint b-c lies inside the second, a-b crosses
// between them, and only the crossing one may go when the second is removed.
TEST_F(WorldMembershipTest, RemovingAnObjectDeletesOnlyItsJointsToOtherObjects) {
  SetGravity(0.0f);
  auto* other = new PhysicsWorld();
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = physics_test::MakeBox(5, 0, 0, other);
  DynamicRigidBody* c = physics_test::MakeBox(9, 0, 0, other);
  auto* inside = NewJoint(b, c);
  other->AddJoint(inside);
  Attach();
  MotionCollisionWorldAddPhysicsWorld(world, other, 0);
  EXPECT_EQ(b->m_island, c->m_island) << "the object's own joint joins its bodies";
  // This reading already includes the joint b-c, so the crossing joint makes it one higher and the
  // removal must bring it back to the same value.
  const int before = LiveJoints();
  // No pointer is kept, since the removal below deletes this joint and a second delete here would
  // free it twice.
  world->AddJoint(NewJoint(a, b));
  EXPECT_EQ(a->m_island, b->m_island);
  EXPECT_EQ(LiveJoints(), before + 1);

  EXPECT_EQ(MotionPhysicsWorldRemove(other), 1);
  EXPECT_EQ(LiveJoints(), before) << "the joint across objects is deleted";
  EXPECT_EQ(world->GetRegistry()->JointCount(), 0u);
  EXPECT_EQ(other->m_collisionWorld, nullptr);
  EXPECT_EQ(MotionCollisionWorldGetPhysicsWorldCount(world), 1u);
  EXPECT_EQ(b->m_island, nullptr);
  EXPECT_EQ(inside->m_island, nullptr);
  EXPECT_EQ(c->GetRingHead(kRingJoints), inside) << "the object's own joint survives";
  EXPECT_EQ(MotionPhysicsWorldRemove(other), 0) << "in no world any more";
  // Once removed, the physics world is no longer held by the collision world, so the test deletes
  // it.
  delete other;
}

TEST_F(WorldMembershipTest, DisabledBodiesStayOutUntilEnabled) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  // With half extents of 0.5 the boxes overlap by 0.1, so a missing pair can only come from a
  // being disabled.
  DynamicRigidBody* b = Box(0.9f, 0, 0);
  a->SetEnabled(false);
  Attach();
  Step();
  EXPECT_EQ(a->m_island, nullptr);
  EXPECT_FALSE(world->GetBroadPhase()->ContainsProxy(a->Proxy()));
  EXPECT_EQ(PairOf(a, b), nullptr);
  a->SetEnabled(true);  // the body event reaches the world through its listener
  ASSERT_NE(a->m_island, nullptr);
  EXPECT_FALSE(a->m_island->IsSleeping());
  Step();
  EXPECT_TRUE(world->GetBroadPhase()->ContainsProxy(a->Proxy()));
  EXPECT_NE(PairOf(a, b), nullptr);
  EXPECT_EQ(a->m_island, b->m_island);
  a->SetEnabled(false);
  // No step runs between disabling and these checks: the island and the pairs must be given up
  // inside SetEnabled itself.
  EXPECT_EQ(a->m_island, nullptr);
  EXPECT_EQ(PairOf(a, b), nullptr) << "its pairs go with it";
  EXPECT_EQ(a->GetRingHead(kRingContactPairs), nullptr);
}

TEST_F(WorldMembershipTest, BodiesEnteringAndLeavingAnAttachedPhysicsWorld) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  Attach();
  DynamicRigidBody* b = Box(0.9f, 0, 0);  // added while attached
  ASSERT_NE(b->m_island, nullptr);
  Step();
  ASSERT_NE(PairOf(a, b), nullptr);
  // As with disabling, the island and the pair must be gone when RemoveBody returns, before
  // another step.
  objects->RemoveBody(b);
  EXPECT_EQ(b->m_island, nullptr);
  EXPECT_EQ(PairOf(a, b), nullptr);
  EXPECT_EQ(a->GetRingHead(kRingContactPairs), nullptr);
  // Steps once with b out of the world but not yet deleted; after RemoveBody the test owns b.
  Step();
  delete b;
}

// A deferred move outlives neither its body's membership nor the body.
TEST_F(WorldMembershipTest, DriversOfBodiesLeavingTheWorldAreDeleted) {
  SetGravity(0.0f);
  DynamicRigidBody* a = Box(0, 0, 0);
  DynamicRigidBody* b = Box(4, 0, 0);
  Attach();
  const float target[3] = {1, 0, 0};
  MotionBodyMoveTo(a, target);
  MotionBodyMoveTo(b, target);
  BodyDriverSet& drivers = world->GetRegistry()->GetDriverSet();
  EXPECT_EQ(drivers.Count(), 2u);
  // MotionBodyMoveTo only records a driver; the body stays dynamic until a step carries the move
  // out.
  EXPECT_FALSE(a->IsKinematic());
  objects->RemoveBody(a);
  EXPECT_EQ(drivers.DriverOf(a), nullptr);
  delete a;
  Step();  // runs b's move only
  // b started at x = 4 and its target is x = 1; row 3 of the transform holds the position.
  EXPECT_NEAR(b->Transform().row[3].X(), 1.0f, 1e-4f);
}

// A split keeps the island for the component of the island's first link
// (its contact pairs first, then its joints, in their order) and gives each
// other component a new island.
TEST_F(WorldMembershipTest, ASplitKeepsTheIslandForTheComponentOfItsFirstLink) {
  SetGravity(0.0f);
  DynamicRigidBody* bodies[6];
  // At 6 apart the unit boxes cannot touch, so the joints are the only links between the islands'
  // bodies.
  for (int i = 0; i < 6; ++i) bodies[i] = Box(6.0f * static_cast<float>(i), 0, 0);
  Attach();
  // A chain a-b-c-d-e-f of joints: one island of six bodies.
  Joint* joints[5];
  for (int i = 0; i < 5; ++i) {
    joints[i] = NewJoint(bodies[i], bodies[i + 1]);
    world->AddJoint(joints[i]);
  }
  Island* island = bodies[0]->m_island;
  for (DynamicRigidBody* body : bodies) ASSERT_EQ(body->m_island, island);
  ASSERT_EQ(island->JointCount(), 5u);
  // Cutting c-d leaves the island's other joints in its list, the last one
  // moved into the cut one's place; the first of them decides which side
  // keeps the island, and the sides' links come first on either side.
  Joint* listed[5];
  // The island's own order is copied rather than assumed to match joints[], as the outcome depends
  // on it.
  for (uint32_t i = 0; i < 5; ++i) listed[i] = island->JointAt(i);
  const int cut = joints[2]->m_islandIndex;
  ASSERT_GE(cut, 0);
  // Repeats on the copy what removal does to the list. With the cut joint at 2, entry 4 moves to 2
  // and entries 0 to 3 are what remains; if the cut joint is last, nothing moves.
  listed[cut] = listed[4];
  // One body is enough to tell the side, because each remaining joint has both its bodies on the
  // same side of the cut.
  Collidable* keeper = listed[0]->BodyA();
  const bool leftKeeps = keeper == bodies[0] || keeper == bodies[1] || keeper == bodies[2];
  // The sides' first links differ, so the order matters.
  Collidable* lastSide = listed[3]->BodyA();
  // The first and last remaining links must lie on different sides. Otherwise a split that went by
  // the last link would pass the test as well.
  ASSERT_NE(leftKeeps, lastSide == bodies[0] || lastSide == bodies[1] || lastSide == bodies[2]);

  world->RemoveJoint(joints[2]);
  for (int i = 0; i < 6; ++i) {
    const bool left = i < 3;
    // A body has the old island exactly when its side is the keeping one; the next check ties it
    // to the first body of its side.
    EXPECT_EQ(bodies[i]->m_island == island, left == leftKeeps) << "body " << i;
    EXPECT_EQ(bodies[i]->m_island, bodies[left ? 0 : 3]->m_island) << "body " << i;
  }
  ASSERT_NE(bodies[0]->m_island, bodies[3]->m_island);
  EXPECT_EQ(bodies[0]->m_island->JointCount(), 2u);
  EXPECT_EQ(bodies[3]->m_island->JointCount(), 2u);
  // The loop covers the joint already cut too, so RemoveJoint is also called for one that is in no
  // island.
  for (Joint* joint : joints) {
    world->RemoveJoint(joint);
    delete joint;
  }
  for (DynamicRigidBody* body : bodies) EXPECT_EQ(body->m_island->BodyCount(), 1u);
}
