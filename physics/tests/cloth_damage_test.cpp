/*
 * Feeds spoiled cloth blobs to ClothObjectReader and checks that it either refuses them, with a
 * null result and an error on the reader, or gives a cloth that can be used. ClothBlobWriter turns
 * a ClothBlobSpec into bytes, and the spec's malformKey picks the chunk to spoil; the last test
 * instead edits good bytes with a seeded generator. Read wraps one load, and Exercise then runs
 * the loaded cloth's operations. A blob's references to objects that are read later are filled in
 * only when the reader closes, so the order of read, register and close matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cloth/clothobject.h"
#include "library_fixture.h"
#include "testsupport/physics/clothblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using testsupport::ClothBlobSpec;
using testsupport::ClothBlobWriter;

class ClothDamageTest : public LibraryTest {
 protected:
  // The caller owns the result and deletes it. The error is taken before Close, so it reports what
  // reading the cloth found and nothing that Close might add.
  static ClothObject* Read(const std::vector<uint8_t>& bytes, bool& error) {
    MotionDataReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ClothObject* cloth = ClothObjectReader(reader);
    error = reader.HasError();
    reader.Close();
    return cloth;
  }

  // Uses what a loaded cloth offers; every path must stay inside its arrays.
  static void Exercise(ClothObject& cloth) {
    cloth.RefreshBounds();
    cloth.IsOutOfRange();
    uint16_t out[64];
    // A box this wide takes in triangles at any ordinary position, so for a cloth with more than
    // 64 of them the limit passed to the query is what keeps it inside out.
    const TreeNodeBox box = {PhysVector4::Splat(-1e6f), PhysVector4::Splat(1e6f)};
    if (cloth.triangleTree != nullptr) cloth.QueryTriangles(box, out, 64);
    for (uint32_t t = 0; t < cloth.GetTriangleCount() && t < 8; ++t) {
      uint32_t a, b, c;
      cloth.GetTriangle(t, a, b, c);
    }
    cloth.GetMemorySize();
    std::vector<uint8_t> flags(cloth.particleCount);
    cloth.ResetOutOfRangeParticles(flags.data());
    const PhysVector4 turn[3] = {PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(-1, 0, 0, 0),
                                 PhysVector4::Make(0, 0, 1, 0)};
    cloth.Rotate(turn);
    // The copy dies while the original lives on; an array shared by the two would be freed a
    // second time when the caller deletes the cloth.
    ClothObject* copy = cloth.Clone();
    delete copy;
  }
};

// The base blob for kind 1; a default ClothBlobSpec is the base for kind 0.
ClothBlobSpec MeshSpec() {
  ClothBlobSpec spec;
  spec.kind = 1;
  spec.width = 5;
  spec.height = 4;
  return spec;
}

TEST_F(ClothDamageTest, MalformedTwinsAreRefused) {
  struct Twin {
    uint32_t kind;
    uint16_t key;
    const char* what;
  } twins[] = {
      {0, 0x1102, "particle count no data can hold"},
      {0, 0x1109, "engine loop count past the data"},
      {0, 0x1114, "grid width 300, kept as a byte it would become 44"},
      {0, 0x110C, "kind group shorter than the grid"},
      {0, 0x112A, "tether anchor past the particles"},
      {0, 0x1116, "attachment reference blocks past its storage"},
      {0, 0x1129, "attachment triangle index past the triangles"},
      {0, 0x1191, "tear triangle count past the data"},
      {0, 0x1196, "neighbour fan list count past the data"},
      {0, 0x1198, "neighbour fan offset past the lists"},
      {0, 0x11B2, "attribute block count past the data"},
      {0, 0x11B4, "attribute groups claiming more than the storage"},
      {0, 0x11D1, "additional vertex triangle count past the data"},
      {0, 0x11D3, "additional vertex run past the vertices"},
      {0, 0x1171, "collider count past the data"},
      {0, 0x1152, "profile count past the data"},
      {0, 0x1154, "profile storage past the data"},
      {0, 0x1156, "profile array past its storage"},
      {0, 0x1291, "reference motion shorter than the particles"},
      {0, 0x12B1, "cluster count past the data"},
      {0, 0x12B3, "cluster member past the particles"},
      {0, 0x12B4, "cluster term past the members"},
      {1, 0x110C, "back-stop group shorter than the particles"},
      {1, 0x1123, "kind group shorter than its pairs"},
      {1, 0x1124, "pair index past the particles"},
      {1, 0x1111, "batched count past the pairs"},
      {1, 0x1112, "triangle count past the data"},
      {1, 0x1113, "triangle index past the particles"},
      {1, 0x111E, "element order with a duplicate"},
  };
  for (const Twin& twin : twins) {
    // A fresh spec for each twin keeps the damage to one chunk, so a refusal can be traced to that
    // key.
    ClothBlobSpec spec = twin.kind == 0 ? ClothBlobSpec{} : MeshSpec();
    spec.malformKey = twin.key;
    bool error = false;
    ClothObject* cloth = Read(ClothBlobWriter(spec).Write(), error);
    EXPECT_EQ(cloth, nullptr) << std::hex << twin.key << ": " << twin.what;
    EXPECT_TRUE(error) << std::hex << twin.key << ": " << twin.what;
    // Does nothing after the expected refusal. If a twin is accepted by mistake, the checks above
    // let the loop go on, and this frees the cloth.
    delete cloth;
  }
  ClothBlobSpec shortGrid;
  shortGrid.malformGridHeight = true;
  bool error = false;
  EXPECT_EQ(Read(ClothBlobWriter(shortGrid).Write(), error), nullptr) << "grid size that misses a row";
  EXPECT_TRUE(error);
}

// A refused cloth whose collider list waits for objects read later leaves
// no pending reference into its freed memory.
TEST_F(ClothDamageTest, RefusedClothLeavesNoPendingReferences) {
  ClothBlobSpec spec;
  spec.colliderIndex = 0;  // no object read yet: resolved when the reader closes
  spec.malformKey = 0x12B3;
  const std::vector<uint8_t> bytes = ClothBlobWriter(spec).Write();
  // Read would close the reader at once, but here the pending references must be counted, and an
  // object registered, before Close.
  MotionDataReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(ClothObjectReader(reader), nullptr);
  EXPECT_EQ(reader.FixUpCount(), 0u);
  // The test needs just an address to register and to compare with later.
  int collidable = 0;
  reader.RegisterObject(&collidable, kTypeBody);
  reader.Close();  // would write into the freed list otherwise

  // The counterpart without damage: the same collider reference loads and does leave references
  // pending, so the zero above comes from the refusal and not from a blob that had none.
  spec.malformKey = 0;
  const std::vector<uint8_t> good = ClothBlobWriter(spec).Write();
  MotionDataReader later(good.data(), static_cast<uint32_t>(good.size()));
  ClothObject* cloth = ClothObjectReader(later);
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(later.FixUpCount(), 2u);
  later.RegisterObject(&collidable, kTypeBody);
  // Fills in the waiting collider entry; compared before this, it would not yet hold the address.
  later.Close();
  EXPECT_EQ(static_cast<void*>(cloth->colliders->colliders[1]), static_cast<void*>(&collidable));
  delete cloth;
}

TEST_F(ClothDamageTest, GpuRecordsThatDisagreeWithTheClothAreRefused) {
  struct Twin {
    uint16_t key;
    const char* what;
  } twins[] = {
      {0x1261, "particle count other than the cloth's"},
      {0x1262, "pair list one record short"},
      {0x1266, "per-particle table one entry short"},
  };
  for (uint32_t kind : {0u, 1u}) {
    for (const Twin& twin : twins) {
      // With gpu set the blob carries the records that these keys spoil, and both kinds must
      // compare them with the cloth they belong to.
      ClothBlobSpec spec = kind == 0 ? ClothBlobSpec{} : MeshSpec();
      spec.gpu = true;
      spec.malformKey = twin.key;
      bool error = false;
      EXPECT_EQ(Read(ClothBlobWriter(spec).Write(), error), nullptr) << kind << " " << twin.what;
      EXPECT_TRUE(error) << kind << " " << twin.what;
    }
  }
}

// An anchor count that is not a multiple of eight still gets room for every
// anchor that chunk 0x112A writes.
TEST_F(ClothDamageTest, PartialAnchorBlockIsReadSafely) {
  for (uint32_t kind : {0u, 1u}) {
    ClothBlobSpec spec = kind == 0 ? ClothBlobSpec{} : MeshSpec();
    // Unlike the keys above, this one must load: the count it writes is uneven but valid.
    spec.malformKey = 0x111D;
    ClothBlobWriter writer(spec);
    bool error = true;
    ClothObject* cloth = Read(writer.Write(), error);
    ASSERT_NE(cloth, nullptr) << kind;
    EXPECT_FALSE(error);
    const ClothConstraintSet& set = cloth->GetTopology();
    // If the capacity were 24, there would be 27 anchors, and the last, at index 26, would have to
    // read 26 % 3 = 2. Room rounded down to whole blocks of eight would end at 24 and lose it.
    const uint32_t anchors = writer.Capacity() + 3;
    ASSERT_EQ(set.AnchorCount(), anchors);
    EXPECT_EQ(set.anchorTable[anchors - 1], (anchors - 1) % 3);
    // The storage capacity counts blocks of 16 bytes, so this compares the end of the anchor table
    // with the end of the allocation.
    EXPECT_LE(reinterpret_cast<const uint8_t*>(set.anchorTable + anchors),
              set.storage.data + 16 * size_t{set.storage.capacity});
    delete cloth;
  }
}

// Every cloth blob damaged in many seeded ways: the reader refuses it or
// gives a cloth whose every operation stays in bounds; nothing leaks (the
// sanitizers watch both).
TEST_F(ClothDamageTest, SeededDamageIsRefusedOrReadSafely) {
  std::vector<std::vector<uint8_t>> blobs;
  blobs.push_back(ClothBlobWriter(ClothBlobSpec{}).Write());
  blobs.push_back(ClothBlobWriter(MeshSpec()).Write());
  ClothBlobSpec paired;
  paired.tetherMode = 2;
  paired.width = 8;
  paired.height = 3;
  paired.wrapX = true;
  blobs.push_back(ClothBlobWriter(paired).Write());
  ClothBlobSpec gpuMesh = MeshSpec();
  gpuMesh.gpu = true;
  blobs.push_back(ClothBlobWriter(gpuMesh).Write());

  static constexpr uint32_t kValues[] = {0, 1, 2, 7, 8, 255, 256, 300, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u,
                                         0xFFFFFFFFu};
  // A fixed seed repeats the same damage on each run, so the round number in a failure message is
  // enough to find the blob again.
  std::mt19937 random(20261214);
  uint32_t loaded = 0;
  uint32_t refused = 0;
  for (int round = 0; round < 600; ++round) {
    // A copy, so that damage never adds up between rounds; each of the four blobs gets 150 of the
    // 600.
    std::vector<uint8_t> bytes = blobs[static_cast<size_t>(round) % blobs.size()];
    // Chunk starts, to aim some damage at counts and sizes.
    std::vector<size_t> chunks;
    // A chunk's size is at offset 4 and counts its own 8-byte header: a chunk at 0 of size 24 puts
    // the next at 24. The walk has to come before the edits, since a size damaged to 0 would keep
    // it in place forever.
    for (size_t at = 0; at + 8 <= bytes.size();) {
      chunks.push_back(at);
      uint32_t size;
      std::memcpy(&size, bytes.data() + at + 4, 4);
      at += size;
    }
    const int edits = 1 + static_cast<int>(random() % 3);
    // A cut can leave no bytes at all, and the remainder by bytes.size() would then divide by
    // zero.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      // These offsets come from the whole blob. After a cut they may lie past the end, hence the
      // length check before each write at a chunk.
      const size_t chunk = chunks[random() % chunks.size()];
      switch (random() % 5) {
        case 0:  // a count or index at the start of a payload
          if (chunk + 12 <= bytes.size()) {
            const uint32_t v = kValues[random() % std::size(kValues)];
            std::memcpy(bytes.data() + chunk + 8, &v, 4);
          }
          break;
        case 1:  // a chunk's size
          if (chunk + 8 <= bytes.size()) {
            uint32_t size;
            std::memcpy(&size, bytes.data() + chunk + 4, 4);
            // The sum may wrap: adding 0xFFFFFFFF to a size of 24 gives 23, one byte short, while
            // adding 0x7FFFFFFF gives a size far past the data.
            size = (random() & 1) ? size + kValues[random() % std::size(kValues)] : size / 2;
            std::memcpy(bytes.data() + chunk + 4, &size, 4);
          }
          break;
        case 2:  // any byte
          bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
          break;
        case 3:  // the data cut short
          bytes.resize(random() % bytes.size());
          break;
        default: {  // a payload word past the first
          // Lands 0 to 30 bytes into the payload in steps of two, so it can straddle two 32-bit
          // fields or reach into the next chunk.
          const size_t at = chunk + 8 + 2 * (random() % 16);
          if (at + 4 <= bytes.size()) {
            const uint32_t v = kValues[random() % std::size(kValues)];
            std::memcpy(bytes.data() + at, &v, 4);
          }
        }
      }
    }
    bool error = false;
    ClothObject* cloth = Read(bytes, error);
    if (cloth == nullptr) {
      ++refused;
      continue;
    }
    EXPECT_FALSE(error) << "round " << round;
    ++loaded;
    Exercise(*cloth);
    delete cloth;
  }
  // Both outcomes happen: the damage is neither all harmless nor all fatal.
  EXPECT_GT(loaded, 20u);
  // Without these floors the test would also pass if each blob were refused and Exercise never
  // ran.
  EXPECT_GT(refused, 200u);
}

}  // namespace
