// Physics worlds: the four step modes and remembered ignored pairs.
#include <array>
#include <vector>

#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "physicsfixture.h"
#include "runtime/motioncollisionworld.h"

namespace physics_int_test {
namespace {

// Records every sub-step instead of stepping the library world.
class RecordingWorld final : public physics::PhysicsWorld {
 public:
  static RecordingWorld* Make() {
    motion::CollisionWorld* engine = nullptr;
    MotionCollisionWorldCreate(&engine, "recording");
    return engine ? new RecordingWorld(engine) : nullptr;
  }
  std::vector<float> steps;

 private:
  explicit RecordingWorld(motion::CollisionWorld* engine) : PhysicsWorld(engine) {}
  void StepEngine(float dt) override { steps.push_back(dt); }
};

struct ModeCase {
  uint32_t mode;
  uint32_t maxSubSteps;
  std::vector<float> frames;
  std::vector<float> expectedSteps;
  float expectedAccumulator;
};

TEST_F(ComponentTest, StepModesCutFramesIntoSubSteps) {
  const ModeCase cases[] = {
      {0, 2, {1.0f / 30.0f}, {1.0f / 60.0f, 1.0f / 60.0f}, 0.0f},
      {0, 2, {0.0f}, {}, 0.0f},
      {1, 3, {0.01f}, {0.02f}, -0.01f},
      {1, 3, {0.01f, 0.005f}, {0.02f, 0.02f}, -0.025f},
      {1, 3, {0.1f}, {0.02f, 0.02f, 0.02f}, 0.02f},
      {2, 3, {0.05f}, {0.05f / 3, 0.05f / 3, 0.05f / 3}, 0.0f},
      {3, 3, {0.05f}, {0.02f, 0.02f, 0.01f}, 0.0f},
      {3, 3, {0.04f}, {0.02f, 0.02f}, 0.0f},
      {3, 3, {0.1f}, {0.02f, 0.02f, 0.06f}, 0.0f},
      {3, 3, {0.01f}, {0.01f}, 0.0f},
      {7, 3, {0.05f}, {}, 0.0f},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " first frame " << c.frames[0]);
    RecordingWorld* world = RecordingWorld::Make();
    ASSERT_NE(world, nullptr);
    world->SetEnabled(true);
    world->SetStepMode(c.mode);
    world->SetMaxSubSteps(c.maxSubSteps);
    for (float dt : c.frames) world->Step(dt);
    ASSERT_EQ(world->steps.size(), c.expectedSteps.size());
    for (size_t i = 0; i < c.expectedSteps.size(); ++i) EXPECT_NEAR(world->steps[i], c.expectedSteps[i], 1e-6f);
    EXPECT_NEAR(world->GetAccumulator(), c.expectedAccumulator, 1e-6f);
    delete world;
  }
  // A disabled world does nothing.
  RecordingWorld* world = RecordingWorld::Make();
  ASSERT_NE(world, nullptr);
  world->Step(0.05f);
  EXPECT_TRUE(world->steps.empty());
  delete world;
}

TEST_F(ComponentTest, IgnoredPairIsRememberedOnceAndRestoredWhenApart) {
  physics::PhysicsObject* a = component->CreateObject("a");
  physics::PhysicsObject* b = component->CreateObject("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  physics::PhysicsBody* bodyA = component->CreateBody("a", a);
  physics::PhysicsBody* bodyB = component->CreateBody("b", b);
  ASSERT_NE(bodyA, nullptr);
  ASSERT_NE(bodyB, nullptr);
  const float half[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, bodyA), nullptr);
  ASSERT_NE(physics::PhysicsBoxShape::Create(half, nullptr, bodyB), nullptr);
  const float overlapping[3] = {0.5f, 0.0f, 0.0f};
  bodyB->SetPosition(overlapping);
  physics::PhysicsWorld* world = component->GetWorld(0);
  ASSERT_EQ(world->GetObjectCount(), 2u);
  EXPECT_EQ(world->GetObject(0), a);

  world->IgnorePair(bodyA, bodyB, true);
  world->IgnorePair(bodyB, bodyA, true);
  EXPECT_TRUE(world->IsPairIgnored(bodyA, bodyB));
  EXPECT_EQ(world->GetRememberedPairCount(), 1u);
  // Still overlapping: the post-step keeps the pair.
  world->SetGravity(std::array<float, 3>{0, 0, 0}.data());
  world->Step(1.0f / 60.0f);
  EXPECT_EQ(world->GetRememberedPairCount(), 1u);
  // Apart: restored and forgotten.
  const float far[3] = {10.0f, 0.0f, 0.0f};
  bodyB->SetPosition(far);
  world->Step(1.0f / 60.0f);
  EXPECT_EQ(world->GetRememberedPairCount(), 0u);
  EXPECT_FALSE(world->IsPairIgnored(bodyA, bodyB));

  // A body without a colliding shape is not ignored.
  physics::PhysicsBody* bare = component->CreateBody("bare", b);
  world->IgnorePair(bodyA, bare, true);
  EXPECT_FALSE(world->IsPairIgnored(bodyA, bare));
  EXPECT_EQ(world->GetRememberedPairCount(), 0u);
  component->DestroyObject(a);
  EXPECT_EQ(world->GetObjectCount(), 1u);
}

// A body switching its collision back on inside a static-layer body stops
// colliding with it (only with the flag asking for it, only with what the
// bounds query sees: layer 12, and 17 for a body on layer 1) until the two
// are apart.
TEST_F(ComponentTest, ABodySwitchedBackOnSeparatesFromTheStaticBodyItLiesIn) {
  physics::PhysicsObject* floor = component->CreateObject("floor");
  physics::PhysicsObject* crate = component->CreateObject("crate");
  physics::PhysicsObject* other = component->CreateObject("other");
  physics::PhysicsObject* lamp = component->CreateObject("lamp");
  physics::PhysicsBody* lampBody = component->CreateStaticBody("lamp", lamp);
  const float small[3] = {0.2f, 0.2f, 0.2f};
  physics::PhysicsShape* lampShape = lampBody ? physics::PhysicsBoxShape::Create(small, nullptr, lampBody) : nullptr;
  ASSERT_NE(lampShape, nullptr);
  // Layer 17's bit: seen because the crate lies on layer 1.
  lampShape->SetQueryFlags(0x20000);
  const float lampAt[3] = {-0.4f, 0.0f, 0.6f};
  lampBody->SetPosition(lampAt);
  physics::PhysicsBody* floorBody = component->CreateStaticBody("floor", floor);
  physics::PhysicsBody* crateBody = component->CreateBody("crate", crate);
  physics::PhysicsBody* otherBody = component->CreateBody("other", other);
  ASSERT_TRUE(floorBody && crateBody && otherBody);
  const float big[3] = {2.0f, 2.0f, 0.5f}, half[3] = {0.5f, 0.5f, 0.5f};
  physics::PhysicsShape* floorShape = physics::PhysicsBoxShape::Create(big, nullptr, floorBody);
  physics::PhysicsShape* crateShape = physics::PhysicsBoxShape::Create(half, nullptr, crateBody);
  physics::PhysicsShape* otherShape = physics::PhysicsBoxShape::Create(half, nullptr, otherBody);
  ASSERT_TRUE(floorShape && crateShape && otherShape);
  // The query sees shapes by their query flags: the floor's carry the
  // static layer's bit, the other body's none the query looks for.
  ASSERT_TRUE(crateShape->SetCollisionLayer(1, false));
  floorShape->SetQueryFlags(0x1000);
  otherShape->SetQueryFlags(0x2);
  const float inside[3] = {0.0f, 0.0f, 0.5f}, beside[3] = {0.5f, 0.0f, 0.5f}, far[3] = {10.0f, 0.0f, 0.5f};
  crateBody->SetPosition(inside);
  otherBody->SetPosition(beside);
  physics::PhysicsWorld* world = component->GetWorld(0);
  world->SetGravity(std::array<float, 3>{0, 0, 0}.data());

  // Without the flag nothing is kept apart.
  crateShape->SetCollisionEnabled(false);
  crateShape->SetCollisionEnabled(true);
  EXPECT_FALSE(world->IsPairIgnored(crateBody, floorBody));
  EXPECT_EQ(world->GetRememberedPairCount(), 0u);

  crateBody->SetBodyFlag(physics::PhysicsBody::kSeparateWhenReleased, true);
  crateShape->SetCollisionEnabled(true);  // already on: no change, no query
  EXPECT_EQ(world->GetRememberedPairCount(), 0u);
  crateShape->SetCollisionEnabled(false);
  crateShape->SetCollisionEnabled(true);
  EXPECT_TRUE(world->IsPairIgnored(crateBody, floorBody));
  EXPECT_TRUE(world->IsPairIgnored(crateBody, lampBody));
  EXPECT_FALSE(world->IsPairIgnored(crateBody, otherBody)) << "not what the query looks for";
  EXPECT_EQ(world->GetRememberedPairCount(), 2u);

  // Still inside: kept apart; out of it: colliding again and forgotten.
  world->Step(1.0f / 60.0f);
  EXPECT_EQ(world->GetRememberedPairCount(), 2u);
  crateBody->SetPosition(far);
  world->Step(1.0f / 60.0f);
  EXPECT_EQ(world->GetRememberedPairCount(), 0u);
  EXPECT_FALSE(world->IsPairIgnored(crateBody, floorBody));
  EXPECT_FALSE(world->IsPairIgnored(crateBody, lampBody));
  component->DestroyObject(crate);
  component->DestroyObject(other);
  component->DestroyObject(floor);
  component->DestroyObject(lamp);
}

}  // namespace
}  // namespace physics_int_test
