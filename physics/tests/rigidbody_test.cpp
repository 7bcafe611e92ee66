// Rigid bodies: parts, aggregates, bounding box, kinematic parts, cloning
// and data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_fixture.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/overlappair.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"
#include "runtime/transformpool.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::CollidableChunks;
using physics_test::EventLog;
using physics_test::RotationZ;
using physics_test::TestMeshShape;
using physics_test::Translation;
using testsupport::MotionBlobWriter;

using RigidBodyTest = BodyTest;

// Each entry is "index:event:user", appended in call order, so a test can compare the whole
// sequence at once. The list is global because the callback that fills it captures nothing.
std::vector<std::string> g_shapeEvents;

// Empties the list before installing the callback, so that a test sees only its own events. It
// must run before the calls whose events are wanted.
void RecordShapeEvents() {
  g_shapeEvents.clear();
  g_hostCallbacks->shapeEvent = [](Collidable*, int32_t index, int32_t event, uintptr_t user) {
    g_shapeEvents.push_back(std::to_string(index) + ":" + std::to_string(event) + ":" + std::to_string(user));
  };
}

TEST_F(RigidBodyTest, ConstructionAndThePartInsideTheBody) {
  RigidBody* body = RigidBody::Create();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Proxy()->kind, kKindRigidBody);
  EXPECT_TRUE(body->IsKind(1));
  EXPECT_FALSE(body->IsKind(kKindDynamicRigidBody));
  // Without parts the box is the body's position.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(body->Proxy()->box[k], 0.0f);
  // The capacity goes 1, 2, 4 while the parts go 1, 2, 3, so it doubles when full. The first slot
  // lies inside the body; the second part moves the array out of it.
  EXPECT_EQ(body->PartCapacity(), 1u);
  body->AddPart(new SphereShape(1.0f), PhysTransform::Identity());
  EXPECT_TRUE(body->PartsInline()) << "one part stays inside the body";
  EXPECT_EQ(body->Part(0).transform, IdentityTransformRecord());
  body->AddPart(new SphereShape(1.0f), Translation(3, 0, 0));
  EXPECT_FALSE(body->PartsInline());
  EXPECT_EQ(body->PartCapacity(), 2u);
  body->AddPart(new SphereShape(1.0f), PhysTransform::Identity());
  EXPECT_EQ(body->PartCapacity(), 4u);
  EXPECT_EQ(body->UsedPartCount(), 3);
  EXPECT_EQ(body->Part(1).transform->row[3].X(), 3.0f);
  // Of the three parts only the one at x = 3 takes a record from the pool. The two identity parts
  // point at the shared record.
  EXPECT_EQ(TransformPool()->LiveCount(), 1);
  delete body;
  EXPECT_EQ(TransformPool()->LiveCount(), 0) << "private transforms go back";
  EXPECT_EQ(g_pools[kPoolSphereShape]->LiveCount(), 0) << "the body owns its shapes";
  EXPECT_EQ(g_pools[kPoolRigidBody]->LiveCount(), 0);
}

// Part indices stay stable: a removal in the middle leaves a hole instead of moving later parts
// down, and the next added part takes that hole.
TEST_F(RigidBodyTest, PartsAndHoles) {
  RecordShapeEvents();
  RigidBody* body = RigidBody::Create();
  auto* world = new PhysicsWorld();
  world->AddBody(body);
  for (int i = 0; i < 3; ++i) {
    auto* s = new SphereShape(1.0f);
    // The user data becomes the last field of the shape event, so 10, 11 and 12 tell which shape
    // was reported.
    s->m_userData = 10 + i;
    EXPECT_EQ(body->AddPart(s, Translation(static_cast<float>(i), 0, 0)), i);
  }
  // Drops the events of the setup, so that the list compared at the end starts with the first
  // removal.
  EventLog::Events().clear();
  body->RemovePart(1);  // a hole in the middle
  EXPECT_EQ(body->PartCount(), 3u);
  EXPECT_EQ(body->UsedPartCount(), 2);
  EXPECT_EQ(body->Part(1).transform, IdentityTransformRecord());
  EXPECT_EQ(body->AddPart(new BoxShape(1, 1, 1), PhysTransform::Identity()), 1) << "the hole is filled";
  body->RemovePart(2);
  body->RemovePart(1);
  // Part 2 went first and left the hole at 1 alone. Removing part 1 as well takes the count from 3
  // straight to 1, because no used part follows index 0.
  EXPECT_EQ(body->PartCount(), 1u) << "trailing holes are dropped";
  body->RemovePart(0);
  EXPECT_EQ(body->PartCount(), 0u);
  EXPECT_EQ(body->UsedPartCount(), 0);
  // One entry for each removal, in order. The third is the box that filled the hole; its user data
  // was never set and reads 0. Additions leave no entry here, although the callback was installed
  // before them.
  EXPECT_EQ(g_shapeEvents, (std::vector<std::string>{"1:1:11", "2:1:12", "1:1:0", "0:1:10"}));
  // Body events do cover additions: the 0 is the box added between the first removal and the other
  // three.
  EXPECT_EQ(EventLog::Of(body), (std::vector<uint32_t>{1, 0, 1, 1, 1}));
  delete world;
}

TEST_F(RigidBodyTest, AggregatesAndBoundingBox) {
  RigidBody* body = RigidBody::Create();
  body->SetTransform(RotationZ(1.5707964f, 10, 0, 0));
  const int32_t a = body->AddPart(new BoxShape(1, 2, 3), Translation(5, 0, 0));
  const int32_t b = body->AddPart(new SphereShape(0.5f), PhysTransform::Identity());
  // The box: its part position (5, 0, 0) turned onto y, its x and y extents
  // exchanged.
  const float* box = body->Proxy()->box;
  // The part centre (5, 0, 0) turns to (0, 5, 0) and moves to (10, 5, 0). With half extents now
  // (2, 1, 3) the box spans x 8 to 12, y 4 to 6, z -3 to 3. The sphere at (10, 0, 0) adds only the
  // lower y bound, -0.5.
  EXPECT_NEAR(box[0], 8.0f, 1e-5f);
  EXPECT_NEAR(box[1], -0.5f, 1e-5f);
  EXPECT_NEAR(box[2], -3.0f, 1e-5f);
  EXPECT_NEAR(box[3], 12.0f, 1e-5f);
  EXPECT_NEAR(box[4], 6.0f, 1e-5f);
  EXPECT_NEAR(box[5], 3.0f, 1e-5f);
  PhysTransform world;
  body->GetPartWorldTransform(a, world);
  EXPECT_NEAR(world.row[3].X(), 10.0f, 1e-5f);
  EXPECT_NEAR(world.row[3].Y(), 5.0f, 1e-5f);
  EXPECT_NEAR(world.row[0].Y(), 1.0f, 1e-6f);

  EXPECT_EQ(body->Proxy()->rayCastFlags, ~uint64_t{0});
  EXPECT_EQ(body->Proxy()->flags & kProxyNoShapeCollides, 0);
  // The two parts get separate bits in every field, so the body's values below can only come from
  // combining both: 0x1 with 0x2 gives 0x3, and 0x4 with 0x8 gives 0xC. Writing part fields
  // directly leaves the body's aggregates untouched, hence the explicit recompute.
  body->Part(a).filter = {0x1, 0x10, 0x100, 0x1000};
  body->Part(b).filter = {0x2, 0x20, 0x200, 0x2000};
  body->Part(a).rayCastFlags = 0x4;
  body->Part(b).rayCastFlags = 0x8;
  // Only part a stops colliding and answering rays. The body's "none does" flags must stay clear
  // as long as part b still does both.
  body->Part(a).flags &= static_cast<uint8_t>(~(kPartCollides | kPartRayCast));
  body->RecomputeAggregates();
  EXPECT_EQ(body->Proxy()->filter, (CollisionFilter{0x3, 0x30, 0x300, 0x3000}));
  EXPECT_EQ(body->Proxy()->rayCastFlags, 0xCu);
  EXPECT_EQ(body->Proxy()->flags & kProxyNoShapeCollides, 0);
  EXPECT_EQ(body->m_bodyFlags & kBodyNoRayCast, 0);
  body->SetPartsCollide(false);
  body->SetPartsRayCast(false);
  body->RecomputeAggregates();
  EXPECT_NE(body->Proxy()->flags & kProxyNoShapeCollides, 0);
  EXPECT_NE(body->m_bodyFlags & kBodyNoRayCast, 0);
  body->SetCollisionFlags(0x1, 0x2);
  body->SetLocalResponseFlags(0x77);
  // The two 32-bit arguments form one 64-bit mask, the first in the low half and the second in the
  // high half.
  EXPECT_EQ(body->Part(b).filter.collision, 0x200000001ull);
  EXPECT_EQ(body->Part(a).filter.localResponse, 0x77u);
  delete body;
}

TEST_F(RigidBodyTest, PartTransformsAndPendingRefresh) {
  RigidBody* body = RigidBody::Create();
  const int32_t i = body->AddPart(new SphereShape(1.0f), Translation(2, 0, 0));
  PhysTransform* record = body->Part(i).transform;
  EXPECT_NE(record, IdentityTransformRecord());
  EXPECT_TRUE(body->SetPartPosition(i, 4, 0, 0, false));
  EXPECT_EQ(body->Part(i).transform, record) << "the private record is rewritten";
  EXPECT_EQ(body->m_pendingRefresh, 1);
  EXPECT_EQ(body->Proxy()->box[0], 1.0f) << "the box is stale until a refresh";
  EXPECT_FALSE(body->SetPartPosition(i, 4, 0, 0, true));
  // The box follows even though the position is the same as in the call before: the sphere of
  // radius 1 at x = 4 starts at x = 3. The value 1 seen earlier was still that of the old position
  // x = 2.
  EXPECT_EQ(body->Proxy()->box[0], 3.0f);
  EXPECT_EQ(body->m_pendingRefresh, 0);
  // Within 1e-6 of the identity: the shared record, the private one back.
  PhysTransform nearly = Translation(5e-7f, 0, 0);
  // Each element is off by no more than 5e-7, in the rotation as well as in the position, so the
  // whole transform counts as the identity.
  nearly.row[0] = PhysVector4::Make(1.0f - 5e-7f, 5e-7f, 0, 0);
  body->SetPartTransform(i, nearly, true);
  EXPECT_EQ(body->Part(i).transform, IdentityTransformRecord());
  EXPECT_EQ(TransformPool()->LiveCount(), 0);
  body->SetPartTransform(i, Translation(2e-6f, 0, 0), true);
  EXPECT_NE(body->Part(i).transform, IdentityTransformRecord()) << "beyond 1e-6 a record is taken";
  delete body;
}

TEST_F(RigidBodyTest, NonConvexPartsOnDynamicBodiesAreActiveOnlyWhileKinematic) {
  RigidBody* still = RigidBody::Create();
  const int32_t s = still->AddPart(new TestMeshShape(), PhysTransform::Identity());
  // The mask keeps the low five bits, so that the comparison covers just those part flags.
  EXPECT_EQ(still->Part(s).flags & 0x1F, kPartActive | kPartCollides | kPartRayCast);
  EXPECT_EQ(still->Part(s).mass, 0.0f);

  DynamicRigidBody* moving = DynamicRigidBody::Create();
  const int32_t m = moving->AddPart(new TestMeshShape(), PhysTransform::Identity());
  const int32_t c = moving->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
  EXPECT_EQ(moving->Part(m).flags & (kPartDynamic | kPartActive), 0);
  EXPECT_EQ(moving->Part(c).flags & 0x1F, kPartDynamic | kPartActive | kPartCollides | kPartRayCast);
  // Half extents of 0.5 give a volume of 1, hence a mass of 1000.
  EXPECT_EQ(moving->Part(c).mass, 1000.0f) << "a convex part weighs its volume at density 1000";
  moving->SetKinematic(true);
  EXPECT_NE(moving->Part(m).flags & kPartActive, 0);
  moving->SetKinematic(false);
  EXPECT_EQ(moving->Part(m).flags & kPartActive, 0);
  EXPECT_NE(moving->Part(c).flags & kPartActive, 0);
  delete still;
  delete moving;
}

TEST_F(RigidBodyTest, ReportsFlagFollowsThePartsAndRemovalForgetsCachedContacts) {
  RigidBody* a = RigidBody::Create();
  RigidBody* b = RigidBody::Create();
  auto* world = new PhysicsWorld();
  world->AddBody(a);
  a->AddPart(new SphereShape(1), PhysTransform::Identity());
  const int32_t reporting = a->AddPart(new SphereShape(1), PhysTransform::Identity());
  a->Part(reporting).flags |= kPartReportsContacts;
  // Drops the events of adding the body and its parts, so the list checked below starts with the
  // one UpdateReportsFlag sends.
  EventLog::Events().clear();
  a->UpdateReportsFlag();
  EXPECT_EQ(a->m_reportsFlags & 1, 1);

  // A contact pair with manifolds for both parts, and an overlap pair.
  auto* pair = new ContactPair();
  pair->m_pair = {b, a, b->Proxy()->serial, a->Proxy()->serial};  // a is B
  pair->LinkIntoRings(kRingContactPairs);
  ContactManifold* keep = ContactManifold::Take();
  ContactManifold* drop = ContactManifold::Take();
  // Without its flags this manifold does not make the pair respond, so the pair's flag must be
  // worked out again once the other manifold is gone.
  keep->flags = 0;
  pair->AddManifold(0, 0, 1, keep);
  // Body a is second in this pair, so its part index is the second argument. The overlap pair
  // below has a first instead, which makes the removal look up its part on either side.
  pair->AddManifold(0, static_cast<uint16_t>(reporting), 1, drop);
  auto* overlap = new OverlapPair();
  overlap->m_pair = {a, b, a->Proxy()->serial, b->Proxy()->serial};
  overlap->LinkIntoRings(kRingOverlapPairs);
  overlap->AddSubPair(static_cast<uint32_t>(reporting), 0);
  overlap->m_state = OverlapPair::kOverlapping;

  a->RemovePart(reporting);
  EXPECT_EQ(a->m_reportsFlags & 1, 0);
  EXPECT_EQ(EventLog::Of(a), (std::vector<uint32_t>{kBodyEventReportsContacts, kBodyEventStopsReporting, kBodyEventPartRemoved}));
  ASSERT_EQ(pair->ManifoldCount(), 1u);
  EXPECT_EQ(pair->ManifoldEntry(0).manifold, keep);
  EXPECT_EQ(pair->m_flags & kContactPairResponds, 0) << "the remaining manifold does not respond";
  // The removed part was in the only sub-pair, so nothing is left overlapping.
  EXPECT_EQ(overlap->m_state, OverlapPair::kEnded);
  // The pairs were linked by hand, so they must leave the rings while both bodies still exist,
  // before the deletes below.
  pair->UnlinkFromRings(kRingContactPairs);
  overlap->UnlinkFromRings(kRingOverlapPairs);
  delete pair;
  delete overlap;
  delete b;
  delete world;
  // The test releases neither manifold itself: one goes back with the removed part, the other with
  // the pair.
  EXPECT_EQ(g_pools[kPoolContactManifold]->LiveCount(), 0);
}

TEST_F(RigidBodyTest, CloneCopiesShapesFiltersAndTransform) {
  RigidBody* body = RigidBody::Create();
  auto* material = new PhysicsMaterial(nullptr, 0.5f, 3, 0.1f);
  material->AddRef();  // the test's own
  auto* box = new BoxShape(1, 2, 3);
  box->SetMaterial(material);
  box->m_userData = 7;
  const int32_t p = body->AddPart(box, Translation(1, 0, 0));
  body->AddPart(new SphereShape(2), PhysTransform::Identity());
  body->RemovePart(1);
  body->Part(p).filter = {0x5, 0x6, 0x7, 0x8};
  // Changes the flags directly, leaving the collide and ray cast bits set on an inactive part. The
  // clone is expected to come out without them.
  body->Part(p).flags = static_cast<uint8_t>((body->Part(p).flags & ~kPartActive) | kPartReportsContacts);
  body->Part(p).mass = 99.0f;
  body->RecomputeAggregates();
  body->SetContactsSuspended(true);
  body->SetTransform(Translation(0, 0, 4));

  auto* clone = static_cast<RigidBody*>(body->Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->World(), nullptr);
  ASSERT_EQ(clone->UsedPartCount(), 1);
  const BodyPart& copy = clone->Part(0);
  const auto* copiedBox = static_cast<const BoxShape*>(copy.shape);
  EXPECT_NE(copiedBox, box);
  EXPECT_EQ(copiedBox->m_halfExtents[2], 3.0f);
  EXPECT_EQ(copiedBox->m_material, material);
  EXPECT_EQ(copiedBox->m_userData, 0u);
  EXPECT_EQ(copy.filter, (CollisionFilter{0x5, 0x6, 0x7, 0x8}));
  // Half extents (1, 2, 3) give a volume of 2 * 4 * 6 = 48, hence 48000 rather than the 99 set on
  // the source part.
  EXPECT_EQ(copy.mass, 48000.0f) << "masses are not copied: the volume's at density 1000";
  EXPECT_EQ(copy.transform->row[3].X(), 1.0f);
  EXPECT_EQ(copy.flags & (kPartCollides | kPartRayCast), 0) << "an inactive source part neither collides nor answers rays";
  EXPECT_EQ(clone->m_reportsFlags & 1, 1);
  EXPECT_EQ(clone->Proxy()->filter, (CollisionFilter{0x5, 0x6, 0x7, 0x8}));
  EXPECT_NE(clone->Proxy()->flags & kProxyContactsSuspended, 0);
  EXPECT_EQ(clone->Transform().row[3].Z(), 4.0f);
  // The position z = 4 minus the half extent 3, so the clone's box is already up to date.
  EXPECT_EQ(clone->Proxy()->box[2], 1.0f);
  // The three references are the test's own, the source box's and the cloned box's. Deleting both
  // bodies leaves the test's.
  EXPECT_EQ(material->ReferenceCount(), 3);
  delete clone;
  delete body;
  EXPECT_EQ(material->ReferenceCount(), 1);
  material->Release();
}

// A rigid body as stored: the Collidable chunks, then its own.
void WriteRigidBody(MotionBlobWriter& w, const std::vector<std::vector<uint8_t>>& parts) {
  CollidableChunks chunks;
  chunks.activation = 0;
  chunks.proxyFlags = 0;
  chunks.Write(w);
  w.Begin(RigidBody::kChunkTransform);
  for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 9.f, 8.f, 7.f}) w.F32(f);
  w.End();
  // The count includes empty parts, since each of them has a chunk of its own and keeps its index.
  w.Begin(RigidBody::kChunkPartCount).U32(static_cast<uint32_t>(parts.size())).End();
  for (const auto& part : parts) {
    if (part.empty()) {
      w.Empty(RigidBody::kChunkEmptyPart);
    } else {
      w.Begin(RigidBody::kChunkPart).Bytes(part.data(), part.size()).End();
    }
  }
}

// Builds one stored part and cuts it to the given length. The five flag bytes come last, so 97
// bytes keep them all, while 95 drop the last two, contact reports and active, and the reader has
// to fall back on defaults.
std::vector<uint8_t> PartPayload(uint32_t shapeIndex, size_t length, float x) {
  MotionBlobWriter w;
  w.Ref(kTypeShape, shapeIndex);
  for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, x, 0.f, 0.f}) w.F32(f);
  w.U64(0x55).U64(0x1).U64(0x2).U32(0x3).U32(0x4).F32(12.5f);
  w.U8(1).U8(0).U8(1).U8(1).U8(0);  // dynamic, no collide, ray cast, reports, inactive
  std::vector<uint8_t> bytes = w.Bytes();
  bytes.resize(length);
  return bytes;
}

TEST_F(RigidBodyTest, ReadsItsPartsThroughTheRegistry) {
  MotionBlobWriter w;
  w.Begin(kChunkBodyKind).U16(kKindRigidBody).U16(0).End();
  // Part 0 refers forward to the shape read after the body (object 1);
  // part 1 is empty; part 2 stops after its 95th byte.
  WriteRigidBody(w, {PartPayload(1, 97, 2.0f), {}, PartPayload(0xFFFFEEEE, 95, 0.0f)});
  w.Begin(kChunkShapeKind).U16(kShapeSphere).End();
  w.Begin(0x1202).Ref(kTypeMaterial, 0xFFFFEEEE).End();  // no null index for counted references
  w.Begin(SphereShape::kChunkRadius).F32(0.25f).End();

  MotionDataReader reader(w.Data(), w.Size());
  // Objects are read in stored order, the body as object 0 and the shape as object 1. Part 0
  // therefore has no shape yet and gets it only when the fix-ups are resolved.
  auto* body = static_cast<RigidBody*>(g_objectRegistry->CreateBody(reader));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->IsKind(kKindRigidBody));
  EXPECT_FALSE(reader.HasError());
  Shape* shape = g_objectRegistry->CreateShape(reader);
  ASSERT_NE(shape, nullptr);
  EXPECT_FALSE(reader.HasError());
  // A counted reference has no null index: it waits as a fix-up that
  // cannot be resolved.
  EXPECT_FALSE(reader.ResolveFixUps());
  EXPECT_EQ(shape->m_material, nullptr);
  reader.Close();

  EXPECT_EQ(body->Transform().row[3].X(), 9.0f);
  ASSERT_EQ(body->PartCount(), 3u);
  EXPECT_EQ(body->UsedPartCount(), 2);
  const BodyPart& p0 = body->Part(0);
  // The forward reference is filled in although ResolveFixUps returned false for the material: one
  // reference that cannot be resolved does not hold back the others.
  EXPECT_EQ(p0.shape, shape);
  EXPECT_EQ(p0.transform->row[3].X(), 2.0f);
  EXPECT_EQ(p0.rayCastFlags, 0x55u);
  EXPECT_EQ(p0.filter, (CollisionFilter{0x1, 0x2, 0x3, 0x4}));
  EXPECT_EQ(p0.mass, 12.5f);
  EXPECT_EQ(p0.flags & 0x1F, kPartDynamic | kPartRayCast | kPartReportsContacts);
  EXPECT_EQ(body->Part(1).shape, nullptr);
  const BodyPart& p2 = body->Part(2);
  EXPECT_EQ(p2.transform, IdentityTransformRecord());
  EXPECT_EQ(p2.flags & 0x1F, kPartDynamic | kPartActive | kPartRayCast)
      << "95 bytes: no contact reports, active as the static body's part";
  EXPECT_EQ(static_cast<SphereShape*>(shape)->m_radius, 0.25f);
  // The shape now belongs to the body through part 0, so it is not deleted separately.
  delete body;
}

TEST_F(RigidBodyTest, ReadRefusesImpossiblePartCounts) {
  // The count 40 is small in itself, but only one empty part follows it in the data. All three
  // counts must set the reader's error and leave a body without parts that can still be deleted.
  for (uint32_t count : {32768u, 40u, 0xFFFFFFFFu}) {
    MotionBlobWriter w;
    CollidableChunks chunks;
    chunks.Write(w);
    w.Begin(RigidBody::kChunkPartCount).U32(count).End();
    w.Empty(RigidBody::kChunkEmptyPart);
    RigidBody* body = RigidBody::Create();
    MotionDataReader reader(w.Data(), w.Size());
    body->Read(reader);
    EXPECT_TRUE(reader.HasError()) << count;
    EXPECT_EQ(body->PartCount(), 0u) << count;
    reader.Close();
    delete body;
  }
}

}  // namespace
