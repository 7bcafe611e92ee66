// Cloth bodies and collision-mesh bodies: bounds, moves and turns, events,
// clones, the collidable factory, the mesh's load and operations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "body_fixture.h"
#include "cloth/clothbody.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsworld.h"
#include "testsupport/physics/clothblobwriter.h"
#include "world_fixture.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::CollidableChunks;
using physics_test::EventLog;
using testsupport::MotionBlobWriter;

// A flat w x h grid cloth in z = 0 with unit spacing, offset by (ox, oy).
GridClothObject* FlatClothForBody(uint32_t w, uint32_t h, float ox = 0, float oy = 0) {
  // The grid is built by hand with only a few feature slots set, and SetFromFlags derives the
  // settings from them. The flags therefore have to be filled in before that call.
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  GridClothObject* cloth = GridClothObject::Create(w, h, d, false, false, nullptr, 0);
  // The ASSERT macros need a function that returns void. This helper returns a pointer, so it can
  // only record a failure with EXPECT.
  EXPECT_NE(cloth, nullptr);
  for (uint32_t i = 0; i < w * h; ++i) {
    // The index runs along x first: with w = 3, particle 4 lands at column 1, row 1.
    const PhysVector4 p = PhysVector4::Make(ox + static_cast<float>(i % w), oy + static_cast<float>(i / w), 0, 1);
    cloth->positions.data[i] = p;
    cloth->previousPositions.data[i] = p;
  }
  // The particles were written straight into the arrays, past any method that would notice. The
  // flag marks the bounds as stale, so that the body's box comes from these positions.
  cloth->boundsDirty = 1;
  return cloth;
}

// Flattens the current and previous positions into one vector, eight floats per particle,
// interleaved lane by lane. Comparing two such vectors with EXPECT_EQ is exact, so a single
// rounding step in either array shows up.
std::vector<float> ParticleLanes(const ClothObject& c) {
  std::vector<float> out;
  for (uint32_t i = 0; i < c.particleCount; ++i) {
    for (int k = 0; k < 4; ++k) {
      out.push_back(c.positions.data[i].Lane(k));
      out.push_back(c.previousPositions.data[i].Lane(k));
    }
  }
  return out;
}

// Copies the six floats, minimum x, y, z and then maximum x, y, z, so that a later move of the
// body cannot change a box already taken.
std::vector<float> NodeBoxOf(const Collidable& b) { return std::vector<float>(b.Proxy()->box, b.Proxy()->box + 6); }

// Mesh chunks: counts, vertices (x, y, z, w), triangles.
void WriteMeshChunks(MotionBlobWriter& w, const std::vector<PhysVector4>& vertices, uint32_t previous,
                     const std::vector<uint16_t>& triangles) {
  // The counts come from the arrays themselves, so they always agree with the chunks that follow:
  // six indices give two triangles. Only the previous count is free, and no previous vertices are
  // written for it.
  w.Begin(CollisionMesh::kChunkCounts).U32(static_cast<uint32_t>(vertices.size())).U32(previous);
  w.U32(static_cast<uint32_t>(triangles.size() / 3)).End();
  w.Begin(CollisionMesh::kChunkVertices);
  for (const PhysVector4& v : vertices) w.F32(v.X()).F32(v.Y()).F32(v.Z()).F32(v.W());
  w.End();
  w.Begin(CollisionMesh::kChunkTriangles);
  for (uint16_t t : triangles) w.U16(t);
  w.End();
}

// The last corner is lifted to z = 1, which makes the box (0, 0, 0) to (2, 3, 1) and gives one
// vertex whose loss would show in the bounds. The w of 1 lets a later reset to 0 be seen.
const std::vector<PhysVector4> kQuadVertices = {PhysVector4::Make(0, 0, 0, 1), PhysVector4::Make(2, 0, 0, 1),
                                                PhysVector4::Make(2, 3, 0, 1), PhysVector4::Make(0, 3, 1, 1)};
// Both triangles share the diagonal 0-2. Index 3 occurs exactly once, so replacing it damages a
// single triangle corner.
const std::vector<uint16_t> kQuadTriangles = {0, 1, 2, 0, 2, 3};

using ClothBodyTest = BodyTest;

TEST_F(ClothBodyTest, MovingShiftsOnlyTheNodeBoundsAndTurningRewritesTheParticles) {
  ClothBody* body = ClothBody::Create(FlatClothForBody(3, 2));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Proxy()->kind, kKindClothBody);
  EXPECT_TRUE(body->IsKind(kKindClothBody));
  EXPECT_FALSE(body->IsKind(kKindCollisionMeshBody));
  EXPECT_NE(body->m_bodyFlags & kBodyNeverSleep, 0);
  EXPECT_EQ(NodeBoxOf(*body), (std::vector<float>{0, 0, 0, 2, 1, 0}));
  // The cloth has no triangle tree: rays leave it alone, collision does not.
  EXPECT_EQ(body->Proxy()->rayCastFlags, 0u);
  EXPECT_EQ(body->Proxy()->filter, CollisionFilter::AllSet());

  const std::vector<float> before = ParticleLanes(*body->Cloth());
  // The expected box is the old one plus the position: (0, 0, 0) to (2, 1, 0) becomes (10, 20, 30)
  // to (12, 21, 30). Small whole numbers are exact in a float, so no tolerance is needed.
  body->SetPosition(10, 20, 30);
  EXPECT_EQ(ParticleLanes(*body->Cloth()), before);
  EXPECT_EQ(NodeBoxOf(*body), (std::vector<float>{10, 20, 30, 12, 21, 30}));

  // The identity turn moves nothing but still marks the cloth stale.
  body->Cloth()->boundsDirty = 0;
  // Cleared by hand, so that the 1 expected below can only come from SetTransform.
  body->Cloth()->triangleTreeDirty = 0;
  PhysTransform t = PhysTransform::Identity();
  // Repeats the position the body already has, which leaves the rotation as the only thing
  // SetTransform could act on.
  t.row[3] = PhysVector4::Make(10, 20, 30, 0);
  body->SetTransform(t);
  EXPECT_EQ(ParticleLanes(*body->Cloth()), before);
  EXPECT_EQ(body->Cloth()->triangleTreeDirty, 1);

  // A quarter turn about z: (x, y) becomes (-y, x), the weights stay, and
  // the bounds follow the turned particles.
  body->SetTransform(physics_test::RotationZ(static_cast<float>(M_PI / 2), 10, 20, 30));
  const ClothObject& c = *body->Cloth();
  for (uint32_t i = 0; i < c.particleCount; ++i) {
    // Rebuilds the particle's original place from its index: particle 5 was at (2, 1) and must now
    // be at (-1, 2).
    const float x = static_cast<float>(i % 3), y = static_cast<float>(i / 3);
    EXPECT_NEAR(c.positions.data[i].X(), -y, 1e-5f) << i;
    EXPECT_NEAR(c.positions.data[i].Y(), x, 1e-5f) << i;
    EXPECT_EQ(c.positions.data[i].W(), 1.0f);
    // The previous positions have to turn along with the current ones, or the difference between
    // the two would look like movement of the particle.
    EXPECT_NEAR(c.previousPositions.data[i].X(), -y, 1e-5f) << i;
  }
  const std::vector<float> box = NodeBoxOf(*body);
  // The turned grid spans x from -1 to 0 and y from 0 to 2. Adding (10, 20, 30) gives (9, 20, 30)
  // to (10, 22, 30).
  const float expected[6] = {9, 20, 30, 10, 22, 30};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expected[k], 1e-5f) << k;
  // Turning back restores the particles.
  body->SetTransform(t);
  // SetTransform takes the whole target, not a step, so going back to the identity rotation must
  // undo the quarter turn held in the particles. Two turns round twice, hence the tolerance.
  const std::vector<float> after = ParticleLanes(*body->Cloth());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-5f) << i;
  delete body;
}

TEST_F(ClothBodyTest, EventsInAWorldAndTheOrderOfDestruction) {
  // Allocated with new because deleting the world at a chosen moment is part of what is checked.
  auto* world = new PhysicsWorld();
  ASSERT_NE(world, nullptr);
  ClothBody* cloth = ClothBody::Create(FlatClothForBody(2, 2));
  CollisionMeshBody* mesh = CollisionMeshBody::Create(CollisionMesh::Create(4, 2, false));
  ASSERT_NE(cloth, nullptr);
  ASSERT_NE(mesh, nullptr);
  // Out of a world nothing is heard.
  cloth->SetPosition(1, 0, 0);
  EXPECT_TRUE(EventLog::Of(cloth).empty());
  world->AddBody(cloth);
  world->AddBody(mesh);
  cloth->SetPosition(2, 0, 0);
  mesh->SetTransform(physics_test::RotationZ(1.0f));
  // The log keeps the order of events, so this also checks that the warning comes before the
  // change. One move gives exactly one pair.
  EXPECT_EQ(EventLog::Of(cloth), (std::vector<uint32_t>{kBodyEventGeometryChanging, kBodyEventGeometryChanged}));
  EXPECT_EQ(EventLog::Of(mesh), (std::vector<uint32_t>{kBodyEventGeometryChanging, kBodyEventGeometryChanged}));
  // Drops the events of the moves, so that the lists below hold only what the destruction sends.
  EventLog::Events().clear();
  // The world destroys its bodies: the cloth body says its cloth goes, then
  // the base says the body goes; the mesh body only the latter.
  delete world;
  // Both bodies are gone by now. The pointers serve only as keys into the log and must not be
  // dereferenced. The order of the two events follows from C++ running the derived destructor
  // before the base one.
  EXPECT_EQ(EventLog::Of(cloth), (std::vector<uint32_t>{kBodyEventClothDestroyed, kBodyEventDestroyed}));
  EXPECT_EQ(EventLog::Of(mesh), (std::vector<uint32_t>{kBodyEventDestroyed}));
}

TEST_F(ClothBodyTest, ClonesCopyTheGeometryAndTheBaseData) {
  ClothBody* cloth = ClothBody::Create(FlatClothForBody(3, 3));
  ASSERT_NE(cloth, nullptr);
  // The particles already hold this turn. A clone that copied them and then applied the transform
  // again would fail the exact comparison below.
  cloth->SetTransform(physics_test::RotationZ(0.5f, 1, 2, 3));
  cloth->m_hostUserData = 77;
  cloth->Proxy()->filter.collision = 0x5;
  Collidable* copy = cloth->Clone();
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(copy->IsKind(kKindClothBody));
  auto* clothCopy = static_cast<ClothBody*>(copy);
  // The clone needs a cloth of its own: both bodies are deleted at the end, and a shared cloth
  // would be destroyed twice.
  EXPECT_NE(clothCopy->Cloth(), cloth->Cloth());
  EXPECT_EQ(ParticleLanes(*clothCopy->Cloth()), ParticleLanes(*cloth->Cloth()));
  EXPECT_EQ(NodeBoxOf(*copy), NodeBoxOf(*cloth));
  EXPECT_EQ(copy->m_hostUserData, 77u);
  EXPECT_EQ(copy->Proxy()->filter.collision, 0x5u);
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(copy->Transform().row[r].Lane(k), cloth->Transform().row[r].Lane(k));
  }
  delete copy;
  delete cloth;

  CollisionMesh* mesh = CollisionMesh::Create(4, 2, true);
  ASSERT_NE(mesh, nullptr);
  for (uint32_t i = 0; i < 4; ++i) mesh->Vertices()[i] = kQuadVertices[i];
  std::copy(kQuadTriangles.begin(), kQuadTriangles.end(), mesh->Triangles());
  // The tree is refitted after the vertices are written, because it takes its bounds from them.
  // The clone is expected to have usable tree bounds too.
  mesh->RefreshTree();
  CollisionMeshBody* meshBody = CollisionMeshBody::Create(mesh);
  ASSERT_NE(meshBody, nullptr);
  EXPECT_EQ(meshBody->Proxy()->rayCastFlags, 0u);
  EXPECT_EQ(meshBody->m_bodyFlags & kBodyNeverSleep, 0);
  Collidable* meshCopy = meshBody->Clone();
  ASSERT_NE(meshCopy, nullptr);
  const CollisionMesh* m2 = static_cast<CollisionMeshBody*>(meshCopy)->Mesh();
  ASSERT_NE(m2, mesh);
  EXPECT_EQ(m2->PreviousVertexCount(), 4u);
  EXPECT_TRUE(m2->TreeBounds());
  EXPECT_EQ(std::vector<uint16_t>(m2->Triangles(), m2->Triangles() + 6), kQuadTriangles);
  EXPECT_EQ(NodeBoxOf(*meshCopy), (std::vector<float>{0, 0, 0, 2, 3, 1}));
  delete meshCopy;
  delete meshBody;
}

TEST_F(ClothBodyTest, CollisionMeshOperations) {
  // No vertices: the empty box, inverted.
  CollisionMesh* empty = CollisionMesh::Create(0, 0, false);
  ASSERT_NE(empty, nullptr);
  float b[6];
  empty->Bounds(b);
  for (int k = 0; k < 3; ++k) {
    // With the largest float as minimum and its negative as maximum, the box is neutral when
    // joined with others: adding a point at 2 gives min 2 and max 2.
    EXPECT_EQ(b[k], 3.4028235e38f);
    EXPECT_EQ(b[3 + k], -3.4028235e38f);
  }
  delete empty;

  CollisionMesh* mesh = CollisionMesh::Create(4, 2, false);
  ASSERT_NE(mesh, nullptr);
  for (uint32_t i = 0; i < 4; ++i) mesh->Vertices()[i] = kQuadVertices[i];
  std::copy(kQuadTriangles.begin(), kQuadTriangles.end(), mesh->Triangles());
  // Before any refit the vertices give the bounds.
  mesh->Bounds(b);
  EXPECT_EQ(std::vector<float>(b, b + 6), (std::vector<float>{0, 0, 0, 2, 3, 1}));
  // Changes of at most 1e-4 per element are ignored, however often they
  // come, so they cannot add up.
  PhysVector4 current[3] = {PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, 1, 0)};
  PhysVector4 nudged[3] = {PhysVector4::Make(1, 0.0001f, 0, 0), PhysVector4::Make(-0.0001f, 1, 0, 0),
                           PhysVector4::Make(0, 0, 1, 0)};
  // Were each call applied, a vertex at y = 3 would shift by -0.0003 in x every time, about -0.03
  // after a hundred calls. The comparison below is exact, so even one applied call would fail.
  for (int i = 0; i < 100; ++i) mesh->Transform(current, nudged);
  for (uint32_t i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(mesh->Vertices()[i].Lane(k), kQuadVertices[i].Lane(k));
  }
  // A real turn (a quarter about z) moves them and leaves w at 0.
  PhysVector4 turned[3] = {PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(-1, 0, 0, 0), PhysVector4::Make(0, 0, 1, 0)};
  // The rows are the images of the axes, so (2, 3, 0) becomes 2 * (0, 1, 0) + 3 * (-1, 0, 0) =
  // (-3, 2, 0).
  mesh->Transform(current, turned);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(mesh->Vertices()[i].X(), -kQuadVertices[i].Y(), 1e-6f);
    EXPECT_NEAR(mesh->Vertices()[i].Y(), kQuadVertices[i].X(), 1e-6f);
    // Here w drops from 1 to 0, unlike a cloth's particles, whose fourth component survives a
    // turn.
    EXPECT_EQ(mesh->Vertices()[i].W(), 0.0f);
  }
  // The refitted tree gives the bounds from then on.
  mesh->RefreshTree();
  EXPECT_TRUE(mesh->TreeBounds());
  mesh->Bounds(b);
  // After the turn x runs over the old -y, from -3 to 0, and y over the old x, from 0 to 2. The z
  // range stays 0 to 1.
  const float expected[6] = {-3, 0, 0, 0, 2, 1};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(b[k], expected[k], 1e-6f) << k;
  delete mesh;
}

// A stored body: kind chunk, the collidable chunks, then the body's data.
std::vector<uint8_t> BodyBlob(uint16_t kind, const std::vector<uint8_t>& tail) {
  MotionBlobWriter w;
  w.Begin(0x0C01).U16(kind).U16(0).End();
  CollidableChunks chunks;
  chunks.withTransform = false;
  chunks.Write(w);
  // The tail must consist of complete chunks, since it is appended as it is. It may be empty, as
  // for a kind that nobody reads.
  w.Bytes(tail.data(), tail.size());
  return w.Bytes();
}

std::vector<uint8_t> QuadMeshChunks(uint32_t previous = 0) {
  MotionBlobWriter w;
  WriteMeshChunks(w, kQuadVertices, previous, kQuadTriangles);
  return w.Bytes();
}

TEST_F(ClothBodyTest, TheFactoryReadsBothBodyKindsFromPhysicsData) {
  ASSERT_NE(g_objectRegistry, nullptr);
  {
    const std::vector<uint8_t> blob = BodyBlob(kKindCollisionMeshBody, QuadMeshChunks(4));
    MotionDataReader reader(blob.data(), static_cast<uint32_t>(blob.size()));
    Collidable* body = g_objectRegistry->CreateBody(reader);
    ASSERT_NE(body, nullptr);
    // Checked apart from the pointer, because a body that is not null does not by itself prove
    // that its data was read without error.
    EXPECT_FALSE(reader.HasError());
    ASSERT_TRUE(body->IsKind(kKindCollisionMeshBody));
    const CollisionMesh* mesh = static_cast<CollisionMeshBody*>(body)->Mesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->VertexCount(), 4u);
    EXPECT_EQ(mesh->PreviousVertexCount(), 4u);
    EXPECT_EQ(mesh->TriangleCount(), 2u);
    // Only the last vertex has a z other than 0, so this shows that the vertices were read through
    // to the end.
    EXPECT_EQ(mesh->Vertices()[3].Z(), 1.0f);
    EXPECT_EQ(std::vector<uint16_t>(mesh->Triangles(), mesh->Triangles() + 6), kQuadTriangles);
    // This value comes from the collidable chunks, so it proves that the base data was read along
    // with the mesh.
    EXPECT_EQ(body->m_hostUserData, 0x34567890u);
    reader.Close();
    delete body;
  }
  {
    testsupport::ClothBlobSpec spec;
    spec.width = 8;
    const std::vector<uint8_t> cloth = testsupport::ClothBlobWriter(spec).Write();
    const std::vector<uint8_t> blob = BodyBlob(kKindClothBody, cloth);
    MotionDataReader reader(blob.data(), static_cast<uint32_t>(blob.size()));
    Collidable* body = g_objectRegistry->CreateBody(reader);
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(reader.HasError());
    ASSERT_TRUE(body->IsKind(kKindClothBody));
    ClothObject* c = static_cast<ClothBody*>(body)->Cloth();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->particleCount, 8u * spec.height);
    // Loading has to set the flag just as Create does.
    EXPECT_NE(body->m_bodyFlags & kBodyNeverSleep, 0);
    reader.Close();
    delete body;
  }
  // Kind 3 (0x8003 without the movable bit) is nobody's.
  const std::vector<uint8_t> blob = BodyBlob(3, {});
  MotionDataReader reader(blob.data(), static_cast<uint32_t>(blob.size()));
  EXPECT_EQ(g_objectRegistry->CreateBody(reader), nullptr);
  reader.Close();
}

TEST_F(ClothBodyTest, MeshLoadRefusesShortChunksAndBadIndices) {
  // Zero triangles: an empty triangle array and a tree for none.
  {
    MotionBlobWriter w;
    WriteMeshChunks(w, kQuadVertices, 0, {});
    CollisionMesh mesh;
    MotionDataReader reader(w.Data(), w.Size());
    EXPECT_TRUE(mesh.Load(reader));
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(mesh.TriangleCount(), 0u);
    EXPECT_EQ(mesh.Triangles(), nullptr);
    EXPECT_NE(mesh.Tree(), nullptr);
    mesh.RefreshTree();  // nothing to refit: the vertices keep giving the bounds
    float b[6];
    mesh.Bounds(b);
    // b[5] is the maximum z, which only the vertices can supply here, as there are no triangles
    // for the tree to cover.
    EXPECT_EQ(b[5], 1.0f);
    reader.Close();
  }
  // Each row breaks one thing in the valid quad of 4 vertices and 2 triangles. A badIndex of 0
  // leaves the indices alone.
  struct Case {
    const char* what;
    uint32_t counts[3];
    bool vertices, triangles;
    uint16_t badIndex;
  } cases[] = {
      {"vertex chunk missing", {4, 0, 2}, false, true, 0},
      {"triangle chunk missing", {4, 0, 2}, true, false, 0},
      {"more vertices than stored", {5, 0, 2}, true, true, 0},
      {"more triangles than stored", {4, 0, 3}, true, true, 0},
      {"a vertex count past the blob", {0x10000000, 0, 2}, true, true, 0},
      {"a triangle names no vertex", {4, 0, 2}, true, true, 4},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w;
    // Written by hand, because WriteMeshChunks would make the counts fit. A vertex takes 16 bytes,
    // so 5 need 80 where 64 are stored. 0x10000000 vertices need 2^32 bytes, which wraps to 0 in
    // 32 bits, so a size check done in 32 bits would let that count through.
    w.Begin(CollisionMesh::kChunkCounts).U32(c.counts[0]).U32(c.counts[1]).U32(c.counts[2]).End();
    if (c.vertices) {
      w.Begin(CollisionMesh::kChunkVertices);
      for (const PhysVector4& v : kQuadVertices) w.F32(v.X()).F32(v.Y()).F32(v.Z()).F32(v.W());
      w.End();
    }
    if (c.triangles) {
      w.Begin(CollisionMesh::kChunkTriangles);
      // The replacement 4 equals the vertex count, which makes it the smallest index that is out
      // of range.
      for (uint16_t t : kQuadTriangles) w.U16(t == 3 && c.badIndex != 0 ? c.badIndex : t);
      w.End();
    }
    CollisionMesh mesh;
    MotionDataReader reader(w.Data(), w.Size());
    EXPECT_FALSE(mesh.Load(reader)) << c.what;
    EXPECT_TRUE(reader.HasError()) << c.what;
    // A refused load must still leave a consistent mesh: whatever triangles it reports name
    // existing vertices. With no triangles left the loop does not run.
    for (uint32_t i = 0; i < 3 * mesh.TriangleCount(); ++i) EXPECT_LT(mesh.Triangles()[i], mesh.VertexCount()) << c.what;
    reader.Close();
  }
}

TEST_F(ClothBodyTest, DamagedMeshBodiesNeverReadOutOfBounds) {
  const std::vector<uint8_t> valid = BodyBlob(kKindCollisionMeshBody, QuadMeshChunks(2));
  // The fixed seed repeats the same damage on each run, so a failing variant can be reproduced by
  // its number.
  std::mt19937 random(83);
  const uint32_t words[] = {0, 1, 3, 4, 0xFFFF, 0x10000, 0x10001, 0x7FFFFFFF, 0xFFFFFFFF, 0xECD74401};
  for (int variant = 0; variant < 600; ++variant) {
    const std::vector<uint8_t> blob = physics_test::DamagedBlob(valid, variant, random, words);
    MotionDataReader reader(blob.data(), static_cast<uint32_t>(blob.size()));
    Collidable* body = g_objectRegistry->CreateBody(reader);
    // The damage may hit the kind as well, so the body can be null or of another kind. The cast
    // below is valid only after this check.
    if (body != nullptr && body->IsKind(kKindCollisionMeshBody)) {
      const CollisionMesh* mesh = static_cast<CollisionMeshBody*>(body)->Mesh();
      // The limits on counts and indices are asserted only for a load without errors, while the
      // calls further down run on half-read bodies too.
      if (mesh != nullptr && !reader.HasError()) {
        ASSERT_LE(mesh->VertexCount(), CollisionMesh::kMaxVertices);
        for (uint32_t i = 0; i < 3 * mesh->TriangleCount(); ++i) ASSERT_LT(mesh->Triangles()[i], mesh->VertexCount());
      }
      // Bounds, turns and clones of whatever was read stay in bounds.
      body->UpdateBoundingBox();
      body->SetTransform(physics_test::RotationZ(0.3f));
      // Clone may give null for a damaged body, and deleting null does nothing. The same holds for
      // the body itself below.
      delete body->Clone();
    }
    reader.Close();
    delete body;
  }
}

using ClothBodyWorldTest = physics_test::WorldTest;

TEST_F(ClothBodyWorldTest, ClothBodiesTakePartInACollisionWorldStep) {
  SetGravity(-10.0f);
  // The offset centres the 4 x 4 grid on the origin, from -1.5 to 1.5 on both axes, right below
  // the box.
  ClothBody* cloth = ClothBody::Create(FlatClothForBody(4, 4, -1.5f, -1.5f));
  ASSERT_NE(cloth, nullptr);
  CollisionMesh* mesh = CollisionMesh::Create(4, 2, false);
  ASSERT_NE(mesh, nullptr);
  for (uint32_t i = 0; i < 4; ++i) mesh->Vertices()[i] = kQuadVertices[i];
  std::copy(kQuadTriangles.begin(), kQuadTriangles.end(), mesh->Triangles());
  CollisionMeshBody* meshBody = CollisionMeshBody::Create(mesh);
  ASSERT_NE(meshBody, nullptr);
  // Once added, the bodies belong to the world, which destroys them. That is why nothing is
  // deleted at the end.
  objects->AddBody(cloth);
  objects->AddBody(meshBody);
  DynamicRigidBody* box = Box(0, 0, 2);
  Attach();
  const float boxStart = box->Transform().row[3].Z();
  Step(1.0f / 60.0f, 10);
  // The rigid body still falls through the step (cloth bodies exert no
  // contact on rigid bodies), and the cloth bodies moved with the world.
  EXPECT_LT(box->Transform().row[3].Z(), boxStart);
  cloth->SetPosition(0, 0, 5);
  meshBody->SetPosition(0, 0, -5);
  Step(1.0f / 60.0f, 2);
  // Element 2 is the minimum z. The flat cloth at z = 0 moved to 5 gives exactly 5, so the world's
  // steps have not let its particles fall under gravity. The quad's lowest z of 0 gives -5 in the
  // same way.
  EXPECT_EQ(cloth->Proxy()->box[2], 5.0f);
  EXPECT_EQ(meshBody->Proxy()->box[2], -5.0f);
  EXPECT_EQ(cloth->World(), objects);
}

}  // namespace
