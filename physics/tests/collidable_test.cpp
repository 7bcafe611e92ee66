// Collidable: proxy, events and listeners, relation rings, data.
#include <gtest/gtest.h>

#include <vector>

#include "body_fixture.h"
#include "runtime/contactpair.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsworld.h"
#include "runtime/rigidbody.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::Bits;
using physics_test::CollidableChunks;
using physics_test::EventLog;
using testsupport::MotionBlobWriter;

using CollidableTest = BodyTest;

TEST_F(CollidableTest, ProxyStartsWithABoxThatHoldsEverything) {
  // The base's own box, before any body class updates it.
  using Plain = physics_test::PlainCollidable;
  auto* a = new Plain();
  auto* b = new Plain();
  ASSERT_TRUE(a->IsValid());
  const CollidableProxy& p = *a->Proxy();
  for (int k = 0; k < 3; ++k) {
    // 0xFF7FFFFF is -FLT_MAX and 0x7F7FFFFF is FLT_MAX, so box[0..2] is the low corner and
    // box[3..5] the high one. Comparing bits pins the exact pattern.
    EXPECT_EQ(Bits(p.box[k]), 0xFF7FFFFFu);
    EXPECT_EQ(Bits(p.box[3 + k]), 0x7F7FFFFFu);
  }
  EXPECT_EQ(p.broadPhaseHandle, -1);
  EXPECT_EQ(p.owner, a);
  EXPECT_EQ(p.world, nullptr);
  EXPECT_EQ(p.kind, kKindCollidable);
  EXPECT_EQ(p.rayCastFlags, ~uint64_t{0});
  EXPECT_EQ(p.filter, CollisionFilter::None());
  // Holds because a and b are created back to back; a proxy made between them would take the next
  // serial.
  EXPECT_EQ(b->Proxy()->serial, p.serial + 1) << "serials count up per proxy";
  EXPECT_EQ(a->m_index, Collidable::kNoIndex);
  EXPECT_EQ(a->m_islandPosition, Collidable::kNoIslandPosition);
  EXPECT_EQ(g_pools[kPoolCollidableProxy]->LiveCount(), 2);
  delete a;
  delete b;
  EXPECT_EQ(g_pools[kPoolCollidableProxy]->LiveCount(), 0) << "proxies go back to their pool";
  // The destroyed event goes out although this object was never in a world. The object is gone by
  // now, so the pointer can serve only as a key into the log.
  EXPECT_EQ(EventLog::Of(a), (std::vector<uint32_t>{kBodyEventDestroyed}));
}

TEST_F(CollidableTest, EventsReachTheListenersOnlyInAWorld) {
  RigidBody* body = RigidBody::Create();
  // These calls also set the starting state, disabled and kinematic, on which the event sequence
  // below depends.
  body->SetEnabled(false);
  body->SetKinematic(true);
  body->SetPosition(1, 2, 3);
  EXPECT_TRUE(EventLog::Of(body).empty()) << "a body in no world is silent";
  EXPECT_FALSE(body->IsEnabled());
  EXPECT_TRUE(body->IsKinematic());

  auto* world = new PhysicsWorld();
  world->AddBody(body);
  bool enabledDuringDisable = false;
  // The listener captures nothing, so the body and the result flag reach it through statics.
  static RigidBody* watched;
  static bool* seen;
  watched = body;
  seen = &enabledDuringDisable;
  CollidableListenerAdd([](Collidable* c, uint32_t e) {
    if (c == watched && e == kBodyEventDisabled) *seen = c->IsEnabled();
  });
  body->SetEnabled(true);
  body->SetEnabled(true);  // no change, no event
  body->SetEnabled(false);
  body->SetKinematic(true);  // unchanged
  body->SetKinematic(false);
  EXPECT_TRUE(enabledDuringDisable) << "event 7 goes out while the body still counts as enabled";
  // Five calls give three events: the second SetEnabled(true) and SetKinematic(true) ask for the
  // state already held. The exact match also shows that AddBody logs no event for the body.
  EXPECT_EQ(EventLog::Of(body), (std::vector<uint32_t>{kBodyEventEnabled, kBodyEventDisabled, kBodyEventKinematicCleared}));
  delete world;  // destroys the body
  EXPECT_EQ(EventLog::Of(body).back(), kBodyEventDestroyed);
}

TEST_F(CollidableTest, ListenersAreCalledInOrderAndRemovedByValue) {
  static std::vector<int> calls;
  // A static vector keeps its contents when the test runs again in the same process.
  calls.clear();
  // Kept in a variable because removal looks for the same value; a second lambda with the same
  // text would be a different function.
  const CollidableListener first = [](Collidable*, uint32_t) { calls.push_back(1); };
  const CollidableListener second = [](Collidable*, uint32_t) { calls.push_back(2); };
  CollidableListenerAdd(first);
  CollidableListenerAdd(second);
  EXPECT_EQ(CollidableListenerCount(), 4u);  // the world module's, the fixture's, then these two
  RigidBody* body = RigidBody::Create();
  auto* world = new PhysicsWorld();
  world->AddBody(body);
  body->NotifyListeners(kBodyEventStateChanged);
  // Both listeners were in place before AddBody, so exactly {1, 2} also shows that adding the body
  // called neither.
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  CollidableListenerRemove(first);
  calls.clear();
  body->NotifyListeners(kBodyEventStateChanged);
  EXPECT_EQ(calls, (std::vector<int>{2}));
  CollidableListenerRemove(first);  // no longer there: nothing happens
  EXPECT_EQ(CollidableListenerCount(), 3u);
  delete world;
}

TEST_F(CollidableTest, LiveContactPairsDecideIsolation) {
  RigidBody* a = RigidBody::Create();
  RigidBody* b = RigidBody::Create();
  EXPECT_FALSE(a->HasLiveContactPair());
  EXPECT_TRUE(a->IsIsolated());
  auto* pair = new ContactPair();
  // The two bodies are named before linking, since the pair has to join the rings of both.
  pair->m_pair = {a, b, a->Proxy()->serial, b->Proxy()->serial};
  pair->LinkIntoRings(kRingContactPairs);
  EXPECT_FALSE(a->HasLiveContactPair()) << "a pair in no island and not foreign";
  // Being linked is not enough: a pair counts as live once it has an island index, and 0 is a
  // valid one, or the foreign flag. The index goes back to -1 below so that the flag is tested
  // alone.
  pair->m_islandIndex = 0;
  EXPECT_TRUE(a->HasLiveContactPair());
  EXPECT_FALSE(b->IsIsolated());
  pair->m_islandIndex = -1;
  pair->m_flags |= kContactPairForeign;
  EXPECT_TRUE(b->HasLiveContactPair());
  // Unlinked before the deletes, so that no ring still leads to freed memory.
  pair->UnlinkFromRings(kRingContactPairs);
  EXPECT_EQ(a->GetRingHead(7), nullptr) << "unknown ring kinds read as empty";
  // The pair still carries the foreign flag, so had kind 7 landed in the contact ring, a would not
  // be isolated.
  a->SetRingHead(pair, 7);  // and are ignored
  EXPECT_TRUE(a->IsIsolated());
  delete pair;
  delete a;
  delete b;
}

TEST_F(CollidableTest, ReadFromData) {
  MotionBlobWriter w;
  CollidableChunks chunks;
  chunks.Write(w);
  RigidBody* body = RigidBody::Create();
  MotionDataReader reader(w.Data(), w.Size());
  // The qualified name calls Collidable's own reader without virtual dispatch, so an override in
  // the body class does not run.
  body->Collidable::Read(reader);
  EXPECT_FALSE(reader.HasError());
  ASSERT_EQ(reader.ObjectCount(), 1u);
  EXPECT_EQ(reader.ObjectAt(0), body);
  const CollidableProxy& p = *body->Proxy();
  EXPECT_EQ(body->m_islandPosition, 3);
  EXPECT_EQ(body->m_island, nullptr);
  // Index 1 is the low y and index 5 the high z, one value from each corner of the box.
  EXPECT_EQ(p.box[1], -2.0f);
  EXPECT_EQ(p.box[5], 3.0f);
  EXPECT_EQ(p.rayCastFlags, 0x1122334455667788ull);
  EXPECT_EQ(p.filter, (CollisionFilter{0xA, 0xB, 0xC, 0xD}));
  EXPECT_EQ(p.ActivationStateBits(), 2);
  EXPECT_EQ(p.flags, 0x08);
  EXPECT_EQ(body->m_bodyFlags, 0x0A);
  EXPECT_EQ(body->m_reportsFlags, 1);
  EXPECT_EQ(body->m_hostUserData, 0x34567890u) << "the low 32 bits of the stored word";
  EXPECT_EQ(body->Transform().row[0].Y(), 1.0f);
  EXPECT_EQ(body->Transform().row[3].Z(), 7.0f);
  reader.Close();
  delete body;
}

TEST_F(CollidableTest, ReadEdgeCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> flagsPayload;
    bool error;
    int16_t reports;
  };
  // The first byte holds flags and the next two the reports word, low byte first: {0x02, 0xFF,
  // 0x7F} gives 0x7FFF. With a single byte left over the word reads as 0, while an empty chunk is
  // an error and leaves the field alone.
  const Case cases[] = {
      {"one byte of flags: reports flags 0", {0x02}, false, 0},
      {"two bytes of flags: too short for the reports word", {0x02, 0x01}, false, 0},
      {"three bytes", {0x02, 0xFF, 0x7F}, false, 0x7FFF},
      {"empty flags chunk", {}, true, -1},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w;
    CollidableChunks chunks;
    chunks.flagsPayload = c.flagsPayload;
    chunks.withTransform = false;
    chunks.Write(w);
    RigidBody* body = RigidBody::Create();
    // Starting from -1 tells a field that was set to 0 from one that was never written.
    body->m_reportsFlags = -1;
    MotionDataReader reader(w.Data(), w.Size());
    body->Collidable::Read(reader);
    EXPECT_EQ(reader.HasError(), c.error) << c.name;
    EXPECT_EQ(body->m_reportsFlags, c.reports) << c.name;
    EXPECT_EQ(body->Transform().row[0].X(), 1.0f) << "an absent transform is unchanged";
    reader.Close();
    delete body;
  }
}

}  // namespace
