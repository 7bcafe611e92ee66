// Pair, contact and manifold records: keys, filters, body rings, overlap
// pairs and saved manifolds.
#include <gtest/gtest.h>

#include <vector>

#include "body_fixture.h"
#include "runtime/bodylink.h"
#include "runtime/collisionfilter.h"
#include "runtime/contactmanifold.h"
#include "runtime/motiondatareader.h"
#include "runtime/overlappair.h"
#include "runtime/rigidbody.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using testsupport::MotionBlobWriter;

// The second serial fills the high 32 bits and the first the low 32. So (5, 1) sorts before (1,
// 2), although 5 is greater than 1, and the first serial counts only when the second ones are
// equal.
TEST(PairKeyTest, TheSecondSerialDecidesFirst) {
  EXPECT_EQ(PairKey(5, 1), 0x0000000100000005ull);
  EXPECT_EQ(ComparePairKeys(PairKey(5, 1), PairKey(1, 2)), -1);
  EXPECT_EQ(ComparePairKeys(PairKey(1, 2), PairKey(5, 1)), 1);
  EXPECT_EQ(ComparePairKeys(PairKey(2, 7), PairKey(3, 7)), -1);
  EXPECT_EQ(ComparePairKeys(PairKey(0xFFFFFFFFu, 1), PairKey(0xFFFFFFFFu, 1)), 0);
  // Unsigned: a high bit does not make a key negative.
  EXPECT_EQ(ComparePairKeys(PairKey(0, 0x80000000u), PairKey(0, 1)), 1);
}

// The first word says what a filter is in and the second what it reacts to; the last two do the
// same for the local level. One level passes when either filter's reaction word shares a bit with
// the other's membership word.
TEST(CollisionFilterTest, Levels) {
  struct Case {
    const char* name;
    CollisionFilter a, b;
    bool sameObject, sameObjectOnly, expected;
  };
  const CollisionFilter cat1 = {0x1, 0x2, 0, 0};          // in 1, reacts to 2
  const CollisionFilter cat2 = {0x2, 0x0, 0, 0};          // in 2, reacts to nothing
  const CollisionFilter high = {0x1ull << 40, 0, 0, 0};   // the upper word counts
  const CollisionFilter seesHigh = {0, 0x1ull << 40, 0, 0};
  // The general words of these two match each other, and the 0x4 of one local pair meets the 0x4
  // of the other, so both levels pass.
  const CollisionFilter local1 = {0x1, 0x1, 0x4, 0x0};
  const CollisionFilter local2 = {0x1, 0x1, 0x0, 0x4};
  const Case cases[] = {
      {"response of a meets collision of b", cat1, cat2, false, false, true},
      {"either direction", cat2, cat1, false, false, true},
      {"no overlap", cat2, cat2, false, false, false},
      {"upper 32 bits", seesHigh, high, false, false, true},
      {"local words ignored without sameObject", cat2, cat2, false, true, false},
      {"sameObject with local words 0 fails", cat1, cat2, true, false, false},
      {"sameObject needs both levels", local1, local2, true, false, true},
      {"sameObjectOnly tests only the local level", {0, 0, 0x4, 0}, {0, 0, 0, 0x4}, true, true, true},
      {"sameObjectOnly without local match", cat1, cat2, true, true, false},
  };
  for (const Case& c : cases) {
    // The name tells which row failed, since an EXPECT lets the loop go on.
    EXPECT_EQ(CollisionFilter::Test(c.a, c.b, c.sameObject, c.sameObjectOnly), c.expected) << c.name;
  }
}

// The least that can go into a ring: the two bodies and the serials their proxies have at
// construction.
struct TestLink final : BodyLink {
  TestLink(Collidable* a, Collidable* b) { m_pair = {a, b, a->Proxy()->serial, b->Proxy()->serial}; }
};

std::vector<BodyLink*> Walk(Collidable* c, uint32_t ring) {
  std::vector<BodyLink*> out;
  ForEachInRing(c, c->GetRingHead(ring), [&](BodyLink* l) { out.push_back(l); });
  return out;
}

using BodyRingTest = BodyTest;

TEST_F(BodyRingTest, LinksGoRightAfterTheHeadAndUnlinkingTheHeadMovesIt) {
  RigidBody* a = RigidBody::Create();
  RigidBody* b = RigidBody::Create();
  RigidBody* c = RigidBody::Create();
  // The ring of a then mixes links that hold it on the A side with one that holds it on the B
  // side, so both sets of pointers get used.
  TestLink first(a, b), second(a, c), third(b, a);  // a is B of the third
  first.LinkIntoRings(kRingJoints);
  second.LinkIntoRings(kRingJoints);
  third.LinkIntoRings(kRingJoints);
  EXPECT_EQ(a->GetRingHead(kRingJoints), &first);
  // The third went in directly after the head, ahead of the second, which had been placed there
  // before it.
  EXPECT_EQ(Walk(a, kRingJoints), (std::vector<BodyLink*>{&first, &third, &second}));
  EXPECT_EQ(Walk(b, kRingJoints), (std::vector<BodyLink*>{&first, &third}));
  EXPECT_EQ(Walk(c, kRingJoints), (std::vector<BodyLink*>{&second}));
  EXPECT_EQ(a->GetRingHead(kRingContactPairs), nullptr) << "rings are separate";

  first.UnlinkFromRings(kRingJoints);
  // The ring ran first, third, second and back to first, so the member before the old head is the
  // second.
  EXPECT_EQ(a->GetRingHead(kRingJoints), &second) << "the previous member becomes the head";
  EXPECT_EQ(Walk(a, kRingJoints), (std::vector<BodyLink*>{&second, &third}));
  EXPECT_EQ(Walk(b, kRingJoints), (std::vector<BodyLink*>{&third}));
  EXPECT_FALSE(first.IsLinked());
  EXPECT_EQ(first.m_nextA, nullptr);
  EXPECT_EQ(first.m_prevB, nullptr);

  second.UnlinkFromRings(kRingJoints);
  EXPECT_EQ(c->GetRingHead(kRingJoints), nullptr) << "the only member leaves the ring empty";
  third.UnlinkFromRings(kRingJoints);
  EXPECT_EQ(a->GetRingHead(kRingJoints), nullptr);
  EXPECT_EQ(b->GetRingHead(kRingJoints), nullptr);
  EXPECT_NE(first.m_serial, second.m_serial);
  // The links are locals that outlive the bodies, so all three had to leave the rings before this.
  delete a;
  delete b;
  delete c;
}

TEST_F(BodyRingTest, OverlapPairSubPairsAndReports) {
  RigidBody* a = RigidBody::Create();
  RigidBody* b = RigidBody::Create();
  auto* pair = new OverlapPair();
  EXPECT_EQ(pair->m_state, OverlapPair::kConstructed);
  pair->m_pair = {a, b, 1, 2};
  // AddSubPair returns the index of the new entry.
  EXPECT_EQ(pair->AddSubPair(0, 1), 0u);
  EXPECT_EQ(pair->AddSubPair(2, 1), 1u);
  EXPECT_EQ(pair->AddSubPair(0, 3), 2u);
  // The shape index of a is in the low 16 bits and that of b in the high 16, so (2, 1) is stored
  // as 0x00010002.
  EXPECT_EQ(pair->m_subPairs[1], 2u | 1u << 16);
  // Set by hand, so that the later change to ended can be seen.
  pair->m_state = OverlapPair::kOverlapping;

  // Drops (0, 1) and (2, 1), whose high half is 1. The remaining (0, 3) moves down to slot 0, and
  // with an entry left the state stays as it was.
  pair->ForgetShape(b, 1);  // high halves
  ASSERT_EQ(pair->m_subPairs.count, 1u);
  EXPECT_EQ(pair->m_subPairs[0], 0u | 3u << 16);
  EXPECT_EQ(pair->m_state, OverlapPair::kOverlapping);
  pair->ForgetShape(a, 0);  // low halves: the list empties, the pair ends
  EXPECT_EQ(pair->m_subPairs.count, 0u);
  EXPECT_EQ(pair->m_state, OverlapPair::kEnded);

  // Adding an entry does not revive an ended pair: the report below shows one sub-pair and still
  // the ended state.
  pair->AddSubPair(4, 5);
  OverlapPair::ReportRecord out[1] = {};
  uint32_t index = 0;
  // The record is written from the side of the body asked for, so b comes first although it is the
  // second of the pair. The index moves on to the next unused record.
  EXPECT_EQ(pair->Report(b, out, 1, &index), 1);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(out[0].body, b);
  EXPECT_EQ(out[0].other, a);
  EXPECT_EQ(out[0].state, OverlapPair::kEnded);
  EXPECT_EQ(out[0].subPairCount, 1u);
  EXPECT_EQ(pair->Report(a, out, 1, &index), 1) << "capacity reached: nothing written, still 1";
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(out[0].body, b);

  pair->Clear();
  EXPECT_EQ(pair->BodyA(), nullptr);
  EXPECT_EQ(pair->m_subPairs.count, 0u);
  delete pair;
  delete a;
  delete b;
}

using ManifoldTest = physics_test::LibraryTest;

// Each float is the base plus its position in the chunk, so a field read from the wrong offset
// shows a wrong number.
void WritePoint(MotionBlobWriter& w, float base) {
  w.Begin(ContactManifold::kChunkPoint);
  for (int i = 0; i < 10; ++i) w.F32(base + static_cast<float>(i));  // A, B, normal, separation
  // The manifold key is saved as two 16-bit halves, low half first: 0x3456 and 0x0012 load as
  // 0x00123456.
  w.F32(base + 10).U32(0xDEADBEEF).U16(7).U16(9).U16(0x3456).U16(0x0012).U32(0xABCD).End();
}

TEST_F(ManifoldTest, LoadReadsTheSavedPoints) {
  MotionBlobWriter w;
  w.Begin(ContactManifold::kChunkPointCount).U32(2).End();
  WritePoint(w, 100.0f);
  // Another base, so that the second point can be told from the first after loading.
  WritePoint(w, 200.0f);
  ContactManifold* m = ContactManifold::Take();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags, kManifoldResponds);
  EXPECT_EQ(m->pointCount, 0u);
  MotionDataReader reader(w.Data(), w.Size());
  m->Load(reader);
  EXPECT_FALSE(reader.HasError());
  ASSERT_EQ(m->pointCount, 2u);
  const ManifoldPoint& p = m->points[1];
  EXPECT_EQ(p.pointA[0], 200.0f);
  // The last float of B is the sixth in the chunk, at position 5: 200 + 5.
  EXPECT_EQ(p.pointB[2], 205.0f);
  EXPECT_EQ(p.normal[0], 206.0f);
  EXPECT_EQ(p.separation, 209.0f);
  EXPECT_EQ(p.normalImpulse, 210.0f);
  EXPECT_EQ(p.rowIndex, 0xDEADBEEFu);
  EXPECT_EQ(p.shapeA, 7);
  EXPECT_EQ(p.shapeB, 9);
  EXPECT_EQ(p.manifoldKey, 0x00123456u);
  EXPECT_EQ(p.featureId, 0xABCDu);
  m->Clear();
  EXPECT_EQ(m->pointCount, 0u);
  ContactManifold::Give(m);
}

TEST_F(ManifoldTest, MalformedAndEmptySavedForms) {
  {
    // A count of 0 reads only its own chunk: the point after it stays.
    MotionBlobWriter w;
    w.Begin(ContactManifold::kChunkPointCount).U32(0).End();
    WritePoint(w, 1.0f);
    ContactManifold* m = ContactManifold::Take();
    MotionDataReader reader(w.Data(), w.Size());
    m->Load(reader);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(m->pointCount, 0u);
    // The 60 equals the bytes WritePoint puts in a chunk: eleven floats, two 32-bit and four
    // 16-bit values, 44 + 8 + 8.
    EXPECT_TRUE(reader.FindChunk(ContactManifold::kChunkPoint, 60, 1, true));
    ContactManifold::Give(m);
  }
  {
    // More than four points cannot be held: refused, four kept.
    MotionBlobWriter w;
    w.Begin(ContactManifold::kChunkPointCount).U32(9).End();
    // All nine points are really there, so the error comes from the count and not from missing
    // data.
    for (int i = 0; i < 9; ++i) WritePoint(w, 1.0f);
    ContactManifold* m = ContactManifold::Take();
    MotionDataReader reader(w.Data(), w.Size());
    m->Load(reader);
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(m->pointCount, 4u);
    ContactManifold::Give(m);
  }
  {
    // A missing point chunk fails the read and keeps the point's contents.
    MotionBlobWriter w;
    w.Begin(ContactManifold::kChunkPointCount).U32(1).End();
    ContactManifold* m = ContactManifold::Take();
    // A marker that no chunk supplies: finding it unchanged after Load shows that the failed read
    // did not touch the point.
    m->points[0].separation = -3.0f;
    MotionDataReader reader(w.Data(), w.Size());
    m->Load(reader);
    EXPECT_TRUE(reader.HasError());
    EXPECT_EQ(m->points[0].separation, -3.0f);
    ContactManifold::Give(m);
  }
}

}  // namespace
