// Contact records of tracked bodies and the contact sounds they start,
// against a recording sound component.
#include <algorithm>
#include <vector>

#include "enginephysics/contactrecord.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsmaterial.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "physicsfixture.h"
#include "recordingai.h"

namespace physics_int_test {
namespace {

constexpr uint32_t kImpactKey = 0x12FF;  // bits 2 to 6 set: they are cleared in the play flags
constexpr uint32_t kLoopKey = 0x3400;

class ContactTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    savedAi = slib::g_pAi.Get();
    slib::g_pAi.Set(&ai);
    groundObject = component->CreateObject("ground");
    ASSERT_NE(groundObject, nullptr);
    ground = component->CreateStaticBody("ground", groundObject);
    ASSERT_NE(ground, nullptr);
    const float groundHalf[3] = {20.0f, 20.0f, 0.5f};
    groundShape = component->CreateBoxShape("ground", groundHalf, nullptr, ground);
    ASSERT_NE(groundShape, nullptr);
    stone = component->CreateMaterial("stone", 0.8f, 0.0f, 7);
    ASSERT_NE(stone, nullptr);
    groundShape->SetMaterial(stone);
    const float groundAt[3] = {0, 0, -0.5f};
    ground->SetPosition(groundAt);

    object = component->CreateObject("crate");
    ASSERT_NE(object, nullptr);
    body = component->CreateBody("crate", object);
    ASSERT_NE(body, nullptr);
    const float half[3] = {0.5f, 0.5f, 0.5f};
    box = component->CreateBoxShape("crate", half, nullptr, body);
    ASSERT_NE(box, nullptr);
    body->SetMass(1.0f);
    const uint32_t tracked[] = {0};
    object->SetTrackedBodies(tracked, 1);
    object->SetContactStateEnabled(true);
    object->SetContactSoundKeys(kImpactKey, kLoopKey);
    SetFrameStep(1.0f / 60.0f);
  }
  void TearDown() override {
    component->DestroyObject(object);
    component->DestroyObject(groundObject);
    component->DestroyMaterial(stone);
    slib::g_pAi.Set(savedAi);
    ComponentTest::TearDown();
  }
  void PlaceOnGround() {
    const float touching[3] = {0, 0, 0.5f};
    body->SetPosition(touching);
    const float none[3] = {0, 0, 0};
    body->SetLinearVelocity(none, true);
  }
  void LiftAway() {
    const float away[3] = {0, 0, 50.0f};
    body->SetPosition(away);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) component->FrameStep(true, frameStep);
  }
  // Held still off the ground, quiet (a falling body still counts as
  // touching for the hold time, and would start its loop), until the
  // contact is over and the body rests.
  void Settle() {
    object->SetSoundsEnabled(false);
    physics::PhysicsWorld* world = component->GetWorld(0);
    const float none[3] = {0, 0, 0};
    world->SetGravity(none);
    LiftAway();
    body->SetLinearVelocity(none, true);
    Frames(40);
    ASSERT_EQ(object->GetContactState() & 0xFF, physics::PhysicsObject::kNoContact | physics::PhysicsObject::kAtRest);
    const float gravity[3] = {0, 0, -20.0f};
    world->SetGravity(gravity);
    object->SetSoundsEnabled(true);
  }

  RecordingAi ai;
  slib::ai* savedAi = nullptr;
  physics::PhysicsObject* groundObject = nullptr;
  physics::PhysicsBody* ground = nullptr;
  physics::PhysicsBoxShape* groundShape = nullptr;
  physics::PhysicsMaterialHandle* stone = nullptr;
  physics::PhysicsObject* object = nullptr;
  physics::PhysicsBody* body = nullptr;
  physics::PhysicsBoxShape* box = nullptr;
};

TEST_F(ContactTest, RecordsNameBothSidesAndAreForgottenWithABody) {
  PlaceOnGround();
  Frames(5);
  const physics::ContactRecord& c = object->GetRememberedContact();
  ASSERT_FALSE(c.IsEmpty());
  EXPECT_EQ(c.a.object, object);
  EXPECT_EQ(c.a.body, body);
  EXPECT_EQ(c.a.shape, box);
  EXPECT_EQ(c.a.key, -1);
  EXPECT_EQ(c.b.object, groundObject);
  EXPECT_EQ(c.b.body, ground);
  EXPECT_EQ(c.b.shape, groundShape);
  EXPECT_EQ(c.GetGameMaterialB(), 7);
  EXPECT_EQ(c.GetGameMaterialA(), box->GetMaterialCode());
  EXPECT_NEAR(c.normal[2], -1.0f, 1e-3f);  // from the crate down into the ground
  EXPECT_NEAR(c.GetPosition()[2], 0.0f, 0.05f);
  EXPECT_EQ(c.GetSurfaceAlongNormal(1.0f, 1, 0), 0u);  // no surface queries yet
  EXPECT_EQ(object->GetCurrentContact().b.body, ground);

  // Off the ground the last contact is still reported for the hold time.
  LiftAway();
  Frames(3);
  EXPECT_EQ(object->GetRememberedContact().b.body, ground);
  // A body that goes away is no longer named by any record.
  component->DestroyBody(ground);
  ground = nullptr;
  EXPECT_TRUE(object->GetRememberedContact().IsEmpty());
  EXPECT_TRUE(object->GetCurrentContact().IsEmpty());
  Frames(40);
  EXPECT_TRUE(object->GetRememberedContact().IsEmpty());
}

TEST_F(ContactTest, NoSoundWithinTwentyStepsOfActivation) {
  object->SetSoundsEnabled(true);
  EXPECT_TRUE(component->GetWorld(0)->IsInList(physics::PhysicsWorld::kContactSound, object));
  // A new object's activation step is the step it was made at.
  EXPECT_EQ(object->GetActivationStep(), 0u);
  struct Case {
    uint32_t stepsSinceActivation;
    size_t impacts;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{19, 0}, Case{20, 1}, Case{25, 1}}) {
    SCOPED_TRACE(c.stepsSinceActivation);
    Settle();
    ai.plays.clear();
    const uint32_t now = component->GetStepCount();
    object->SetActivationStep(now - c.stepsSinceActivation);
    // Contact begins within the first frame on the ground.
    PlaceOnGround();
    Frames(1);
    ASSERT_EQ(object->GetContactState() & 0xF, physics::PhysicsObject::kContactBegan);
    EXPECT_EQ(ai.plays.size(), c.impacts);
  }
  // The last case's impact, for the surface under the contact (none yet).
  ASSERT_EQ(ai.plays.size(), 1u);
  EXPECT_EQ(ai.plays[0].key, kImpactKey);
  EXPECT_EQ(ai.plays[0].flags, (kImpactKey & ~0x7Cu) | 3u);
  EXPECT_EQ(object->GetImpactSound(), ai.nextHandle - 1);
  ASSERT_FALSE(ai.switchValues.empty());
  EXPECT_EQ(ai.switchValues.back(), 0u);
}

TEST_F(ContactTest, ALoopPlaysWhileSlidingAndStopsWithTheSounds) {
  Settle();
  object->SetActivationStep(0);
  PlaceOnGround();
  Frames(3);
  ASSERT_EQ(ai.plays.size(), 1u);  // the impact
  ai.status[object->GetImpactSound()] = 1;  // finished
  const float slide[3] = {4.0f, 0, 0};
  body->SetLinearVelocity(slide, true);
  Frames(2);
  // The push is a sharp change (a second impact); sliding on the ground
  // starts the loop.
  ASSERT_EQ(ai.plays.size(), 3u);
  EXPECT_EQ(ai.plays[1].key, kImpactKey);
  EXPECT_EQ(ai.plays[2].key, kLoopKey);
  const uint32_t loop = object->GetLoopSound();
  ASSERT_NE(loop, 0u);
  EXPECT_GT(ai.speedParam[loop], 0.5f);
  EXPECT_LT(ai.speedParam[loop], 4.5f);
  // Nothing plays twice while the loop runs.
  Frames(3);
  EXPECT_EQ(ai.plays.size(), 3u);
  object->SetSoundsEnabled(false);
  EXPECT_FALSE(component->GetWorld(0)->IsInList(physics::PhysicsWorld::kContactSound, object));
  EXPECT_EQ(object->GetLoopSound(), 0u);
  EXPECT_NE(std::find(ai.stops.begin(), ai.stops.end(), loop), ai.stops.end());
}

TEST_F(ContactTest, AWaitingLoopHoldsOffWhileTheImpactPlays) {
  Settle();
  object->SetActivationStep(0);
  object->SetWaitForImpactSound(true);
  PlaceOnGround();
  const float slide[3] = {4.0f, 0, 0};
  body->SetLinearVelocity(slide, true);
  Frames(4);
  ASSERT_EQ(ai.plays.size(), 1u);  // the impact only: it still plays
  ai.status[object->GetImpactSound()] = 1;
  Frames(1);
  ASSERT_EQ(ai.plays.size(), 2u);
  EXPECT_EQ(ai.plays[1].key, kLoopKey);
}

}  // namespace
}  // namespace physics_int_test
