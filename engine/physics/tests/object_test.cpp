// Physics objects: list membership, the moving hysteresis and the contact
// bits with their hold time.
#include <vector>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/math/vector.h"
#include "physicsfixture.h"

namespace physics_int_test {
namespace {

// The state word is compared in two halves: 0xF picks the contact bits and 0xF0 the motion bits,
// so a test of one half is not disturbed by a change in the other.
constexpr uint32_t kContactBits = 0xF;
constexpr uint32_t kMotionBits = 0xF0;

// Gives a test one dynamic crate with half extents of 0.5, in a world without gravity, whose
// single body is tracked and whose contact state is switched on. Tests then change body or object
// settings and read the result from the world's lists or from GetContactState().
class ObjectTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    world = component->GetWorld(0);
    const float none[3] = {0, 0, 0};
    // Without gravity the crate's speed is what Velocity() sets. A falling crate would pick up
    // speed during a step and cross the motion limits by itself.
    world->SetGravity(none);
    object = component->CreateObject("crate");
    ASSERT_NE(object, nullptr);
    body = component->CreateBody("crate", object);
    ASSERT_NE(body, nullptr);
    const float half[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, body), nullptr);
    body->SetMass(1.0f);
    // Tracked bodies are named by their index in the object; 0 is the crate's one body.
    const uint32_t tracked[] = {0};
    object->SetTrackedBodies(tracked, 1);
    object->SetContactStateEnabled(true);
  }
  // The velocity has no y or z part, so for a positive x the crate's speed equals x and can be
  // read straight against the motion limits.
  void Velocity(float x) {
    const float v[3] = {x, 0, 0};
    body->SetLinearVelocity(v, true);
  }
  physics::PhysicsWorld* world = nullptr;
  physics::PhysicsObject* object = nullptr;
  physics::PhysicsBody* body = nullptr;
};

// Membership is checked right after the setters, with no world step in between, so the lists must
// already follow when a setter returns.
TEST_F(ObjectTest, ListsFollowTheBodiesAndSettings) {
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kContactState, object));
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPreStep, object));
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kUnstick, object));
  // A positive period puts the object on the unstick list and a negative one takes it off again.
  object->SetUnstickPeriod(2.0f);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kUnstick, object));
  object->SetUnstickPeriod(-1.0f);
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kUnstick, object));
  // Only a kinematic body: moved before the step, no contact state.
  body->SetKinematic(true);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPreStep, object));
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kContactState, object));
  // Back to a dynamic body first: while it is kinematic the post-step and contact lists lack the
  // object anyway, and the two checks below would show nothing about SetActive(false).
  body->SetKinematic(false);
  object->SetActive(false);
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kPostStep), 0u);
  EXPECT_EQ(world->GetListSize(physics::PhysicsWorld::kContactState), 0u);
}

// Motion has two limits with a band between them, and within the band the previous state decides.
// The test walks one crate through the band in both directions.
TEST_F(ObjectTest, MovingStartsAboveHalfAndStopsAtATenth) {
  world->Step(0.1f);
  // The whole word is compared here, so a crate at rest in the air must carry the no-contact bit
  // and the at-rest bit together.
  EXPECT_EQ(object->GetContactState(), physics::PhysicsObject::kNoContact | physics::PhysicsObject::kAtRest);
  struct Case {
    float speed;
    uint32_t motion;
  };
  // The rows run in order on the same crate, so reordering them changes the answers. 0.45 is too
  // slow to start; 0.6 starts, reported for one step, then reads as moving; 0.3 keeps moving
  // because the crate already was; 0.05 stops it; the same 0.3 now reads as at rest.
  const Case cases[] = {{0.45f, physics::PhysicsObject::kAtRest},   {0.6f, physics::PhysicsObject::kStartedMoving},
                        {0.6f, physics::PhysicsObject::kMoving},    {0.3f, physics::PhysicsObject::kMoving},
                        {0.05f, physics::PhysicsObject::kStopped}, {0.3f, physics::PhysicsObject::kAtRest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    Velocity(c.speed);
    world->Step(0.1f);
    EXPECT_EQ(object->GetContactState() & kMotionBits, c.motion);
  }
}

// Runs the contact bits through a whole cycle: began, in contact, held after separation, ended, no
// contact.
TEST_F(ObjectTest, ContactBitsHoldForHalfASecond) {
  physics::PhysicsObject* groundObject = component->CreateObject("ground");
  ASSERT_NE(groundObject, nullptr);
  physics::PhysicsBody* ground = component->CreateStaticBody("ground", groundObject);
  ASSERT_NE(ground, nullptr);
  const float groundHalf[3] = {5.0f, 5.0f, 0.5f};
  ASSERT_NE(physics::PhysicsBoxShape::Create(groundHalf, nullptr, ground), nullptr);
  // The ground's half height is 0.5, so a centre at -0.5 puts its top face at z = 0. The crate's
  // centre at 0.5 puts its lower face there too, and the two touch from the first step.
  const float groundAt[3] = {0, 0, -0.5f};
  ground->SetPosition(groundAt);
  const float gravity[3] = {0, 0, -20.0f};  // resting on the ground
  world->SetGravity(gravity);
  const float touching[3] = {0, 0, 0.5f};
  body->SetPosition(touching);

  std::vector<uint32_t> bits;
  for (int i = 0; i < 30; ++i) {
    world->Step(1.0f / 60.0f);
    bits.push_back(object->GetContactState() & kContactBits);
  }
  // The first step alone reports the beginning; the other 29 must all read as in contact, without
  // a gap or a second beginning.
  EXPECT_EQ(bits.front(), physics::PhysicsObject::kContactBegan);
  EXPECT_EQ(std::vector<uint32_t>(bits.begin() + 1, bits.end()),
            std::vector<uint32_t>(29, physics::PhysicsObject::kInContact));
  // Away from the ground: 8 for the 0.5 s hold, then 1 once, then 2.
  const float none[3] = {0, 0, 0};
  // With gravity off and the velocity cleared, the crate stays at height 50 and cannot fall back
  // into contact during the steps that follow.
  world->SetGravity(none);
  const float away[3] = {0, 0, 50.0f};
  body->SetPosition(away);
  Velocity(0.0f);
  bits.clear();
  // The steps end 0.25, 0.5, 0.75, 1.0 and 1.25 s after the move. The first two still read as in
  // contact, so exactly 0.5 s belongs to the hold; the third reports the end and the last two no
  // contact.
  for (int i = 0; i < 5; ++i) {
    world->Step(0.25f);
    bits.push_back(object->GetContactState() & kContactBits);
  }
  EXPECT_EQ(bits, (std::vector<uint32_t>{physics::PhysicsObject::kInContact, physics::PhysicsObject::kInContact,
                                         physics::PhysicsObject::kContactEnded, physics::PhysicsObject::kNoContact,
                                         physics::PhysicsObject::kNoContact}));
}

}  // namespace
}  // namespace physics_int_test

namespace physics_int_test {
namespace {

using mth::Vector3;

// A small ragdoll beside a wall of layer 1: a root at the origin, an arm
// with a clear line to it (body 1), a forearm (body 2) with its hand
// (body 3) further out along x. Bodies 0 and 2 list their children.
class UnstickTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    world = component->GetWorld(0);
    const float none[3] = {0, 0, 0};
    world->SetGravity(none);
    wall = component->CreateObject("wall");
    physics::PhysicsBody* wallBody = component->CreateStaticBody("wall", wall);
    // With its centre at x = 1 the wall fills x from 0.9 to 1.1. It cuts the line from the root to
    // a limb at (2, 0, 0) but not the one to (0, 2, 0).
    const float half[3] = {0.1f, 5.0f, 5.0f};
    physics::PhysicsShape* wallShape = physics::PhysicsBoxShape::Create(half, nullptr, wallBody);
    ASSERT_NE(wallShape, nullptr);
    wallShape->SetQueryFlags(uint64_t{1} << 1);
    const float wallAt[3] = {1.0f, 0, 0};
    wallBody->SetPosition(wallAt);

    ragdoll = component->CreateObject("ragdoll");
    // Creation order fixes the body indices 0 to 3, which the descriptors' child lists and the
    // position arrays of the tests rely on.
    for (uint32_t i = 0; i < 4; ++i) {
      physics::PhysicsBody* body = component->CreateBody("limb", ragdoll);
      ASSERT_NE(body, nullptr);
      physics::PhysicsShape* shape = component->CreateSphereShape("limb", 0.2f, nullptr, body);
      ASSERT_NE(shape, nullptr);
      // Seen by rays towards the limbs' own surfaces, never by world rays.
      shape->SetQueryFlags(uint64_t{1} << 17);
      body->SetMass(1.0f);
      descriptors[i] = physics::BodyDescriptor::Create(physics::BodyDescriptor::kDynamic);
      body->SetDescriptor(descriptors[i]);
    }
    descriptors[0]->m_Children.PushBack(1);
    descriptors[0]->m_Children.PushBack(2);
    descriptors[2]->m_Children.PushBack(3);
  }
  // The objects go before the descriptors, so no body outlives the descriptor it was given. The
  // base comes last because the objects are destroyed through its component.
  void TearDown() override {
    component->DestroyObject(ragdoll);
    component->DestroyObject(wall);
    for (physics::BodyDescriptor* d : descriptors) delete d;
    ComponentTest::TearDown();
  }
  void Place(const Vector3 (&at)[4]) {
    for (uint32_t i = 0; i < 4; ++i) {
      const float p[3] = {at[i].x, at[i].y, at[i].z};
      ragdoll->GetBody(i)->SetPosition(p);
    }
  }
  Vector3 At(uint32_t i) const {
    float p[3];
    ragdoll->GetBody(i)->GetPosition(p);
    return {p[0], p[1], p[2]};
  }
  void ExpectAt(const Vector3 (&want)[4], const char* when) {
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR((At(i) - want[i]).Length(), 0.0f, 1e-4f) << when << ", body " << i;
  }

  physics::PhysicsWorld* world = nullptr;
  physics::PhysicsObject* wall = nullptr;
  physics::PhysicsObject* ragdoll = nullptr;
  physics::BodyDescriptor* descriptors[4] = {};
};

TEST_F(UnstickTest, ALimbBehindAWallComesBackWithItsHandAndAClearLimbStays) {
  const Vector3 start[4] = {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {3, 0, 0}};
  Place(start);
  ragdoll->UnstickNow();
  // The hand lands on the root as well: its offset of 1 from the forearm is not kept.
  ExpectAt({{0, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 0}}, "one-way check");

  // A kinematic forearm is not checked, and so neither is its hand.
  Place(start);
  ragdoll->GetBody(2)->SetKinematic(true);
  ragdoll->UnstickNow();
  ExpectAt(start, "kinematic forearm");
}

TEST_F(UnstickTest, ThePeriodicCheckRunsOncePerPeriodAndTestsBothWays) {
  // Embedded in the wall: only the ray from the root meets it.
  const Vector3 embedded[4] = {{0, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 0, 1}};
  Place(embedded);
  ragdoll->SetUnstickPeriod(0.5f);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kUnstick, ragdoll));
  // The ticks add up: 0.3 is short of the 0.5 period and moves nothing, while the second 0.3
  // brings the total to 0.6 and the check runs.
  ragdoll->UnstickTick(0.3f);
  ExpectAt(embedded, "within the period");
  ragdoll->UnstickTick(0.3f);
  ExpectAt({{0, 0, 0}, {0, 2, 0}, {0, 0, 0}, {0, 0, 0}}, "past the period");

  // Wholly behind the wall both rays meet it: the two-way test leaves it.
  const Vector3 behind[4] = {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {3, 0, 0}};
  Place(behind);
  // 0.6 passes the period in a single tick, so the check is due and the limbs stay because of its
  // result. UnstickNow() brings them back from these same positions.
  ragdoll->UnstickTick(0.6f);
  ExpectAt(behind, "behind the wall");

  // A root that ignores impulses stops the check.
  Place(embedded);
  // The limbs stand where the earlier check pulled them back from, and the tick is twice the
  // period, so the impulse scale of 0 is what holds the check off.
  ragdoll->GetBody(0)->SetImpulseScale(0.0f);
  ragdoll->UnstickTick(1.0f);
  ExpectAt(embedded, "root ignoring impulses");
}

}  // namespace
}  // namespace physics_int_test
