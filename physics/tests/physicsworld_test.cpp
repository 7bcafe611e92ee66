// Physics worlds, world settings and the part transform pool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_fixture.h"
#include "runtime/hostcallbacks.h"
#include "runtime/joint.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsworld.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/transformpool.h"
#include "runtime/worldsettings.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::EventLog;
using testsupport::MotionBlobWriter;

std::vector<std::string> g_log;

// Logs its name when destroyed, which makes visible both that a world deletes a joint and at what
// point.
struct TestJoint final : Joint {
  TestJoint(Collidable* a, Collidable* b, const char* n) : Joint(nullptr, a, b), name(n) {}
  ~TestJoint() override { g_log.push_back(std::string("delete ") + name); }
  Joint* Clone(const char*, Collidable*, Collidable*) override { return nullptr; }
  uint32_t GetType() const override { return 1; }
  void Read(MotionDataReader&) override {}
  std::string name;
};

// The collision world stand-in writes into the test's log, naming joints.
struct LoggingCollisionWorld final : physics_test::RecordingCollisionWorld {
  LoggingCollisionWorld() : RecordingCollisionWorld(&g_log) {}
  std::string JointName(const Joint* joint) const override { return static_cast<const TestJoint*>(joint)->name; }
};

class PhysicsWorldTest : public BodyTest {
 protected:
  // The log outlives each test, so it is emptied here, after the base set-up, to drop whatever
  // came before the test body.
  void SetUp() override {
    BodyTest::SetUp();
    g_log.clear();
  }
  LoggingCollisionWorld collisionWorld;
  std::string Added(Collidable* b) { return "body 0 " + std::to_string(b->Proxy()->serial); }
  std::string Removed(Collidable* b) { return "body 1 " + std::to_string(b->Proxy()->serial); }
};

// Follows the body array through removal by swapping. Five bodies hold indices 0 to 4; removing
// index 4 moves nothing, then removing index 1 puts bodies[3] in that slot and leaves three
// bodies.
TEST_F(PhysicsWorldTest, BodiesTakeTheirIndexAndTheWorldFlag) {
  auto* world = new PhysicsWorld();
  EXPECT_EQ(world->m_registryIndex, 0) << "registered with the root module";
  // Set before any body is added, since AddBody is what carries the flag over to the proxy checked
  // below.
  world->m_worldFlag = true;
  std::vector<RigidBody*> bodies;
  for (int i = 0; i < 5; ++i) {
    bodies.push_back(RigidBody::Create());
    world->AddBody(bodies.back());
  }
  EXPECT_FALSE(world->BodiesInline()) << "four fit inside the world";
  EXPECT_EQ(bodies[4]->m_index, 4u);
  EXPECT_EQ(bodies[4]->World(), world);
  EXPECT_NE(bodies[0]->Proxy()->flags & kProxyWorldFlag, 0);
  EXPECT_TRUE(g_log.empty()) << "a detached world tells no collision world";

  world->RemoveBody(bodies[4]);  // the last one: nothing moves
  EXPECT_EQ(world->BodyCount(), 4u);
  EXPECT_TRUE(EventLog::Of(bodies[4]).empty()) << "event 3 only from an attached world";
  // Attached only after the first removal, so bodies[4] leaves without an event and bodies[1] with
  // one. The five additions above were not logged either.
  world->m_collisionWorld = &collisionWorld;
  world->RemoveBody(bodies[1]);  // the last one takes its place and index
  EXPECT_EQ(world->Body(1), bodies[3]);
  EXPECT_EQ(bodies[3]->m_index, 1u);
  EXPECT_EQ(bodies[1]->World(), nullptr);
  EXPECT_EQ(bodies[1]->m_index, Collidable::kNoIndex);
  EXPECT_EQ(EventLog::Of(bodies[1]), (std::vector<uint32_t>{kBodyEventLeavesWorld}));
  world->AddBody(bodies[4]);
  world->RemoveBody(bodies[4]);
  EXPECT_EQ(g_log, (std::vector<std::string>{Removed(bodies[1]), Added(bodies[4]), Removed(bodies[4])}));
  world->m_collisionWorld = nullptr;
  // A body whose index names another body's place takes nobody's place.
  RigidBody* stray = RigidBody::Create();
  stray->m_index = 0;
  world->RemoveBody(stray);
  // Beyond the three bodies left, while index 0 above was in range but held by bodies[0]. Removal
  // therefore has to check both the range and who occupies the slot.
  stray->m_index = 1000;
  world->RemoveBody(stray);
  EXPECT_EQ(world->BodyCount(), 3u);
  EXPECT_EQ(world->Body(0), bodies[0]);
  delete stray;
  // Removed bodies belong to the caller. Bodies 0, 2 and 3 are still in the world and go with it,
  // which the live count of zero confirms.
  delete bodies[4];
  delete bodies[1];
  delete world;
  EXPECT_EQ(g_pools[kPoolRigidBody]->LiveCount(), 0);
  EXPECT_EQ(g_root->PhysicsWorlds().Count(), 0u);
}

// The joints form a triangle a-b-c plus one on c alone. Removing a must destroy exactly the two
// joints that touch it and unlink them from the rings of b and c as well.
TEST_F(PhysicsWorldTest, RemovingABodyDestroysItsJoints) {
  auto* world = new PhysicsWorld();
  RigidBody* a = RigidBody::Create();
  RigidBody* b = RigidBody::Create();
  RigidBody* c = RigidBody::Create();
  for (RigidBody* body : {a, b, c}) world->AddBody(body);
  world->AddJoint(new TestJoint(a, b, "ab"));
  world->AddJoint(new TestJoint(b, c, "bc"));
  world->AddJoint(new TestJoint(c, a, "ca"));
  world->AddJoint(new TestJoint(c, nullptr, "c"));
  EXPECT_NE(a->GetRingHead(kRingJoints), nullptr);
  EXPECT_TRUE(g_log.empty()) << "nothing told while the world is detached";

  g_log.clear();
  world->m_collisionWorld = &collisionWorld;
  world->RemoveBody(a);
  // The body's removal is told first, then each joint is told and deleted in turn, so the
  // collision world hears of a joint while it still exists.
  EXPECT_EQ(g_log, (std::vector<std::string>{Removed(a), "joint 3 ab", "delete ab", "joint 3 ca", "delete ca"}));
  EXPECT_EQ(EventLog::Of(a), (std::vector<uint32_t>{kBodyEventLeavesWorld}));
  EXPECT_EQ(world->JointCount(), 2u);
  EXPECT_EQ(a->GetRingHead(kRingJoints), nullptr);
  // Joints are also removed by swapping: from ab, bc, ca, c, dropping ab moves c to slot 0, and
  // dropping ca, by then last, moves nothing. That leaves c, bc.
  EXPECT_EQ(b->GetRingHead(kRingJoints), world->JointAt(1)) << "b keeps only its joint to c";
  // Detached so that the destruction log below holds only host callbacks and joint deletions.
  world->m_collisionWorld = nullptr;
  delete a;

  // Destruction: each body, last first, told to the host, then the world,
  // then the joints.
  g_log.clear();
  g_hostCallbacks->bodyEvent = [](Collidable* body, int32_t event, uintptr_t) {
    g_log.push_back("host body " + std::to_string(event) + " " + std::to_string(body->Proxy()->serial));
  };
  g_hostCallbacks->physicsWorldEvent = [](PhysicsWorld*, int32_t event, uintptr_t) {
    g_log.push_back("host world " + std::to_string(event));
    return 0;
  };
  // Copied now because deleting the world destroys both bodies and their proxies.
  const std::string bSerial = std::to_string(b->Proxy()->serial);
  const std::string cSerial = std::to_string(c->Proxy()->serial);
  delete world;
  // Removing a moved c into slot 0, so the array is c, b and last first means b before c. The
  // joints c, bc are likewise deleted from the end.
  EXPECT_EQ(g_log, (std::vector<std::string>{"host body 1 " + bSerial, "host body 1 " + cSerial, "host world 1",
                                             "delete bc", "delete c"}));
}

// A joint is announced on adding only if one of its bodies is enabled, dynamic and not kinematic.
// The pairs cover kinematic with static, kinematic with moving, moving with nothing, and a
// disabled body with static.
TEST_F(PhysicsWorldTest, JointCallbacksFollowTheBodiesStates) {
  auto* world = new PhysicsWorld();
  world->m_collisionWorld = &collisionWorld;
  RigidBody* still = RigidBody::Create();
  DynamicRigidBody* moving = DynamicRigidBody::Create();
  DynamicRigidBody* kinematic = DynamicRigidBody::Create();
  kinematic->SetKinematic(true);
  for (Collidable* body : std::initializer_list<Collidable*>{still, moving, kinematic}) world->AddBody(body);
  // The world is already attached, so adding the bodies was logged; only joint lines are of
  // interest from here.
  g_log.clear();
  auto* toStatic = new TestJoint(kinematic, still, "kinematic-static");
  auto* toMoving = new TestJoint(kinematic, moving, "kinematic-moving");
  auto* alone = new TestJoint(moving, nullptr, "alone");
  world->AddJoint(toStatic);
  world->AddJoint(toMoving);
  world->AddJoint(alone);
  // Disabled after three joints are in, so only the fourth is added with a disabled body. It stays
  // disabled for the removals below.
  moving->SetEnabled(false);
  world->AddJoint(new TestJoint(moving, still, "disabled"));
  EXPECT_EQ(g_log, (std::vector<std::string>{"joint 2 kinematic-moving", "joint 2 alone"}));

  g_log.clear();
  // With its body disabled, this joint would no longer count as active through its bodies. The
  // pointer is made up: only its being non-null matters, and it is cleared before the joint is
  // deleted.
  alone->m_island = reinterpret_cast<Island*>(0x10);  // in an island: active
  world->RemoveJoint(alone);
  world->RemoveJoint(toStatic);
  alone->m_island = nullptr;
  EXPECT_EQ(g_log, (std::vector<std::string>{"joint 3 alone"}));
  EXPECT_EQ(world->JointCount(), 2u);
  // Removing slot 2 moved the disabled joint there from slot 3, and removing slot 0 then moved it
  // to the front.
  EXPECT_EQ(still->GetRingHead(kRingJoints), world->JointAt(0)) << "only the disabled joint is left on the static body";
  // Unlike RemoveBody, RemoveJoint does not delete: the joint goes back to the caller.
  delete alone;
  delete toStatic;
  world->m_collisionWorld = nullptr;
  delete world;
}

TEST_F(PhysicsWorldTest, ReadsCountsReferencesAndOptionalChunks) {
  MotionBlobWriter w;
  w.Begin(0x0301).U64(0x77).End();
  // Body count first, then joint count. They announce the five body references and one joint
  // reference below, which give the six fix-ups expected.
  w.Begin(PhysicsWorld::kChunkCounts).U32(5).U32(1).End();
  w.Begin(PhysicsWorld::kChunkBodies);
  for (uint32_t i = 0; i < 5; ++i) w.Ref(kTypeBody, 10 + i);  // read later
  w.End();
  w.Begin(PhysicsWorld::kChunkJoints).Ref(kTypeJoint, 20).End();
  w.Begin(PhysicsWorld::kChunkWorldFlag).U8(1).End();
  auto* world = new PhysicsWorld();
  MotionDataReader reader(w.Data(), w.Size());
  world->Read(reader);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(world->m_hostUserData, 0x77u);
  EXPECT_EQ(world->BodyCount(), 5u) << "the pending bodies the scene load creates";
  EXPECT_EQ(world->JointCount(), 1u);
  EXPECT_EQ(reader.FixUpCount(), 6u);
  EXPECT_TRUE(world->m_worldFlag);
  EXPECT_EQ(world->m_collisionWorld, nullptr);
  // Unresolved: null slots, which the world skips on destruction.
  reader.Close();
  EXPECT_EQ(world->Body(0), nullptr);

  // A count whose references do not fit in the chunk is refused.
  MotionBlobWriter bad;
  // Announces 0x20000000 bodies while the next chunk holds a single reference. The read must fail
  // with the body count still at zero.
  bad.Begin(PhysicsWorld::kChunkCounts).U32(0x20000000).U32(0).End();
  bad.Begin(PhysicsWorld::kChunkBodies).Ref(kTypeBody, 0).End();
  auto* other = new PhysicsWorld();
  MotionDataReader badReader(bad.Data(), bad.Size());
  other->Read(badReader);
  EXPECT_TRUE(badReader.HasError());
  EXPECT_EQ(other->BodyCount(), 0u);
  badReader.Close();
  delete world;  // skips the empty slots
  delete other;

  // A collision world registers itself as its interface, so the stored
  // reference resolves to it.
  MotionBlobWriter attached;
  attached.Begin(PhysicsWorld::kChunkCounts).U32(0).U32(0).End();
  attached.Empty(PhysicsWorld::kChunkBodies);
  attached.Empty(PhysicsWorld::kChunkJoints);
  attached.Begin(PhysicsWorld::kChunkCollisionWorld).Ref(kTypeCollisionWorld, 0).End();
  auto* inWorld = new PhysicsWorld();
  MotionDataReader attachedReader(attached.Data(), attached.Size());
  // Registered before the read; the reference is already resolved when Read returns, without
  // waiting for Close.
  attachedReader.RegisterObject(static_cast<CollisionWorldInterface*>(&collisionWorld), kTypeCollisionWorld);
  inWorld->Read(attachedReader);
  EXPECT_FALSE(attachedReader.HasError());
  EXPECT_EQ(inWorld->m_collisionWorld, &collisionWorld);
  attachedReader.Close();
  inWorld->m_collisionWorld = nullptr;
  delete inWorld;
}

TEST(WorldSettingsTest, DefaultsAndPacking) {
  WorldSettings s;
  EXPECT_EQ(s.gravity[2], -10.0f);
  EXPECT_EQ(s.iterationCount, 8);
  EXPECT_EQ(s.solverValueB, -0.01f);
  // Mode 0, 8 iterations, second count 0, flags D, A and E set.
  EXPECT_EQ(s.PackedSolverWord(), 8u << 2 | 1u << 29 | 1u << 30 | 1u << 31);
  // The largest values the fields take: 2 bits of mode, 14 of iterations from bit 2 and 11 of
  // second count from bit 16. Together they fill bits 0 to 26, hence 0x07FFFFFF with the flags at
  // bits 29 to 31 clear.
  s.solverMode = 3;
  s.iterationCount = 0x3FFF;
  s.secondCount = 0x7FF;
  s.flagD = s.flagE = s.solverFlagA = false;
  EXPECT_EQ(s.PackedSolverWord(), 0x07FFFFFFu);
  WorldSettings copy(s);
  EXPECT_EQ(copy.secondCount, 0x7FF);
  WorldSettings assigned;
  assigned = s;
  EXPECT_EQ(assigned.solverMode, 3u);
}

// The mandatory fields take 51 bytes and each tolerance adds four, giving 55 and 59. A tolerance
// the chunk lacks becomes 0.001, and 50 bytes is one short of the mandatory part.
TEST(WorldSettingsTest, ReadTakesTheTolerancesTheChunkHolds) {
  struct Case {
    size_t payload;
    bool error;
    float toleranceA, toleranceB;
  };
  const Case cases[] = {{51, false, 0.001f, 0.001f}, {55, false, 0.25f, 0.001f}, {59, false, 0.25f, 0.5f},
                        {50, true, 0, 0}};
  for (const Case& c : cases) {
    MotionBlobWriter full;
    full.F32(1).F32(2).F32(-3).U8(0).F32(4).F32(5).U8(1).U8(0).U8(0).U8(0).U8(1).U8(2).U16(12).U16(3);
    full.F32(6).F32(7).F32(8).F32(9).F32(10).F32(0.25f).F32(0.5f);
    ASSERT_EQ(full.Size(), 59u);
    std::vector<uint8_t> payload = full.Bytes();
    payload.resize(c.payload);
    MotionBlobWriter w;
    w.Begin(WorldSettings::kChunkSettings).Bytes(payload.data(), payload.size()).End();
    WorldSettings s;
    // Neither a default nor a stored value, so it tells apart a tolerance reset to 0.001 by a
    // 51-byte chunk and one left alone by a failed read.
    s.toleranceA = 9.0f;
    MotionDataReader reader(w.Data(), w.Size());
    s.Read(reader);
    EXPECT_EQ(reader.HasError(), c.error) << c.payload;
    if (c.error) {
      EXPECT_EQ(s.gravity[2], -10.0f) << "a short chunk changes nothing";
      EXPECT_EQ(s.toleranceA, 9.0f);
      continue;
    }
    EXPECT_EQ(s.gravity[2], -3.0f);
    EXPECT_FALSE(s.solverFlagA);
    EXPECT_EQ(s.solverValueB, 5.0f);
    EXPECT_TRUE(s.flagC);
    EXPECT_FALSE(s.flagD);
    EXPECT_TRUE(s.flagG);
    EXPECT_EQ(s.solverMode, 2u);
    EXPECT_EQ(s.iterationCount, 12);
    EXPECT_EQ(s.secondCount, 3);
    EXPECT_EQ(s.solverValueG, 10.0f);
    EXPECT_EQ(s.toleranceA, c.toleranceA) << c.payload;
    EXPECT_EQ(s.toleranceB, c.toleranceB) << c.payload;
  }
}

using TransformPoolTest = physics_test::LibraryTest;

// Seventeen records need a second block of sixteen.
TEST_F(TransformPoolTest, RecordsComeFromBlocksOfSixteenAndTheIdentityIsShared) {
  const PhysTransform& identity = *IdentityTransformRecord();
  EXPECT_EQ(identity.row[1].Y(), 1.0f);
  EXPECT_EQ(identity.row[3].X(), 0.0f);
  std::vector<PhysTransform*> records;
  for (int i = 0; i < 17; ++i) records.push_back(TakeTransformRecord());
  EXPECT_EQ(TransformPool()->BlockCount(), 2u);
  EXPECT_EQ(TransformPool()->ElementSize(), 64u);
  // The shared identity is not a pool record; if giving it back were counted, the live count would
  // drop to 16.
  GiveTransformRecord(IdentityTransformRecord());  // never given back
  EXPECT_EQ(TransformPool()->LiveCount(), 17);
  for (PhysTransform* r : records) GiveTransformRecord(r);
  EXPECT_EQ(TransformPool()->LiveCount(), 0);
  EXPECT_EQ(TakeTransformRecord(), records.back()) << "last in, first out";
  // Returns the record taken in the check above, so none is left live at the end.
  GiveTransformRecord(records.back());
}

}  // namespace
