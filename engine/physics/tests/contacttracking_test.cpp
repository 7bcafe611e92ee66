// Contact tracking of bodies: one record per partner, one pair item per
// partner and state over a frame's sub-steps, growth of the buffers, the
// partners told when a body goes, and objects left out by their control
// flag.
#include <algorithm>
#include <vector>

#include "enginephysics/contactpair.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "physicsfixture.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace physics_int_test {
namespace {

using physics::ContactPair;
using physics::PhysicsBody;
using physics::PhysicsObject;
using physics::PhysicsWorld;

// Fixture for the tracking tests: a static ground whose top face lies at z = 0 (centre at -0.5,
// half height 0.5) and dynamic boxes and balls placed on it. The objects made by the helpers are
// kept in one list and destroyed in TearDown, so a test that destroys one itself has to take it
// out of the list as well.
class ContactTrackingTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    world = component->GetWorldByIndex(0);
    groundObject = component->CreateObject("ground");
    ground = component->CreateStaticBody("ground", groundObject);
    const float half[3] = {50.0f, 50.0f, 0.5f};
    component->CreateBoxShape("ground", half, nullptr, ground);
    const float at[3] = {0, 0, -0.5f};
    ground->SetPosition(at);
    SetFrameStep(1.0f / 30.0f);
  }
  void TearDown() override {
    // The objects go while the component still exists, since the base class takes that down last.
    for (PhysicsObject* o : objects) component->DestroyObject(o);
    component->DestroyObject(groundObject);
    ComponentTest::TearDown();
  }
  PhysicsBody* MakeBox(float x, float y, float z) {
    PhysicsObject* object = component->CreateObject("box");
    objects.push_back(object);
    PhysicsBody* body = component->CreateBody("box", object);
    // With a half height of 0.5, a box placed at z = 0.49 reaches down to -0.01. It overlaps the
    // ground from the start, so no frames are needed for it to fall into contact.
    const float half[3] = {0.5f, 0.5f, 0.5f};
    component->CreateBoxShape("box", half, nullptr, body);
    body->SetMass(1.0f);
    const float at[3] = {x, y, z};
    body->SetPosition(at);
    return body;
  }
  PhysicsBody* MakeSphere(float x, float y, float z) {
    PhysicsObject* object = component->CreateObject("ball");
    objects.push_back(object);
    PhysicsBody* body = component->CreateBody("ball", object);
    component->CreateSphereShape("ball", 0.25f, nullptr, body);
    body->SetMass(1.0f);
    const float at[3] = {x, y, z};
    body->SetPosition(at);
    return body;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) component->FrameStep(true, frameStep);
  }

  PhysicsWorld* world = nullptr;
  PhysicsObject* groundObject = nullptr;
  PhysicsBody* ground = nullptr;
  std::vector<PhysicsObject*> objects;
};

TEST_F(ContactTrackingTest, OneRecordPerPartnerFromItsFirstPoint) {
  PhysicsBody* box = MakeBox(0, 0, 0.49f);
  box->SetContactReportC(true);
  EXPECT_TRUE(world->IsInList(PhysicsWorld::kContactRecord, box));
  Frames(3);
  ASSERT_EQ(box->GetContactRecords().GetCount(), 1u);
  const physics::ContactRecord& record = box->GetContactRecords()[0];
  EXPECT_EQ(record.a.body, box);
  EXPECT_EQ(record.b.body, ground);
  EXPECT_EQ(record.b.object, groundObject);
  // A frame leaves nothing pending: the points gathered during it have already been turned into
  // records.
  EXPECT_EQ(box->GetContactBufferCount(), 0u);

  // A face on the ground touches at several points, all with one partner.
  box->GatherContactPoints();
  // Gathering only fills the buffer; the records change in BuildContactRecords. The bound is loose
  // because the engine decides how many points it reports for a face.
  EXPECT_GE(box->GetContactBufferCount(), 3u);
  box->BuildContactRecords();
  EXPECT_EQ(box->GetContactRecords().GetCount(), 1u);
  EXPECT_EQ(box->GetContactBufferCapacity(), PhysicsBody::kMinimumBuffer);
}

TEST_F(ContactTrackingTest, ABufferThatOverflowsGrowsByATwentiethMoreThanNeeded) {
  // 61 balls resting on the ground: 61 contact points of the ground.
  for (int i = 0; i < 61; ++i) MakeSphere(static_cast<float>(i % 8) - 4.0f, static_cast<float>(i / 8) - 4.0f, 0.24f);
  // The balls stand one unit apart in rows of eight (ball 60 is at x = 0, y = 3) and have a radius
  // of 0.25, so they do not touch each other. Each gives the ground a single point, as its
  // underside is at 0.24 - 0.25 = -0.01.
  Frames(1);
  ground->GatherContactPoints();
  ASSERT_EQ(ground->GetContactBufferCount(), 61u);
  EXPECT_EQ(ground->GetContactBufferCapacity(), 73u);
  ground->BuildContactRecords();
  // Every ball is a partner of its own, so 61 points stay 61 records here, while the several
  // points of one box face become one.
  EXPECT_EQ(ground->GetContactRecords().GetCount(), 61u);
  // Steady frames keep the storage.
  ground->GatherContactPoints();
  EXPECT_EQ(ground->GetContactBufferCapacity(), 73u);
}

// Pairs are kept for bodies that only report overlaps: a volume over the
// middle of the ground.
class PairTrackingTest : public ContactTrackingTest {
 protected:
  // The volume is 10 by 10 wide and spans z from -1 to 3, so boxes at x = 0, 2 or 3 resting on the
  // ground lie wholly within its sides. No report setting is switched on for it: being a volume
  // body is enough to have its pairs kept.
  void SetUp() override {
    ContactTrackingTest::SetUp();
    volumeObject = component->CreateObject("volume");
    volume = component->CreateVolumeBody("volume", volumeObject);
    ASSERT_NE(volume, nullptr);
    const float half[3] = {5.0f, 5.0f, 2.0f};
    component->CreateBoxShape("volume", half, nullptr, volume);
    const float at[3] = {0, 0, 1.0f};
    volume->SetPosition(at);
  }
  void TearDown() override {
    component->DestroyObject(volumeObject);
    ContactTrackingTest::TearDown();
  }
  // The states of all items naming this partner, in list order. A null partner finds the items
  // whose body has been removed.
  std::vector<int32_t> StatesOf(const PhysicsBody* partner) const {
    std::vector<int32_t> states;
    for (const ContactPair& p : volume->GetContactPairs())
      if (p.mp_BodyB == partner) states.push_back(p.mi32_State);
    return states;
  }

  PhysicsObject* volumeObject = nullptr;
  PhysicsBody* volume = nullptr;
};

TEST_F(PairTrackingTest, OneItemPerPartnerAndStateOverTheSubSteps) {
  EXPECT_TRUE(world->IsInList(PhysicsWorld::kContactList, volume));
  EXPECT_TRUE(volume->IsVolumeBody());
  world->SetMaxSubSteps(4);
  PhysicsBody* resting = MakeBox(0, 0, 0.49f);
  // The contact begins in the first of these frames; by the third only the persisting state, 1, is
  // left to report.
  Frames(3);
  // Persisting through all four sub-steps: one item.
  EXPECT_EQ(StatesOf(resting), std::vector<int32_t>{1});
  EXPECT_EQ(volume->GetContactPairs().GetCount(), 1u);  // the static ground is not met by a static volume
  EXPECT_EQ(volume->GetContactPairs()[0].mp_BodyA, volume);

  // Beginning in the first sub-step and persisting in the second: two.
  world->SetMaxSubSteps(2);
  // This box covers x from 2.5 to 3.5, clear of the resting one, which ends at 0.5.
  PhysicsBody* arriving = MakeBox(3, 0, 0.49f);
  Frames(1);
  EXPECT_EQ(StatesOf(arriving), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(StatesOf(resting), std::vector<int32_t>{1});

  volume->ClearContactPairs(true);
  EXPECT_TRUE(volume->GetContactPairs().IsEmpty());
}

TEST_F(PairTrackingTest, ADestroyedBodyIsMarkedRemovedAtEveryTrackingPartner) {
  PhysicsBody* leaving = MakeBox(0, 0, 0.49f);
  PhysicsBody* staying = MakeBox(2, 0, 0.49f);
  Frames(3);
  ASSERT_EQ(StatesOf(leaving), std::vector<int32_t>{1});
  // The owner is fetched now because the body must not be used once its object is destroyed.
  PhysicsObject* owner = leaving->GetObject();
  component->DestroyObject(owner);
  // Otherwise TearDown would destroy the same object a second time.
  objects.erase(std::find(objects.begin(), objects.end(), owner));
  // The item keeps its place with state 3 and no longer leads to the body.
  ASSERT_EQ(volume->GetContactPairs().GetCount(), 2u);
  uint32_t removed = 0;
  for (const ContactPair& p : volume->GetContactPairs()) {
    if (p.mi32_State != ContactPair::kPartnerRemoved) continue;
    EXPECT_EQ(p.mp_BodyB, nullptr);
    ++removed;
  }
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(StatesOf(staying), std::vector<int32_t>{1});
  // The removed mark lasts until the next frame, whose list no longer holds the item.
  Frames(1);
  EXPECT_EQ(StatesOf(nullptr), std::vector<int32_t>{});
}

// The game object is reached from the physics object through its owning modifier, and its control
// flags decide whether contacts are listed. The flag is set while the contact already exists, so
// both the volume's pair and the box's own record have to disappear without the body being
// registered again.
TEST_F(PairTrackingTest, ObjectsWithControlFlag2AreNeverListed) {
  Gao gao;
  Modifier owner;
  owner.mp_Owner = &gao;
  PhysicsBody* box = MakeBox(0, 0, 0.49f);
  box->GetObject()->SetOwner(&owner);
  box->SetContactReportC(true);
  Frames(2);
  ASSERT_EQ(volume->GetContactPairs().GetCount(), 1u);
  EXPECT_EQ(volume->GetContactPairs()[0].GetObjectB(), &gao);
  EXPECT_EQ(volume->GetContactPairs()[0].GetModifierB(), &owner);
  EXPECT_EQ(box->GetContactRecords().GetCount(), 1u);
  gao.mu32_ControlFlags |= 0x2;
  Frames(2);
  EXPECT_TRUE(volume->GetContactPairs().IsEmpty());
  EXPECT_TRUE(box->GetContactRecords().IsEmpty());
  // The modifier and game object are locals, while the physics object lives until TearDown, so the
  // link is cut before they go.
  box->GetObject()->SetOwner(nullptr);
}

// A pair filled from no contact has no body on either side. Its getters have to answer null or 0
// without following the missing bodies; no component is needed for this.
TEST(ContactPairTest, EmptySidesReadNothing) {
  ContactPair empty;
  empty.SetFromContact(nullptr);
  EXPECT_EQ(empty.mi32_State, ContactPair::kEmpty);
  EXPECT_EQ(empty.GetObjectA(), nullptr);
  EXPECT_EQ(empty.GetModifierA(), nullptr);
  EXPECT_EQ(empty.GetPhysicsModifierA(), nullptr);
  EXPECT_EQ(empty.GetZoneModifierA(), nullptr);
  EXPECT_EQ(empty.GetIndex1A(), 0u);
  EXPECT_EQ(empty.GetIndex2A(), 0u);
  EXPECT_EQ(empty.GetObjectB(), nullptr);
  EXPECT_EQ(empty.GetModifierB(), nullptr);
  EXPECT_EQ(empty.GetPhysicsModifierB(), nullptr);
  EXPECT_EQ(empty.GetZoneModifierB(), nullptr);
  EXPECT_EQ(empty.GetIndex1B(), 0u);
  EXPECT_EQ(empty.GetIndex2B(), 0u);
}

}  // namespace
}  // namespace physics_int_test

namespace physics_int_test {
namespace {

// The built records and the gathered points waiting to become records are separate.
// ClearShapeLinks(false) empties the first, passing true empties both, and the buffer keeps its
// capacity either way.
TEST_F(ContactTrackingTest, ClearingKeepsStorageAndThePendingRecordsUnlessAsked) {
  PhysicsBody* box = MakeBox(0, 0, 0.49f);
  // Nothing gathered yet: clearing changes nothing.
  box->ClearShapeLinks(false);
  box->ClearOverlapLinks(true);
  // The buffer gets its storage with the first gathering, not with the body.
  EXPECT_EQ(box->GetContactBufferCapacity(), 0u);
  box->SetContactReportC(true);
  Frames(2);
  ASSERT_EQ(box->GetContactRecords().GetCount(), 1u);
  // Gathered outside a frame, so the points stay pending; a frame would have used them up.
  box->GatherContactPoints();
  const uint32_t pending = box->GetContactBufferCount();
  ASSERT_GT(pending, 0u);
  box->ClearShapeLinks(false);
  EXPECT_TRUE(box->GetContactRecords().IsEmpty());
  EXPECT_EQ(box->GetContactBufferCount(), pending);
  box->ClearShapeLinks(true);
  EXPECT_EQ(box->GetContactBufferCount(), 0u);
  EXPECT_EQ(box->GetContactBufferCapacity(), PhysicsBody::kMinimumBuffer);

  // Leaving tracking keeps the last records but drops what was pending.
  Frames(1);
  // The frame before this restores the record cleared above, so there is both a record to keep and
  // something pending to drop.
  box->GatherContactPoints();
  box->SetContactReportC(false);
  EXPECT_EQ(box->GetContactRecords().GetCount(), 1u);
  EXPECT_EQ(box->GetContactBufferCount(), 0u);
}

}  // namespace
}  // namespace physics_int_test
