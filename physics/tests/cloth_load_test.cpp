/*
 * Loads cloths from written blobs, builds others from descriptions, and compares the results with
 * values known from the writer or worked out by hand. A writer turns a spec into bytes, the
 * fixture runs the reader over them, and the test owns the cloth it gets back and deletes it.
 * Other tests clone, rotate and reset cloths, and some feed chunks straight to a single record
 * such as the constraint set or the tear state. Many layout checks rest on 16-byte blocks and on
 * particle arrays padded to multiples of 16, so a change to either shows up in several tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "cloth/gridtree.h"
#include "library_fixture.h"
#include "testsupport/physics/clothblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using testsupport::ClothBlobSpec;
using testsupport::ClothBlobWriter;
using testsupport::MotionBlobWriter;

// Wraps the reader for the tests. A null return means that no cloth was made, and the error flag
// is handed out apart from it, so that a test can check the two separately.
class ClothLoadTest : public LibraryTest {
 protected:
  // Reads a cloth from the bytes; error tells whether the reader flagged one.
  ClothObject* Read(const std::vector<uint8_t>& bytes, bool* error = nullptr) {
    MotionDataReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ClothObject* cloth = ClothObjectReader(reader);
    // The flag is taken before the reader is closed. The cloth outlives the reader and, in
    // ReadSpec, the bytes as well, so nothing in it may point into the blob.
    if (error != nullptr) *error = reader.HasError();
    reader.Close();
    return cloth;
  }
  ClothObject* ReadSpec(const ClothBlobSpec& spec, bool* error = nullptr) {
    return Read(ClothBlobWriter(spec).Write(), error);
  }
};

// The settings are derived from the flags, so the flags must be in place first. Callers that
// switch on more slots afterwards keep the settings made here.
ClothDescription PlainDescription() {
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  return d;
}

// 17 particles are one more than a full group of 16, so the capacity becomes 32 and 15 padding
// particles follow the real ones.
TEST_F(ClothLoadTest, ParticleArraysArePaddedToSixteenWithZeroParticles) {
  ClothDescription d = PlainDescription();
  d.flags.slot[ClothFeatureFlags::kNormals] = 1;
  GridClothObject* cloth = GridClothObject::Create(17, 1, d, false, false, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(cloth->particleCount, 17u);
  EXPECT_EQ(cloth->Capacity(), 32u);
  // Per-particle constraint groups cover the whole capacity the passes walk.
  const ClothConstraintSet& set = cloth->GetTopology();
  // Two bytes for each of the 32 places, padding included.
  EXPECT_EQ(set.groups[0].ByteCount(), 2u * 32u);
  for (const ClothParticleArray* array : {&cloth->positions, &cloth->previousPositions, &cloth->normals}) {
    ASSERT_EQ(array->capacity, 32u);
    for (uint32_t i = 17; i < 32; ++i) {
      for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(array->data[i].Lane(lane), 0.0f) << i;
    }
  }
  delete cloth;
}

TEST_F(ClothLoadTest, GridTriangleCounts) {
  struct Case {
    // An open axis has one cell fewer than it has particles, a wrapped one as many, and a cell
    // holds two triangles: 5 x 4 wrapped in x gives 5 x 3 x 2 = 30. An open width or height of 1
    // has no cells and so no triangles.
    uint32_t w, h;
    bool wrapX, wrapY;
    uint32_t triangles;
  } cases[] = {
      {1, 7, false, false, 0}, {7, 1, false, false, 0},         {5, 4, true, false, 5 * 3 * 2},
      {5, 4, false, true, 4 * 4 * 2}, {5, 4, false, false, 4 * 3 * 2}, {5, 4, true, true, 5 * 4 * 2},
  };
  for (const Case& c : cases) {
    GridClothObject* cloth = GridClothObject::Create(c.w, c.h, PlainDescription(), c.wrapX, c.wrapY, nullptr, 0);
    ASSERT_NE(cloth, nullptr);
    EXPECT_EQ(cloth->GetTriangleCount(), c.triangles) << c.w << "x" << c.h << " " << c.wrapX << c.wrapY;
    delete cloth;
  }
}

// A triangle id is (row * 256 + column) * 2 plus the half of the cell; the factor 256 does not
// depend on the grid's width.
TEST_F(ClothLoadTest, GridTriangleIdsWrapOnTheLastColumnAndRow) {
  uint16_t v[3];
  // Cell (3, 0) of a 4 x 3 grid: its right corners are column 0.
  GridClothObject::GetTriangleVertices(4, 3, (0 * 256 + 3) * 2, v);
  // Id 6 on a grid 4 wide: vertex 3 is the cell's own corner, the column to its right wraps to
  // vertex 0, and vertex 7 lies one row on from 3.
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 7);
  // Cell (1, 2), second half: row 2 + 1 wraps to row 0.
  GridClothObject::GetTriangleVertices(4, 3, (2 * 256 + 1) * 2 + 1, v);
  // Id 1027: vertex 10 is column 2 of row 2, and the row after the last wraps to row 0, giving
  // vertices 2 and 1.
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 1);
}

TEST_F(ClothLoadTest, FullGridLoadsEveryRecord) {
  ClothBlobSpec spec;
  ClothBlobWriter writer(spec);
  // Starts as true, so the check after the read also shows that the flag was written.
  bool error = true;
  ClothObject* cloth = Read(writer.Write(), &error);
  ASSERT_NE(cloth, nullptr);
  EXPECT_FALSE(error);
  ASSERT_EQ(cloth->kind, ClothObject::kGrid);
  auto* grid = static_cast<GridClothObject*>(cloth);
  EXPECT_EQ(grid->Width(), 8u);
  EXPECT_EQ(grid->Height(), 6u);
  EXPECT_EQ(cloth->particleCount, 48u);
  EXPECT_EQ(cloth->Capacity(), 48u);
  // The cloth starts at rest.
  EXPECT_EQ(0, std::memcmp(cloth->positions.data, cloth->previousPositions.data, 48 * sizeof(PhysVector4)));
  // Particle 9 is column 1 of row 1 in a grid 8 wide, with a spacing of 0.1.
  EXPECT_FLOAT_EQ(cloth->positions.data[9].X(), 0.1f);
  EXPECT_EQ(cloth->positions.data[0].W(), -1.0f);
  // History: the later name replaces the first.
  ASSERT_NE(cloth->history, nullptr);
  EXPECT_STREQ(cloth->history->name, "renamed");
  EXPECT_EQ(cloth->history->flag, 0);
  EXPECT_STREQ(cloth->history->strings[2], "third");
  // Flags and settings.
  EXPECT_EQ(cloth->flags.FeatureWord(), 0x12345678u);
  EXPECT_EQ(cloth->flags.slot[ClothFeatureFlags::kAttachmentCount], 1);
  EXPECT_FLOAT_EQ(cloth->settings.gravity[2], -10.0f);
  EXPECT_EQ(cloth->settings.collisionOrder, 77);
  EXPECT_FLOAT_EQ(cloth->settings.positionLimit, 50.0f);
  EXPECT_FLOAT_EQ(cloth->settings.m_MaxSpeed, 200.0f);
  EXPECT_EQ(cloth->settings.attachmentMask, 0b101u);
  EXPECT_EQ(cloth->settings.followCount, 4u);
  EXPECT_FLOAT_EQ(cloth->settings.m_MaxCorrectionFactor[2], 0.25f);
  ASSERT_EQ(cloth->engineLoop.count, ClothBlobWriter::kLoopEntries);
  EXPECT_EQ(cloth->engineLoop[2].second, 102u);
  // Attachment.
  ASSERT_EQ(cloth->AttachmentCount(), 1u);
  const AttachmentRecord& attachment = *cloth->attachments[0];
  EXPECT_EQ(attachment.VertexCount(), ClothBlobWriter::kAttachmentVertices);
  EXPECT_FALSE(attachment.HasFourStreams());
  EXPECT_EQ(attachment.arrays[4].values, nullptr);  // two streams only
  EXPECT_STREQ(attachment.name, "sleeve");
  EXPECT_EQ(attachment.triangleIndices[4], 4);
  EXPECT_FLOAT_EQ(attachment.arrays[3].scale, 0.4f);
  // Tear state.
  ASSERT_NE(cloth->tear, nullptr);
  EXPECT_EQ(cloth->tear->triangleFlags.count, cloth->GetTriangleCount());
  EXPECT_EQ(cloth->tear->triangleFlags.bytes[3], 1);  // booleans
  EXPECT_EQ(cloth->tear->edges.Count(), ClothBlobWriter::kEdgeEntries);
  // An edge key has one particle number in the upper 16 bits and the other in the lower. Find
  // returns a table position, or -1 when the key is missing.
  EXPECT_GE(cloth->tear->edges.Find(4u << 16 | 5u), 0);
  ASSERT_NE(cloth->tear->neighborFans, nullptr);
  uint32_t length = 0;
  const uint16_t* fan = cloth->tear->neighborFans->Fan(5, length);
  ASSERT_EQ(length, 1u);
  EXPECT_EQ(fan[0], 5);
  // Attributes: records 0, 1 and 4, each over the capacity.
  ASSERT_NE(cloth->attributes, nullptr);
  // 48 particles at one byte each fill 3 blocks of 16.
  EXPECT_EQ(cloth->attributes->records[4].blocks, 3u);
  EXPECT_EQ(cloth->attributes->records[2].values, nullptr);
  // Record 1 starts right behind record 0's 48 bytes in the shared storage. A record that was not
  // stored, such as 2, has a null pointer instead.
  EXPECT_EQ(cloth->attributes->records[1].values, cloth->attributes->storage.data + 48);
  // Additional vertices, colliders, profiles, reference motion, clusters.
  ASSERT_NE(cloth->additionalVertices, nullptr);
  EXPECT_EQ(cloth->additionalVertices->FirstVertex(3), 6);
  ASSERT_NE(cloth->colliders, nullptr);
  EXPECT_EQ(cloth->colliders->colliders.count, 2u);
  EXPECT_EQ(cloth->colliders->transforms[1].rows[3].Z(), 23.0f);
  ASSERT_NE(cloth->profiles, nullptr);
  ASSERT_EQ(cloth->profiles->items.Count(), 1);
  const ClothProfile& profile = *cloth->profiles->At(0);
  EXPECT_EQ(profile.flags[18], 1);
  EXPECT_EQ(profile.flags[23], 0);
  EXPECT_EQ(profile.particleFlagCount, 48u);
  EXPECT_EQ(profile.particleFlags[3], 1);
  EXPECT_EQ(profile.arrayA.values[0], 4);
  EXPECT_EQ(profile.engineLoop.count, ClothBlobWriter::kLoopEntries);
  ASSERT_NE(cloth->referenceMotion, nullptr);
  EXPECT_FLOAT_EQ(cloth->referenceMotion->previousFollowRatio, 0.75f);
  EXPECT_EQ(cloth->referenceMotion->positions[35].W(), 35.0f);
  ASSERT_NE(cloth->clusters, nullptr);
  ASSERT_EQ(cloth->clusters->clusters.count, 1u);
  const ClothRigidCluster& cluster = *cloth->clusters->clusters[0];
  EXPECT_EQ(cluster.members[0].Weight(), 1.0f);
  EXPECT_EQ(cluster.chosenFirst, -1);
  EXPECT_EQ(cluster.members[2].particle, 4);
  // Constraint set and trees.
  ClothConstraintSet& set = cloth->GetTopology();
  EXPECT_EQ(set.gridWidth, 8u);
  EXPECT_EQ(set.AnchorCount(), 48u);
  EXPECT_EQ(set.anchorTable[4], 1);
  EXPECT_FLOAT_EQ(set.groups[5].scale, 0.06f);
  EXPECT_NE(cloth->particleTree, nullptr);
  EXPECT_NE(cloth->triangleTree, nullptr);
  delete cloth;
}

TEST_F(ClothLoadTest, KindChunkDecidesWhetherThereIsACloth) {
  MotionBlobWriter missing;
  // The blob opens with a chunk other than the kind chunk, which counts as an error and gives no
  // cloth.
  missing.Begin(0x1102).U32(16).End();
  bool error = false;
  EXPECT_EQ(Read(missing.Bytes(), &error), nullptr);
  EXPECT_TRUE(error);

  std::vector<uint8_t> bytes = ClothBlobWriter(ClothBlobSpec{}).Write();
  // The blob starts with the kind chunk, whose header is 4 bytes of tag and 4 of size, so byte 8
  // is the low byte of the kind. A kind of 2 is neither grid nor mesh.
  bytes[8] = 2;  // kind 2
  EXPECT_EQ(Read(bytes, &error), nullptr);
}

TEST_F(ClothLoadTest, SettingsConversions) {
  ClothBlobSpec spec;
  spec.oldAerodynamics = true;
  ClothObject* old = ReadSpec(spec);
  ASSERT_NE(old, nullptr);
  EXPECT_FLOAT_EQ(old->settings.gravity[2], -10.0f);  // halved without 0x112E
  EXPECT_FLOAT_EQ(old->settings.aerodynamicVector[0], 6.0f);
  EXPECT_FLOAT_EQ(old->settings.aerodynamicVector[1], 0.0f);
  EXPECT_FLOAT_EQ(old->settings.m_EnvironmentDensity, 1.3f);
  EXPECT_FLOAT_EQ(old->settings.m_MassPerSurfaceUnit, 0.13f);
  // 0x112F (0, 1, 2) stores (0, 2, 1); the other triples keep their defaults.
  EXPECT_EQ(old->settings.aerodynamicTriples[0][0], 0.0f);
  EXPECT_EQ(old->settings.aerodynamicTriples[0][1], 2.0f);
  EXPECT_EQ(old->settings.aerodynamicTriples[0][2], 1.0f);
  EXPECT_EQ(old->settings.aerodynamicTriples[1][1], 1.0f);
  delete old;

  // The spec is reset so that the older aerodynamics setting does not go into the second blob
  // along with the gravity chunk.
  spec = ClothBlobSpec{};
  spec.gravityChunk = true;
  ClothObject* current = ReadSpec(spec);
  ASSERT_NE(current, nullptr);
  EXPECT_FLOAT_EQ(current->settings.gravity[2], -9.0f);  // 0x112E replaces 0x1105's
  EXPECT_FLOAT_EQ(current->settings.m_EnvironmentDensity, 1.0f);  // 0x112D stored unchanged
  delete current;
}

TEST_F(ClothLoadTest, ShortFlagsChunkTakesTheOlderAttachmentFlag) {
  ClothBlobSpec spec;
  spec.shortFlags = true;
  spec.tearing = spec.additionalVertices = spec.colliderList = spec.followReference = false;
  ClothObject* cloth = ReadSpec(spec);
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(cloth->flags.slot[ClothFeatureFlags::kAttachmentCount], 1);
  EXPECT_EQ(cloth->flags.slot[ClothFeatureFlags::kTetherAnchorCount], 1);
  // With the short chunk the feature word is zero, while the full chunk of the grid test gives
  // 0x12345678.
  EXPECT_EQ(cloth->flags.FeatureWord(), 0u);
  delete cloth;
}

TEST_F(ClothLoadTest, UnknownChunksArePassedOverUpToTwo) {
  // Unknown chunks inserted right before the feature flags chunk.
  ClothBlobSpec spec;
  const std::vector<uint8_t> bytes = ClothBlobWriter(spec).Write();
  auto withUnknown = [&](int count) {
    // The flags chunk follows the 25-byte bounds chunk.
    std::vector<uint8_t> out;
    size_t at = 0;
    // Walks the chunk headers to find the flags chunk. The low 16 bits of the tag are the chunk's
    // id, and the size counts the 8 header bytes as well, so adding it leads to the next header.
    // The loop ends on finding 0x1104 and has no other limit, so the writer must have put that
    // chunk in.
    for (;;) {
      uint32_t tag, size;
      std::memcpy(&tag, bytes.data() + at, 4);
      std::memcpy(&size, bytes.data() + at + 4, 4);
      if ((tag & 0xFFFF) == 0x1104) break;
      at += size;
    }
    out.assign(bytes.begin(), bytes.begin() + static_cast<long>(at));
    MotionBlobWriter unknown;
    for (int i = 0; i < count; ++i) unknown.Begin(static_cast<uint16_t>(0x7000 + i)).U32(1).End();
    out.insert(out.end(), unknown.Bytes().begin(), unknown.Bytes().end());
    out.insert(out.end(), bytes.begin() + static_cast<long>(at), bytes.end());
    return out;
  };
  bool error = true;
  ClothObject* one = Read(withUnknown(1), &error);
  EXPECT_NE(one, nullptr);
  EXPECT_FALSE(error);
  delete one;
  // Three unknown chunks in a row are more than the reader passes over. It returns no cloth, so
  // there is nothing to delete.
  ClothObject* three = Read(withUnknown(3), &error);
  EXPECT_EQ(three, nullptr);
  EXPECT_TRUE(error);
}

TEST_F(ClothLoadTest, MeshClothLoadsTrianglesPairsAndTrees) {
  ClothBlobSpec spec;
  spec.kind = 1;
  spec.width = 5;
  spec.height = 4;
  bool error = true;
  ClothObject* cloth = ReadSpec(spec, &error);
  ASSERT_NE(cloth, nullptr);
  EXPECT_FALSE(error);
  auto* mesh = static_cast<MeshClothObject*>(cloth);
  // A sheet of 5 by 4 particles has 4 x 3 cells of two triangles.
  EXPECT_EQ(mesh->triangleCount, 24u);
  uint32_t a, b, c;
  EXPECT_EQ(mesh->GetTriangle(65537, a, b, c), 1u);  // taken modulo 65536
  // 65537 is taken as triangle 1, the second half of the first cell: vertices 1, 6 and 5 of a
  // sheet 5 wide.
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 6u);
  EXPECT_EQ(c, 5u);
  ClothConstraintSet& set = mesh->GetTopology();
  EXPECT_EQ(set.lists[1].count, 6u);
  // The lists share one pair buffer, and list 1 begins 10 pairs into it.
  EXPECT_EQ(set.lists[1].pairs, set.pairBuffer + 10);
  EXPECT_EQ(set.lists[0].batchedCount, 8u);
  auto* tree = static_cast<IndexListTree*>(mesh->particleTree);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->elementOrder[0], 19);

  // A clone has the same triangles, set, trees and element orders.
  ClothObject* copy = cloth->Clone();
  ASSERT_NE(copy, nullptr);
  auto* meshCopy = static_cast<MeshClothObject*>(copy);
  // Three 16-bit vertex numbers for each of the 24 triangles.
  EXPECT_EQ(0, std::memcmp(meshCopy->triangles, mesh->triangles, 6 * 24));
  ClothConstraintSet& copySet = meshCopy->GetTopology();
  ASSERT_EQ(copySet.storage.used, set.storage.used);
  EXPECT_EQ(0, std::memcmp(copySet.storage.data, set.storage.data, 16 * set.storage.used));
  EXPECT_EQ(0, std::memcmp(copySet.pairBuffer, set.pairBuffer, 4 * set.pairBufferCount));
  auto* copyTree = static_cast<IndexListTree*>(meshCopy->triangleTree);
  ASSERT_NE(copyTree, nullptr);
  EXPECT_EQ(0, std::memcmp(copyTree->elementOrder, static_cast<IndexListTree*>(mesh->triangleTree)->elementOrder,
                           2 * 24));
  EXPECT_STREQ(copy->history->name, "renamed");
  EXPECT_EQ(copy->GetMemorySize(), cloth->GetMemorySize());

  // Memory size: six bytes per triangle, the triangle tree left out.
  const uint32_t base = cloth->GetBaseMemorySize();
  EXPECT_EQ(cloth->GetMemorySize(), base + sizeof(MeshClothObject) + set.GetMemorySize() + 6 * 24 +
                                        mesh->particleTree->GetMemorySize());
  // The storage blocks in use at 16 bytes each, and 20 pairs of 4 bytes.
  EXPECT_EQ(set.GetMemorySize(), 16 * set.storage.used + 4 * 20);
  delete copy;
  delete cloth;
}

// The tree of a loaded mesh depends on a byte in the stored data, not on the flags: collision is
// on here and the tree is still missing.
TEST_F(ClothLoadTest, MeshWithoutTreeByteHasNoTreeWhateverTheFlags) {
  ClothBlobSpec spec;
  spec.kind = 1;
  spec.meshParticleTree = false;
  ClothObject* cloth = ReadSpec(spec);
  ASSERT_NE(cloth, nullptr);
  EXPECT_TRUE(cloth->flags.AnyCollision());
  EXPECT_EQ(cloth->particleTree, nullptr);
  delete cloth;
}

TEST_F(ClothLoadTest, GridCloneCopiesEverything) {
  ClothObject* cloth = ReadSpec(ClothBlobSpec{});
  ASSERT_NE(cloth, nullptr);
  // Bounds and tree are brought up to date first, so that the node comparison at the end works on
  // a refreshed tree.
  cloth->RefreshBounds();
  cloth->RefreshTriangleTree();
  ClothObject* copy = cloth->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(0, std::memcmp(copy->positions.data, cloth->positions.data, 16 * cloth->Capacity()));
  ClothConstraintSet& a = cloth->GetTopology();
  ClothConstraintSet& b = copy->GetTopology();
  for (int g = 0; g < 6; ++g) {
    ASSERT_EQ(a.groups[g].blocks, b.groups[g].blocks);
    EXPECT_EQ(a.groups[g].scale, b.groups[g].scale);
    EXPECT_EQ(a.groups[g].magic, b.groups[g].magic);
    // An empty group has no values to compare, and its pointer may be null, which memcmp must not
    // be given.
    if (a.groups[g].blocks) {
      EXPECT_EQ(0, std::memcmp(a.groups[g].values, b.groups[g].values, a.groups[g].ByteCount()));
    }
  }
  EXPECT_EQ(0, std::memcmp(a.anchorTable, b.anchorTable, 2 * a.AnchorCount()));
  EXPECT_EQ(copy->tear->edges.Count(), cloth->tear->edges.Count());
  // Find gives table positions, so equal results mean that the clone keeps this edge in the same
  // slot and does not merely contain it.
  EXPECT_EQ(copy->tear->edges.Find(3u << 16 | 4u), cloth->tear->edges.Find(3u << 16 | 4u));
  EXPECT_EQ(copy->attachments[0]->arrays[1].values[3], cloth->attachments[0]->arrays[1].values[3]);
  EXPECT_EQ(copy->profiles->At(0)->arrays[0].values[0], 5);
  EXPECT_EQ(copy->clusters->clusters[0]->members[1].particle, 3);
  EXPECT_EQ(0, std::memcmp(copy->triangleTree->nodes, cloth->triangleTree->nodes,
                           32 * cloth->triangleTree->NodeCapacity()));
  // Memory sizes come from the records' real sizes.
  const uint32_t attachmentSize = sizeof(AttachmentRecord) + 16 * 5 + 7;
  EXPECT_EQ(cloth->attachments[0]->GetMemorySize(), attachmentSize);
  delete copy;
  delete cloth;
}

TEST_F(ClothLoadTest, BoundsRangeAndReset) {
  ClothDescription d = PlainDescription();
  d.settings.thickness = 0.5f;
  GridClothObject* one = GridClothObject::Create(1, 1, d, false, false, nullptr, 0);
  ASSERT_NE(one, nullptr);
  one->positions.data[0] = PhysVector4::Make(1, 2, 3, 1);
  const float* b = one->GetBounds();
  // Bounds are stored as three minima and then three maxima, widened by the thickness: 1 - 0.5 =
  // 0.5 for the smallest x and 3 + 0.5 = 3.5 for the largest z.
  EXPECT_EQ(b[0], 0.5f);
  EXPECT_EQ(b[5], 3.5f);
  delete one;

  // Thickness must be 0 here: a margin would push the bounds past the limit, and the exact edge
  // would not be tested. Tearing gives the cloth a tear state, whose particle flags are checked
  // below.
  d.settings.thickness = 0.0f;
  d.flags.slot[ClothFeatureFlags::kTearing] = 1;
  GridClothObject* cloth = GridClothObject::Create(2, 2, d, false, false, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  const float limit = d.settings.positionLimit;
  cloth->positions.data[0] = PhysVector4::Make(-limit, 0, 0, 1);  // bounds exactly on -L: in range
  cloth->positions.data[1] = PhysVector4::Make(0, limit, 0, 1);
  cloth->boundsDirty = 1;
  EXPECT_FALSE(cloth->IsOutOfRange());
  // Put in after the range check, so that the check sees just the two particles at the limit.
  cloth->positions.data[2] = PhysVector4::Make(0, 0, std::nanf(""), 1);
  cloth->positions.data[3] = PhysVector4::Make(0.5f, 0.5f, 0.5f, 1);
  uint8_t flags[4] = {};
  // The edge is treated differently here: bounds exactly on the limit still count as in range, but
  // a particle exactly on it is reset.
  cloth->ResetOutOfRangeParticles(flags);
  // At the limit or not a number: a fixed particle at the origin.
  for (int p : {0, 1, 2}) {
    EXPECT_EQ(cloth->positions.data[p].W(), -1.0f) << p;
    EXPECT_EQ(cloth->positions.data[p].X(), 0.0f) << p;
    EXPECT_EQ(flags[p], 1) << p;
    EXPECT_EQ(cloth->tear->particleFlags.bytes[p], 1) << p;
  }
  EXPECT_EQ(flags[3], 0);
  EXPECT_EQ(cloth->positions.data[3].W(), 1.0f);

  // Rotation by a quarter turn about z keeps the weights and marks both dirty.
  cloth->boundsDirty = cloth->triangleTreeDirty = 0;
  const PhysVector4 rows[3] = {PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(-1, 0, 0, 0),
                               PhysVector4::Make(0, 0, 1, 0)};
  cloth->positions.data[3] = PhysVector4::Make(1, 2, 3, 0.25f);
  cloth->Rotate(rows);
  EXPECT_EQ(cloth->positions.data[3].X(), -2.0f);
  EXPECT_EQ(cloth->positions.data[3].Y(), 1.0f);
  EXPECT_EQ(cloth->positions.data[3].W(), 0.25f);
  // Only the current position was given the weight 0.25 above, so Rotate must carry it over to the
  // previous position.
  EXPECT_EQ(cloth->previousPositions.data[3].W(), 0.25f);
  EXPECT_EQ(cloth->boundsDirty, 1);
  EXPECT_EQ(cloth->triangleTreeDirty, 1);
  delete cloth;
}

TEST_F(ClothLoadTest, ConstraintSetLayout) {
  // Six empty groups: empty storage, null groups.
  MotionBlobWriter empty;
  // Six block counts of 4 bytes, an anchor count of 0, no storage, and then 18 floats, three for
  // each group.
  empty.Begin(0x110C).Pad(24).End().Begin(0x111D).U32(0).End().Empty(0x110D);
  empty.Begin(0x110E).Pad(72).End();
  {
    ClothConstraintSet set(ClothConstraintSet::kGrid);
    MotionDataReader reader(empty.Data(), empty.Size());
    set.Load(reader);
    EXPECT_FALSE(reader.HasError());
    EXPECT_EQ(set.storage.data, nullptr);
    for (const QuantizedArray& g : set.groups) EXPECT_EQ(g.values, nullptr);
  }
  // Group 3 starts at b0 + b1 + b2 even when those are empty; without
  // 0x112A the anchors keep the storage's values.
  MotionBlobWriter w;
  // The groups have 0, 2, 0, 1, 0 and 1 blocks, and there are 9 anchors. The storage below holds 4
  // blocks for the groups and 2 for the anchors, and each byte's value is its own offset, so a
  // value read back tells where it came from.
  w.Begin(0x110C).U32(0).U32(2).U32(0).U32(1).U32(0).U32(1).End().Begin(0x111D).U32(9).End();
  w.Begin(0x110D);
  for (int i = 0; i < 16 * (2 + 1 + 1 + 2); ++i) w.U8(static_cast<uint8_t>(i));
  w.End().Begin(0x110E);
  for (int i = 0; i < 18; ++i) w.F32(static_cast<float>(i));
  w.End();
  ClothConstraintSet set(ClothConstraintSet::kGrid);
  MotionDataReader reader(w.Data(), w.Size());
  set.Load(reader);
  EXPECT_FALSE(reader.HasError());
  // 0 + 2 + 0 blocks lie before group 3, which makes 32 bytes; group 5 follows one block later.
  EXPECT_EQ(set.groups[3].values, set.storage.data + 32);
  EXPECT_EQ(set.groups[5].values, set.storage.data + 48);
  EXPECT_EQ(set.groups[1].offset, 4.0f);
  // Nine anchors need two blocks.
  ASSERT_EQ(set.storage.used, 6u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(set.anchorTable), set.storage.data + 64);
  // Anchor 8 sits 16 bytes into the anchor blocks, at offsets 80 and 81, read low byte first.
  EXPECT_EQ(set.anchorTable[8], (81 << 8 | 80));
  // Group 3 takes floats 9, 10 and 11, the first two as scale and offset. Its second value is the
  // byte 33, so the result is 33 x 9 + 10 = 307.
  EXPECT_EQ(set.groups[3].Get(1), 33.0f * 9.0f + 10.0f);

  // A copy between sets of equal layout reproduces every value.
  ClothConstraintSet copy(ClothConstraintSet::kGrid);
  ASSERT_TRUE(copy.CloneFrom(set));
  // Every byte of the source is flipped, so the comparison below succeeds only if CopyTo has
  // really written the copy.
  for (uint32_t i = 0; i < 16 * 6; ++i) set.storage.data[i] ^= 0xFF;
  ASSERT_TRUE(set.CopyTo(copy));
  EXPECT_EQ(0, std::memcmp(copy.storage.data, set.storage.data, 16 * 6));
  for (int g = 0; g < 6; ++g) EXPECT_EQ(copy.groups[g].magic, set.groups[g].magic);
}

TEST_F(ClothLoadTest, SubRecordEdgeCases) {
  ClothEdgeMap map;
  ASSERT_TRUE(map.SizeFor(8));
  EXPECT_EQ(map.Capacity(), 8u);
  for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(map.Insert(i << 16 | (i + 1), i));
  // Eight entries fill a table of 8 without growing it. The ninth doubles the capacity, and the
  // older entries must still be found afterwards.
  EXPECT_EQ(map.Capacity(), 8u);
  ASSERT_TRUE(map.Insert(8u << 16 | 9u, 8));
  EXPECT_EQ(map.Capacity(), 16u);
  for (uint32_t i = 0; i < 9; ++i) {
    const int32_t at = map.Find(i << 16 | (i + 1));
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(map.ValueAt(static_cast<uint32_t>(at)), i);
  }
  EXPECT_EQ(map.Find(99), -1);

  ClothClusterMember member = {{0, 0, 0}, 0, 65535};
  EXPECT_EQ(member.Weight(), 1.0f);

  PointerList4 list;
  int items[6];
  // Four pointers fit in the list itself; six force it into outside storage. Asking for a capacity
  // of 3 drops the last three entries and brings the rest back in place, where the capacity is 4.
  for (int& item : items) ASSERT_TRUE(list.Append(&item));
  EXPECT_FALSE(list.IsInPlace());
  ASSERT_TRUE(list.SetCapacity(3));
  EXPECT_TRUE(list.IsInPlace());
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2], &items[2]);
}

TEST_F(ClothLoadTest, AttachmentFromDescription) {
  AttachmentDescription d = {};
  d.countWord = 40u | 0x80000000u;  // 40 vertices, four streams
  AttachmentRecord record(d);
  ASSERT_TRUE(record.HasFourStreams());
  // In blocks of 16 bytes, 40 vertices need a = 5 at two bytes each and b = 3 at one byte each, so
  // the capacity is 5 + 4 * (5 + 3) = 37.
  const uint32_t a = (2 * 40 + 15) / 16, b = (40 + 15) / 16;
  EXPECT_EQ(record.storage.capacity, a + 4 * (a + b));
  // The last array takes b blocks and must end exactly where the storage ends.
  EXPECT_EQ(record.arrays[7].values + 16 * b, record.storage.data + 16 * record.storage.capacity);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record.storage.data) % 128, 0u);
  // The reported size counts 16 bytes for each vertex, 640 here, not the 592 bytes of the storage.
  EXPECT_EQ(record.GetMemorySize(), sizeof(AttachmentRecord) + 16 * 40);
}

TEST_F(ClothLoadTest, TearRecordWithoutParticleCountOrFans) {
  MotionBlobWriter w;
  // The first number is the count of triangles, 4. Without an appended count the particle flags
  // fall back to three for each triangle, 12 in all.
  w.Begin(0x1191).U32(4).U32(2).U8(0).U32(0).End();  // no appended particle flag count
  w.Begin(0x1192).Pad(4, 1).End().Begin(0x1193).Pad(2).End();
  ClothTearState tear;
  ASSERT_TRUE(tear.MakeEmpty(true));
  MotionDataReader reader(w.Data(), w.Size());
  tear.Load(reader);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(tear.particleFlags.count, 12u);  // 3 x triangles, all zero
  EXPECT_EQ(tear.particleFlags.bytes[11], 0);
  EXPECT_EQ(tear.neighborFans, nullptr);  // no 0x1196: the fans are dropped
}

}  // namespace

namespace {

// The grid kernels walk rows in groups of eight particles: a stored grid of
// another width is refused when it loads, not at its first step.
TEST_F(ClothLoadTest, GridWidthsMustBeMultiplesOfEight) {
  struct Case {
    uint32_t width;
    bool loads;
  } cases[] = {{6, false}, {5, false}, {12, false}, {8, true}, {16, true}, {24, true}};
  for (const Case& c : cases) {
    ClothBlobSpec spec;
    spec.width = c.width;
    spec.height = 3;
    bool error = false;
    ClothObject* cloth = ReadSpec(spec, &error);
    // The two checks go together: a refused width gives a null cloth and an error, an accepted one
    // a cloth and no error.
    EXPECT_EQ(cloth != nullptr, c.loads) << c.width;
    EXPECT_EQ(error, !c.loads) << c.width;
    if (cloth != nullptr) {
      // An accepted cloth must also get through a constraint pass. The solver lives in this block,
      // so it is gone before the cloth is deleted.
      GridClothSolver solver;
      ASSERT_TRUE(solver.Attach(cloth));
      EXPECT_TRUE(solver.ApplyConstraintKind(0)) << c.width;
    }
    delete cloth;
  }
  // Mesh cloths have no rows: their sheet may be any width.
  ClothBlobSpec mesh;
  mesh.kind = 1;
  // The same width of 5 that a grid is refused for above.
  mesh.width = 5;
  ClothObject* cloth = ReadSpec(mesh);
  EXPECT_NE(cloth, nullptr);
  delete cloth;
}

}  // namespace
