// Interaction bodies push the moving bodies they overlap once per frame;
// rotation interaction bodies carry them along their turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "enginephysics/component.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/anim/skeleton.h"
#include "physicsfixture.h"
#include "world/gao.h"

namespace {

using physics::PhysicsBody;

// Measures a push by the speed change it gives a partner. The fixture gives two physics objects an
// owner and a Gao each, Pusher and Partner put a box body on them, and Pass steps the world to
// gather contact pairs, then sets the speeds and makes one direct push. The capsule test takes no
// step: it hands a skeleton pose to the modifier and calls FitToBones. Parameter slots are 32 bits
// wide and hold floats or integers, so SetParam copies the float's bits instead of converting its
// value.
void SetParam(PhysicsBody* body, uint32_t i, float f) { std::memcpy(&body->GetInteractionParams()[i], &f, 4); }

class InteractionTest : public physics_int_test::ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    SetFrameStep(1.0f / 30.0f);
    pusherObject = component->CreateObject("pusher");
    partnerObject = component->CreateObject("partner");
    pusherOwner.mu32_Kind = 68;
    partnerOwner.mu32_Kind = 68;
    // The push finds the Gao hierarchy through these owners, which is how a link between the two
    // Gaos can stop it.
    pusherOwner.mp_Owner = &pusherGao;
    partnerOwner.mp_Owner = &partnerGao;
    pusherObject->SetOwner(&pusherOwner);
    partnerObject->SetOwner(&partnerOwner);
  }
  void TearDown() override {
    component->DestroyObject(pusherObject);
    component->DestroyObject(partnerObject);
    ComponentTest::TearDown();
  }
  PhysicsBody* Pusher(bool rotation) {
    PhysicsBody* a = PhysicsBody::CreateInteractionBody("pusher", pusherObject, rotation);
    const float half[3] = {1, 1, 1};
    EXPECT_NE(component->CreateBoxShape("pusher", half, nullptr, a), nullptr);
    // Unit gain and no point offset: a push changes the partner's speed by
    // exactly the pushed speed, with no turn.
    SetParam(a, PhysicsBody::kPushImpulseGain, 1.0f);
    SetParam(a, PhysicsBody::kPushPointOffset, 0.0f);
    // The expected speeds below rest on these values: 0.5 is added for separation, half of the
    // speed excess is matched, and a rotation push throws at 3.
    SetParam(a, PhysicsBody::kSeparationPush, 0.5f);
    SetParam(a, PhysicsBody::kVelocityMatch, 0.5f);
    SetParam(a, PhysicsBody::kRotationCarry, 1.0f);
    SetParam(a, PhysicsBody::kRotationThrowSpeed, 3.0f);
    return a;
  }
  PhysicsBody* Partner(float x, float y) {
    PhysicsBody* r = PhysicsBody::CreateBody("partner", partnerObject);
    const float half[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_NE(component->CreateBoxShape("partner", half, nullptr, r), nullptr);
    const float p[3] = {x, y, 0};
    r->SetPosition(p);
    return r;
  }
  // The partner's speed change over one direct pass (the frame before
  // gathered the pairs).
  void Pass(PhysicsBody* a, bool rotation, const float vA[3], const float wA[3], const float vR[3], PhysicsBody* r,
            float out[3]) {
    // The step comes before the speeds are set, so whatever it does to them is overwritten and the
    // difference taken below belongs to the direct push alone.
    component->FrameStep(true, frameStep);
    a->SetLinearVelocity(vA, false);
    a->SetAngularVelocity(wA, false);
    r->SetLinearVelocity(vR, true);
    rotation ? a->ApplyRotationInteraction(0.1f) : a->ApplyInteraction(0.1f);
    r->GetLinearVelocity(out);
    for (int i = 0; i < 3; ++i) out[i] -= vR[i];
  }

  Gao pusherGao, partnerGao;
  Modifier pusherOwner, partnerOwner;
  physics::PhysicsObject* pusherObject = nullptr;
  physics::PhysicsObject* partnerObject = nullptr;
};

TEST_F(InteractionTest, PushesSeparateAndMatchTheMotion) {
  struct Case {
    const char* what;
    float vA, vR;
    float expected;  // change of the partner's x speed
  };
  // Expected is 0.5 for separation plus 0.5 times the pusher's excess speed, which never counts
  // below zero: 2 against 0 gives 0.5 + 1 = 1.5, and 2 against 3 gives 0.5. A speed of 8 counts as
  // 5, giving 3. A pusher moving away loses the separation part too.
  const Case cases[] = {
      {"standing still: separation only", 0, 0, 0.5f},
      {"moving towards it: separation and half the excess", 2, 0, 1.5f},
      {"a faster partner: separation only", 2, 3, 0.5f},
      {"speed clamped at 5", 8, 0, 0.5f + 2.5f},
      {"moving away: nothing", -2, 0, 0.0f},
  };
  PhysicsBody* a = Pusher(false);
  // The partner's half size is 0.5, so its near face starts at x 0.7, inside the pusher's half
  // size of 1.
  PhysicsBody* r = Partner(1.2f, 0.0f);
  ASSERT_EQ(pusherObject->GetWorld()->GetListSize(physics::PhysicsWorld::kInteraction), 1u);
  for (const Case& c : cases) {
    const float vA[3] = {c.vA, 0, 0}, w[3] = {0, 0, 0}, vR[3] = {c.vR, 0, 0};
    float dv[3];
    Pass(a, false, vA, w, vR, r, dv);
    // Without a gathered pair the case that expects no push would pass for the wrong reason.
    ASSERT_FALSE(a->GetContactPairs().IsEmpty()) << c.what;
    EXPECT_NEAR(dv[0], c.expected, 1e-3f) << c.what;
    EXPECT_NEAR(dv[1], 0.0f, 1e-3f) << c.what;
  }
  // A partner that is a child of the pusher's object is never pushed.
  ASSERT_TRUE(partnerGao.CreateHierarchyLink(&pusherGao, &pusherGao));
  ASSERT_EQ(partnerGao.GetFather(), &pusherGao);
  // At rest an unlinked partner gained 0.5 in the first case, so a zero here comes from the
  // hierarchy link.
  const float still[3] = {0, 0, 0};
  float dv[3];
  Pass(a, false, still, still, still, r, dv);
  EXPECT_NEAR(dv[0], 0.0f, 1e-6f);
}

TEST_F(InteractionTest, RotationCarriesPartnersOnItsSideOnly) {
  PhysicsBody* a = Pusher(true);
  // Y of the body is (0, 1, 0): a partner at +y has Y . d > 0.
  for (float side : {1.0f, -1.0f}) {
    PhysicsBody* r = Partner(0.0f, 1.2f * side);
    const float vA[3] = {0, 0, 0}, w[3] = {0, 0, 0}, vR[3] = {0.0f, 0.7f, 0};
    float dv[3];
    Pass(a, true, vA, w, vR, r, dv);
    if (side > 0) {
      // The sum is the partner's final Y speed: it started at 0.7, so the push has to take away
      // all of it.
      EXPECT_NEAR(dv[1] + vR[1], 0.0f, 1e-4f) << "no turn: no speed along Y";
      EXPECT_NEAR(dv[0], 3.0f, 1e-4f) << "thrown along X";
    } else {
      EXPECT_NEAR(dv[0], 0.0f, 1e-6f) << "w = 0 acts only where Y . d >= 0";
      EXPECT_NEAR(dv[1], 0.0f, 1e-6f);
    }
    // The body goes before the next side is tried, so each pass has a single partner.
    PhysicsBody::DestroyBody(r);
  }
}

TEST_F(InteractionTest, CapsuleFollowsFourBonesOrStays) {
  physics::Modifier_PHY phy;
  physics::PhysicsObject* object = component->CreateObject("limb");
  object->SetOwner(&phy);
  PhysicsBody* a = PhysicsBody::CreateInteractionBody("limb", object, false);
  ASSERT_NE(component->CreateCapsuleShape("limb", 0.2f, 0.1f, nullptr, a), nullptr);
  a->SetBodyFlag(PhysicsBody::kFollowsBones, true);
  // Channels are stored as plain integers, so they bypass SetParam.
  for (uint32_t i = 0; i < 4; ++i) a->GetInteractionParams()[PhysicsBody::kBoneChannels + i] = 20 + i;
  // Bones at z 0, 0, 2, 2 on channels 20 to 23; the fourth channel is
  // missing at first.
  uint32_t channels[4] = {20, 21, 22, 99};
  SkeletonDef def{channels, 4};
  alignas(16) mth::Matrix44 pose[4];
  for (int i = 0; i < 4; ++i) {
    pose[i] = mth::Matrix44::Identity();
    // Bones 0 and 1 lie at x -1 and 1 with z 0, bones 2 and 3 likewise with z 2. The midpoints of
    // the pairs are (0, 0, 0) and (0, 0, 2), which gives a half height of 1 and a centre at z 1.
    pose[i].m[3][0] = (i % 2) ? 1.0f : -1.0f;
    pose[i].m[3][2] = i < 2 ? 0.0f : 2.0f;
  }
  int32_t parents[4] = {-1, 0, 1, 2};
  Skeleton skeleton{};
  skeleton.m_pDef = &def;
  skeleton.m_BoneCount = 4;
  skeleton.m_pParents = parents;
  skeleton.m_pOutputs[0] = skeleton.m_pOutputs[1] = pose;
  physics_int_test::PoseSkeletonStub stub(&skeleton);
  phy.SetSkeleton(&stub);
  auto* capsule = static_cast<physics::PhysicsCapsuleShape*>(a->GetShape(0));
  a->FitToBones();
  EXPECT_FLOAT_EQ(capsule->GetHalfHeight(), 0.2f) << "three bones of four: unchanged";
  // The skeleton definition refers to this array, so the fourth bone can now be found without
  // rebuilding anything.
  channels[3] = 23;
  a->FitToBones();
  EXPECT_NEAR(capsule->GetHalfHeight(), 1.0f, 1e-5f);
  float at[3];
  capsule->GetLocalPosition(at);
  EXPECT_NEAR(at[2], 1.0f, 1e-5f) << "between the two midpoints";
  EXPECT_NEAR(at[0], 0.0f, 1e-5f);
  // The owner, skeleton and pose are locals of this test, so the object has to go before they do.
  component->DestroyObject(object);
}

}  // namespace
