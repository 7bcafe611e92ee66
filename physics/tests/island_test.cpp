// Islands and contact pairs: membership, merging, sleeping, the velocity
// update, and both records read from physics data.
#include <gtest/gtest.h>

#include <vector>

#include "body_fixture.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/island.h"
#include "runtime/joint.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using testsupport::MotionBlobWriter;

// The least that makes a joint concrete. The tests use joints just as island members, so cloning
// yields null and reading consumes nothing.
struct TestJoint final : Joint {
  TestJoint(Collidable* a, Collidable* b) : Joint(nullptr, a, b) {}
  Joint* Clone(const char*, Collidable*, Collidable*) override { return nullptr; }
  uint32_t GetType() const override { return 2; }
  void Read(MotionDataReader&) override {}
};

// Owns the bodies, pairs and joints that its helpers create and destroys them after the test.
// Islands are not tracked: each test deletes its own, before the fixture destroys the members.
class IslandTest : public BodyTest {
 protected:
  DynamicRigidBody* Body() {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    bodies.push_back(body);
    return body;
  }
  ContactPair* Pair(Collidable* a, Collidable* b) {
    auto* pair = new ContactPair();
    // The pair records the proxies' serials next to the body pointers. The second body may be
    // null, as in the malformed data test, and its serial is then 0.
    pair->m_pair = {a, b, a->Proxy()->serial, b != nullptr ? b->Proxy()->serial : 0};
    pairs.push_back(pair);
    return pair;
  }
  void TearDown() override {
    // Pairs and joints point at bodies, so they go first and none outlives a body it names. The
    // base fixture is torn down last.
    for (ContactPair* p : pairs) delete p;
    for (Joint* j : joints) delete j;
    for (Collidable* b : bodies) delete b;
    BodyTest::TearDown();
  }
  TestJoint* JointOf(Collidable* a, Collidable* b) {
    joints.push_back(new TestJoint(a, b));
    return static_cast<TestJoint*>(joints.back());
  }
  std::vector<Collidable*> bodies;
  std::vector<ContactPair*> pairs;
  std::vector<Joint*> joints;
};

TEST_F(IslandTest, MembersKeepTheirPlacesAndMergeMovesThemAll) {
  auto* one = new Island(0);
  auto* two = new Island(1);
  EXPECT_EQ(g_pools[kPoolIsland]->LiveCount(), 2);
  // Bodies join in creation order, so bodies[i] stands at place i of this island, which the checks
  // on bodies[4] and bodies[1] use.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(one->AddBody(Body()));
  EXPECT_FALSE(one->BodiesInline()) << "five bodies live on the heap";
  EXPECT_EQ(bodies[4]->m_island, one);
  EXPECT_EQ(bodies[4]->m_islandPosition, 4);
  DynamicRigidBody* x = Body();
  DynamicRigidBody* y = Body();
  two->AddBody(x);
  two->AddBody(y);
  ContactPair* p = Pair(x, y);
  two->AddContactPair(p);
  EXPECT_EQ(p->m_islandIndex, 0);
  TestJoint* j = JointOf(x, y);
  EXPECT_TRUE(two->AddJoint(j));
  // Asleep before the merge, so that the check for an awake, emptied island afterwards means
  // something.
  two->Sleep();

  // The moved bodies are appended: places 0 to 4 were taken, so x gets 5 and y gets 6. The pair
  // and the joint start at index 0 because this island had none.
  one->Merge(*two);
  EXPECT_EQ(one->BodyCount(), 7u);
  EXPECT_EQ(x->m_island, one);
  EXPECT_EQ(y->m_islandPosition, 6);
  EXPECT_EQ(one->ContactPairCount(), 1u);
  EXPECT_EQ(j->m_island, one);
  EXPECT_EQ(j->m_islandIndex, 0);
  EXPECT_EQ(two->BodyCount(), 0u);
  EXPECT_EQ(two->ContactPairCount(), 0u);
  EXPECT_EQ(two->JointCount(), 0u);
  EXPECT_FALSE(two->IsSleeping()) << "the emptied island is awake";

  // Removal fills the gap with the last body instead of shifting the rest, so y goes from place 6
  // to place 1. Its stored position has to follow, or a later removal would look in the wrong
  // place.
  one->RemoveBody(bodies[1]);
  EXPECT_EQ(one->Body(1), y) << "the last body takes the place";
  EXPECT_EQ(y->m_islandPosition, 1);
  EXPECT_EQ(bodies[1]->m_island, nullptr);
  EXPECT_EQ(bodies[1]->m_islandPosition, Collidable::kNoIslandPosition);
  delete one;
  delete two;
  EXPECT_EQ(g_pools[kPoolIsland]->LiveCount(), 0);
}

TEST_F(IslandTest, RemovingTheOnlyBodyTakesItsConstraintsAlong) {
  auto* island = new Island();
  DynamicRigidBody* a = Body();
  DynamicRigidBody* b = Body();
  DynamicRigidBody* c = Body();
  island->AddBody(a);
  ContactPair* withB = Pair(a, b);
  ContactPair* other = Pair(b, c);
  ContactPair* withC = Pair(c, a);
  // The pairs get indices 0, 1 and 2. Body a is the first body of withB and the second of withC,
  // so the removal has to look at both sides of a pair.
  for (ContactPair* p : {withB, other, withC}) island->AddContactPair(p);
  // Gives the pair a pooled manifold, so its release can be seen in the pool's live count.
  withB->AddManifold(0, 0, 0, ContactManifold::Take());
  TestJoint* tied = JointOf(a, nullptr);
  TestJoint* elsewhere = JointOf(b, c);
  island->AddJoint(tied);
  island->AddJoint(elsewhere);
  island->RemoveBody(a);
  EXPECT_EQ(island->BodyCount(), 0u);
  ASSERT_EQ(island->ContactPairCount(), 1u);
  EXPECT_EQ(island->ContactPairAt(0), other);
  // It was at index 1 and closes up to 0 once the pairs with a are gone.
  EXPECT_EQ(other->m_islandIndex, 0);
  EXPECT_EQ(withB->m_islandIndex, -1);
  EXPECT_EQ(withB->ManifoldCount(), 0u) << "the removed pair's contacts are released";
  EXPECT_EQ(g_pools[kPoolContactManifold]->LiveCount(), 0);
  ASSERT_EQ(island->JointCount(), 1u);
  EXPECT_EQ(island->JointAt(0), elsewhere);
  EXPECT_EQ(tied->m_island, nullptr);
  EXPECT_EQ(tied->m_islandIndex, -1);
  delete island;
}

TEST_F(IslandTest, CountsAreLimitedTo65535) {
  auto* island = new Island();
  DynamicRigidBody* body = Body();
  TestJoint* joint = JointOf(body, nullptr);
  // Adding the same body again is accepted, which spares the test from creating 65535 of them.
  // ASSERT stops at the first failure instead of reporting thousands.
  for (uint32_t i = 0; i < Island::kMaxBodies; ++i) ASSERT_TRUE(island->AddBody(body));
  EXPECT_FALSE(island->AddBody(body));
  for (uint32_t i = 0; i < Island::kMaxJoints; ++i) ASSERT_TRUE(island->AddJoint(joint));
  EXPECT_FALSE(island->AddJoint(joint));
  EXPECT_EQ(island->BodyCount(), 65535u);
  delete island;
  // Cleared by hand, so neither object still names the deleted island when the fixture destroys
  // it.
  body->m_island = nullptr;
  joint->m_island = nullptr;
}

TEST_F(IslandTest, PlacesReadFromDataAreCheckedBeforeUse) {
  auto* island = new Island();
  DynamicRigidBody* member = Body();
  DynamicRigidBody* stranger = Body();
  island->AddBody(member);
  // The island holds one body, so place 900 lies far outside its list. Place 0 further down is in
  // range but belongs to another body, so a range check alone is not enough: the entry must also
  // be the body being removed.
  stranger->m_islandPosition = 900;  // as a bad blob could leave it
  island->RemoveBody(stranger);
  stranger->m_islandPosition = 0;  // names the member's place
  island->RemoveBody(stranger);
  EXPECT_EQ(island->BodyCount(), 1u);
  EXPECT_EQ(member->m_island, island);
  ContactPair* pair = Pair(member, stranger);
  // The pair was not added to the island, whose pair list is empty, so index 12 must be refused
  // before it is used.
  pair->m_islandIndex = 12;
  island->RemoveContactPair(pair);
  EXPECT_EQ(pair->m_islandIndex, 12) << "not this island's: left alone";
  delete island;
}

TEST_F(IslandTest, RedistributeMovesBodiesThenTheirConstraints) {
  auto* source = new Island();
  auto* target = new Island();
  DynamicRigidBody* stay = Body();
  DynamicRigidBody* go = Body();
  DynamicRigidBody* last = Body();
  for (Collidable* b : {static_cast<Collidable*>(stay), static_cast<Collidable*>(go), static_cast<Collidable*>(last)}) {
    source->AddBody(b);
  }
  ContactPair* moving = Pair(go, stay);
  // Both pairs join the same two bodies in opposite order. The one whose first body is go moves
  // and the one whose first body is stay remains, so a pair follows its first body.
  ContactPair* staying = Pair(stay, go);
  source->AddContactPair(moving);
  source->AddContactPair(staying);
  TestJoint* joint = JointOf(go, nullptr);
  source->AddJoint(joint);
  // One entry per body, by place. When go leaves place 1, last moves there from place 2 and its
  // entry must move from targets[2] to targets[1]. The call therefore changes this array, and the
  // caller cannot reuse it as it was.
  Island* targets[3] = {source, target, source};
  source->Redistribute(targets, 3);
  EXPECT_EQ(source->BodyCount(), 2u);
  EXPECT_EQ(source->Body(1), last);
  EXPECT_EQ(last->m_islandPosition, 1);
  EXPECT_EQ(go->m_island, target);
  EXPECT_EQ(targets[1], source) << "the last body's entry moved with it";
  ASSERT_EQ(target->ContactPairCount(), 1u);
  EXPECT_EQ(target->ContactPairAt(0), moving);
  EXPECT_EQ(source->ContactPairAt(0), staying);
  EXPECT_EQ(staying->m_islandIndex, 0);
  EXPECT_EQ(joint->m_island, target);
  delete source;
  delete target;
}

TEST_F(IslandTest, SleepTestAndIntegration) {
  auto* island = new Island();
  DynamicRigidBody* a = Body();
  DynamicRigidBody* b = Body();
  island->AddBody(a);
  island->AddBody(b);
  a->m_linearVelocity = PhysVector4::Make(0.01f, 0, 0, 0);
  b->m_linearVelocity = PhysVector4::Make(5, 0, 0, 0);  // too fast to sleep
  island->TrySleep(1.0f, 0.5f, 0.1f, 0.1f);
  EXPECT_FALSE(island->IsSleeping()) << "one body not ready keeps all awake";
  EXPECT_EQ(a->Proxy()->ActivationStateBits(), kActivationReadyToSleep);
  EXPECT_EQ(a->m_linearVelocity.X(), 0.01f);

  // The first argument is the time step: at speed 5 a step of 1 moves b to 5, and a to 0.01. With
  // the second argument false the island stays awake and is integrated.
  island->Integrate(1.0f, false, 0.5f, 0.1f, 0.1f);
  EXPECT_EQ(b->Transform().row[3].X(), 5.0f);
  EXPECT_EQ(b->Proxy()->box[0], 5.0f) << "the bounds follow the integration";

  b->m_linearVelocity = PhysVector4::Zero();
  // With true the sleep test comes first. Both bodies are slow now, so the island falls asleep in
  // this call, velocities are zeroed and a stays at 0.01 instead of reaching 0.02.
  island->Integrate(1.0f, true, 0.5f, 0.1f, 0.1f);
  EXPECT_TRUE(island->IsSleeping());
  EXPECT_EQ(a->Proxy()->ActivationStateBits(), kActivationAsleep);
  EXPECT_EQ(a->m_linearVelocity.X(), 0.0f);
  EXPECT_EQ(a->Transform().row[3].X(), 0.01f) << "an island that fell asleep is not integrated";
  island->Wake();
  EXPECT_FALSE(island->IsSleeping());
  EXPECT_EQ(b->Proxy()->ActivationStateBits(), kActivationAwake);

  auto* empty = new Island();
  empty->TrySleep(1.0f, 0.5f, 0.1f, 0.1f);
  EXPECT_TRUE(empty->IsSleeping()) << "an island without bodies can always sleep";
  delete empty;
  delete island;
}

TEST_F(IslandTest, VelocityUpdateAppliesGravityAndDamping) {
  DynamicRigidBody* damped = Body();
  DynamicRigidBody* floating = Body();
  DynamicRigidBody* kinematic = Body();
  damped->SetLinearDamping(0.5f, 0.5f, 0.5f);
  damped->SetAngularDamping(0.5f);
  floating->m_bodyFlags |= kBodyIgnoreGravity;
  kinematic->SetKinematic(true);
  // A plain RigidBody among the dynamic ones: the update has to get past an element that has no
  // velocity to change.
  RigidBody* still = RigidBody::Create();
  bodies.push_back(still);
  for (DynamicRigidBody* b : {damped, floating, kinematic}) {
    b->m_linearVelocity = PhysVector4::Make(2, 4, 6, 0);
    b->m_angularVelocity = PhysVector4::Make(1, 2, 3, 0);
  }
  Collidable* range[] = {damped, floating, kinematic, still};
  const PhysVector4 gravity = PhysVector4::Make(0, 0, -10, 0);
  // Gravity is added before damping, so z becomes (6 - 10) * 0.5 = -2; damping first would give 6
  // * 0.5 - 10 = -7.
  UpdateVelocities(range, 4, 1.0f, gravity);
  EXPECT_EQ(damped->m_linearVelocity.X(), 1.0f);
  EXPECT_EQ(damped->m_linearVelocity.Z(), -2.0f) << "half of (6 - 10)";
  EXPECT_EQ(damped->m_angularVelocity.Z(), 1.5f);
  EXPECT_EQ(floating->m_linearVelocity.Z(), 6.0f) << "ignores gravity, no damping";
  EXPECT_EQ(kinematic->m_linearVelocity.Z(), 6.0f) << "kinematic bodies are skipped";
  UpdateVelocities(range, 1, 0.0f, gravity);
  EXPECT_EQ(damped->m_linearVelocity.X(), 1.0f) << "dt = 0: factors 1, no gravity increment";
  EXPECT_EQ(damped->m_linearVelocity.Z(), -2.0f);
}

TEST_F(IslandTest, ContactPairManifoldCache) {
  ContactPair* pair = Pair(Body(), Body());
  EXPECT_EQ(pair->m_flags, kContactPairResponds);
  EXPECT_EQ(pair->m_islandIndex, -1);
  ContactManifold* m[3] = {ContactManifold::Take(), ContactManifold::Take(), ContactManifold::Take()};
  // The first two entries differ just in the third key. FindManifold compares all three keys,
  // while TakeManifold below ignores the third and so has two candidates.
  pair->AddManifold(0, 1, 7, m[0]);
  pair->AddManifold(0, 1, 8, m[1]);
  pair->AddManifold(2, 1, 7, m[2]);
  EXPECT_EQ(m[1]->owner, pair);
  EXPECT_EQ(pair->FindManifold(0, 1, 8), m[1]);
  EXPECT_EQ(pair->FindManifold(2, 1, 8), nullptr);
  EXPECT_EQ(pair->TakeManifold(0, 1), m[1]) << "searched from the last entry";
  EXPECT_EQ(pair->ManifoldEntry(1).manifold, m[2]);
  // Removes the entry for m[2], which leaves m[0] as the one manifold still cached.
  pair->DropManifoldEntry(2, 1, 7);  // not returned to its pool
  EXPECT_EQ(pair->ManifoldCount(), 1u);
  PhysicsArray<ContactManifold*> target;
  // A count other than 0, so the reset on handing over can be seen.
  m[0]->pointCount = 3;
  pair->ReleaseContacts(&target);
  ASSERT_EQ(target.count, 1u);
  EXPECT_EQ(target[0], m[0]);
  EXPECT_EQ(m[0]->pointCount, 0u) << "reset when handed over";
  EXPECT_EQ(pair->ManifoldCount(), 0u);
  target.SetCapacity(0);
  // By now all three have left the pair: m[1] was taken, m[2] dropped and m[0] handed over. Each
  // goes back to the pool exactly once, from here.
  for (ContactManifold* each : m) ContactManifold::Give(each);
  // Reset must return this snapshot to its pool as well, not just clear the pointer, as the live
  // count below checks.
  pair->m_solverData = PairStateSnapshot::Take();
  pair->Reset();
  EXPECT_EQ(pair->m_solverData, nullptr);
  EXPECT_EQ(pair->BodyA(), nullptr);
  EXPECT_EQ(g_pools[kPoolContactSolverData]->LiveCount(), 0);
  EXPECT_EQ(g_pools[kPoolContactManifold]->LiveCount(), 0);
}

TEST_F(IslandTest, ReadsIslandsAndContactPairs) {
  // Object 0 and 1: bodies; 2: the island; 3: the contact pair, read after
  // the island that lists it.
  DynamicRigidBody* a = Body();
  DynamicRigidBody* b = Body();
  MotionBlobWriter w;
  // Index 4, two bodies, a flag byte that leaves the island asleep, one contact pair and no
  // joints. The counts must agree with the chunks that follow.
  w.Begin(Island::kChunkHeader).U32(4).U32(2).U8(7).U32(1).U32(0).End();
  w.Begin(Island::kChunkBodies).Ref(kTypeBody, 0).Ref(kTypeBody, 1).End();
  w.Begin(Island::kChunkContactPairs).Ref(kTypeContactPair, 3).End();
  w.Begin(Island::kChunkJoints).End();
  w.Begin(ContactPair::kChunkManifoldCount).U32(1).End();
  w.Begin(0x2E02).U32(1).End();
  w.Begin(0x2E03).Pad(60).End();
  w.Begin(ContactPair::kChunkBodies).Ref(kTypeBody, 0).Ref(kTypeBody, 1).End();
  // The pair links to itself through its A links. 0xFFFFEEEE stands for no object and reads back
  // as null.
  w.Begin(ContactPair::kChunkLinks)
      .Ref(kTypeContactPair, 3)
      .Ref(kTypeContactPair, 0xFFFFEEEE)
      .Ref(kTypeContactPair, 3)
      .Ref(kTypeContactPair, 0xFFFFEEEE)
      .End();
  w.Empty(ContactPair::kChunkUnread);
  w.Begin(ContactPair::kChunkIslandIndex).U32(0).End();

  auto* island = new Island();
  ContactPair* pair = Pair(a, b);
  // Three manifolds before the read: the data keeps one.
  for (int i = 0; i < 3; ++i) pair->AddManifold(static_cast<uint16_t>(i), 0, 0, ContactManifold::Take());
  EXPECT_EQ(g_pools[kPoolContactManifold]->LiveCount(), 3);

  MotionDataReader reader(w.Data(), w.Size());
  // Registration order gives the object numbers: a is 0 and b is 1, then the island and the pair
  // take 2 and 3 as they are read. Another order would break the references in the data.
  reader.RegisterObject(static_cast<Collidable*>(a), kTypeBody);
  reader.RegisterObject(static_cast<Collidable*>(b), kTypeBody);
  island->Read(reader);
  pair->Read(reader);
  EXPECT_FALSE(reader.HasError());
  // The island names the pair before the pair is read, so that pointer can be filled in only here.
  // The checks on members and links must come after this.
  EXPECT_TRUE(reader.ResolveFixUps());
  reader.Close();

  EXPECT_EQ(island->m_index, 4);
  EXPECT_TRUE(island->IsSleeping());
  ASSERT_EQ(island->BodyCount(), 2u);
  EXPECT_EQ(island->Body(1), b);
  ASSERT_EQ(island->ContactPairCount(), 1u);
  EXPECT_EQ(island->ContactPairAt(0), pair);
  EXPECT_EQ(pair->ManifoldCount(), 1u);
  EXPECT_EQ(g_pools[kPoolContactManifold]->LiveCount(), 1) << "two surplus manifolds went back";
  EXPECT_EQ(pair->ManifoldEntry(0).manifold->owner, pair);
  EXPECT_EQ(pair->ManifoldEntry(0).manifold->pointCount, 1u);
  EXPECT_EQ(pair->m_pair.serialA, a->Proxy()->serial);
  EXPECT_EQ(pair->m_pair.serialB, b->Proxy()->serial);
  EXPECT_EQ(pair->m_nextA, pair);
  EXPECT_EQ(pair->m_prevA, pair) << "stored as next A, next B, previous A, previous B";
  EXPECT_EQ(pair->m_nextB, nullptr);
  EXPECT_EQ(pair->m_islandIndex, 0);
  // Detach before the fixture destroys them.
  pair->m_nextA = pair->m_prevA = nullptr;
  island->RemoveContactPair(pair);
  delete island;
}

TEST_F(IslandTest, MalformedCountsAreRefused) {
  struct Case {
    const char* name;
    // Counts as declared in the header, while each chunk holds a single reference. 70000 is above
    // the limit of 65535, and 0x20000000 is over 536 million pairs.
    uint32_t bodies, pairs;
  };
  const Case cases[] = {
      {"more bodies than an island holds", 70000, 0},
      {"more pairs than the chunk holds", 0, 0x20000000},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w;
    w.Begin(Island::kChunkHeader).U32(0).U32(c.bodies).U8(0).U32(c.pairs).U32(0).End();
    w.Begin(Island::kChunkBodies).Ref(kTypeBody, 0).End();
    w.Begin(Island::kChunkContactPairs).Ref(kTypeContactPair, 0).End();
    w.Begin(Island::kChunkJoints).End();
    auto* island = new Island();
    MotionDataReader reader(w.Data(), w.Size());
    island->Read(reader);
    EXPECT_TRUE(reader.HasError()) << c.name;
    // A refused count leaves the island empty, not partly filled.
    EXPECT_EQ(island->BodyCount(), 0u) << c.name;
    EXPECT_EQ(island->ContactPairCount(), 0u) << c.name;
    reader.Close();
    delete island;
  }
  // A contact pair declaring more manifolds than the blob can describe.
  MotionBlobWriter w;
  // The blob ends after this count, so the reader has to refuse it before taking manifolds from
  // the pool; the live count below must be 0.
  w.Begin(ContactPair::kChunkManifoldCount).U32(1000000).End();
  ContactPair* pair = Pair(Body(), nullptr);
  MotionDataReader reader(w.Data(), w.Size());
  pair->Read(reader);
  EXPECT_TRUE(reader.HasError());
  EXPECT_EQ(pair->ManifoldCount(), 0u);
  EXPECT_EQ(g_pools[kPoolContactManifold]->LiveCount(), 0);
}

}  // namespace
