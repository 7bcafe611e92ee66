// Height fields: triangle layout, box collection, ray walks, materials,
// reading and cloning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "library_fixture.h"
#include "runtime/heightfieldshape.h"
#include "runtime/motion.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using testsupport::MotionBlobWriter;
using HeightFieldTest = LibraryTest;

// A triangle index encodes its place: index / 2 is the cell and index % 2 the half of it. The quad
// corners run around the cell's border as (0, 0), (1, 0), (1, 1), (0, 1), so 0 and 2 lie opposite
// each other. Flag 0 splits the cell along 0-2, flag 1 along 1-3.
TEST_F(HeightFieldTest, TrianglesFollowTheDiagonalFlag) {
  const float h[4] = {0, 1, 2, 3};
  struct Case {
    uint8_t flag;
    int corners[2][3];  // quad corner per triangle corner
  } cases[] = {{0, {{0, 1, 2}, {2, 3, 0}}}, {1, {{0, 1, 3}, {1, 2, 3}}}};
  for (const Case& c : cases) {
    HeightFieldShape field(2, 2, h, 2.0f, 2.0f, 1.0f, c.flag);
    float quad[4][3];
    field.GetCellQuad(0, 0, quad, nullptr);
    // Corner 2 is h[1 + 1 * 2] = 3, times a height scale of 1. Reading it from the wrong slot
    // would give 2, the height of sample (0, 1).
    EXPECT_FLOAT_EQ(quad[2][2], 3.0f);  // sample (1, 1)
    for (uint32_t t = 0; t < 2; ++t) {
      float tri[3][3];
      field.GetTriangleScalar(t, tri);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(tri[i][k], quad[c.corners[t][i]][k]) << int(c.flag) << t << i;
    }
  }
  // 3 x 3 field of size 2: triangle 5 is the second half of cell 2 = (0, 1).
  std::vector<float> flat(9, 0.0f);
  HeightFieldShape field(3, 3, flat.data(), 2.0f, 2.0f, 1.0f, 0);
  float tri[3][3];
  // 5 / 2 = 2 picks the cell and 5 % 2 = 1 its second half, which under flag 0 has the corners 2,
  // 3, 0. With two cells per row, cell 2 is column 0, row 1. The field is centred on its origin,
  // so the samples lie at -1, 0 and 1 on both axes.
  field.GetTriangleScalar(5, tri);
  EXPECT_FLOAT_EQ(tri[0][0], 0.0f);  // q2 of cell (0, 1) = (1, 2) -> x 0, y 1
  EXPECT_FLOAT_EQ(tri[0][1], 1.0f);
  EXPECT_FLOAT_EQ(tri[1][0], -1.0f);  // q3 = (0, 2)
}

TEST_F(HeightFieldTest, CollectTrianglesClampsAndStopsAtCapacity) {
  std::vector<float> h(9, 0.0f);
  // Sample 4 is the centre one and a corner of all four cells, so the heights of each cell range
  // from 0 to 1.
  h[4] = 1.0f;
  HeightFieldShape field(3, 3, h.data(), 2.0f, 2.0f, 1.0f, 0);
  uint32_t out[16];
  const float all[3] = {-5, -5, -1}, allMax[3] = {5, 5, 2};
  // A capacity of 3 ends the collection halfway through the second cell. The result is then the
  // number written, not the number of triangles the box overlaps, which is 8 as the larger buffer
  // shows.
  EXPECT_EQ(field.CollectTriangles(all, allMax, out, 3), 3u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[2], 2u);
  EXPECT_EQ(field.CollectTriangles(all, allMax, out, 16), 8u);
  // The box covers the whole field in x and y but starts at z 1.5, above the highest sample at 1,
  // so height alone must reject it.
  const float above[3] = {-5, -5, 1.5f}, aboveMax[3] = {5, 5, 3};
  EXPECT_EQ(field.CollectTriangles(above, aboveMax, out, 16), 0u);
  // The x range 0.5 to 9 is clamped to the last column, and y from -0.5 to -0.2 stays within row
  // 0, which spans -1 to 0. That leaves cell 1, whose triangles are 2 and 3.
  const float right[3] = {0.5f, -0.5f, 0}, rightMax[3] = {9, -0.2f, 1};
  ASSERT_EQ(field.CollectTriangles(right, rightMax, out, 16), 2u);  // column 1, row 0
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(out[1], 3u);
  // Boxes far away, or with a NaN bound, span no cell: their cell indices
  // would not fit an integer.
  const float nan = std::nanf("");
  // The rows push the box out along +x, +y and -x, and the last has a NaN lower bound. With cells
  // of size 1, a bound of 1e12 means a cell index far beyond the 2.1e9 a 32-bit integer holds, so
  // the rejection has to come before the conversion.
  const float farMin[][3] = {{1e12f, -1, 0}, {-1, 1e12f, 0}, {-3e12f, -1, 0}, {nan, -1, 0}};
  const float farMax[][3] = {{2e12f, 1, 1}, {1, 2e12f, 1}, {-2e12f, 1, 1}, {1, 1, 1}};
  for (size_t i = 0; i < std::size(farMin); ++i) EXPECT_EQ(field.CollectTriangles(farMin[i], farMax[i], out, 16), 0u) << i;
}

// The direction is normalised here, so length and hit distances are in world units; a zero
// direction would divide by zero. The any-of mask has its bits all set and the all-of mask starts
// at zero, so a test narrows the material filter by changing one member afterwards.
ShapeRay FieldRay(float ox, float oy, float oz, float dx, float dy, float dz, float length, uint32_t flags = 0) {
  ShapeRay r{};
  r.flags = flags;
  r.origin[0] = ox, r.origin[1] = oy, r.origin[2] = oz;
  const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
  r.direction[0] = dx / n, r.direction[1] = dy / n, r.direction[2] = dz / n;
  r.length = length;
  r.materialAnyOf = 0xFFFFFFFFu;
  return r;
}

// The samples of a slope z = x over a 5 x 5 grid spanning [-2, 2] x [-2, 2].
std::vector<float> SlopeHeights() {
  std::vector<float> h(25);
  // Samples are stored row by row with columns along x. A size of 4 over 5 samples gives cells of
  // size 1, so column col lies at x = col - 2, which is also its height.
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 5; ++col) h[col + row * 5] = float(col - 2);
  return h;
}

// The slope z = x makes the expected values easy to derive: a vertical ray must meet the surface
// at a height equal to its x. RayCastAll and RayCastAny are asked the same questions, since they
// have to agree on whether anything is hit.
TEST_F(HeightFieldTest, RaysHitFromAboveAndFromBelowOnlyWithBackFaces) {
  const std::vector<float> h = SlopeHeights();
  HeightFieldShape field(5, 5, h.data(), 4.0f, 4.0f, 1.0f, 0);
  RayHitList hits;
  // Vertical ray from above at (0.3, -1.6): cell (2, 0).
  ASSERT_TRUE(field.RayCastAll(FieldRay(0.3f, -1.6f, 5, 0, 0, -1, 10), hits));
  ASSERT_EQ(hits.Count(), 1);
  EXPECT_NEAR(hits[0].point[2], 0.3f, 1e-5f);
  // The feature is a triangle index. x 0.3 falls in column 2 and y -1.6 in row 0, so the hit is in
  // triangle 4 or 5, and both halve to 2.
  EXPECT_EQ(hits[0].feature / 2, 2);
  EXPECT_GT(hits[0].normal[2], 0.0f);
  // Slanted ray across several cells.
  ASSERT_TRUE(field.RayCastAll(FieldRay(-1.9f, 1.3f, 3, 0.8f, 0.1f, -0.6f, 20), hits));
  EXPECT_TRUE(field.RayCastAny(FieldRay(-1.9f, 1.3f, 3, 0.8f, 0.1f, -0.6f, 20)));
  // From below the surface going up: nothing, unless back faces are wanted.
  const ShapeRay up = FieldRay(0.3f, -1.6f, -0.5f, 0, 0, 1, 10);
  EXPECT_FALSE(field.RayCastAll(up, hits));
  EXPECT_FALSE(field.RayCastAny(up));
  const ShapeRay upBack = FieldRay(0.3f, -1.6f, -0.5f, 0, 0, 1, 10, ShapeRay::kBackFaces);
  ASSERT_TRUE(field.RayCastAll(upBack, hits));
  // The normal of a back-face hit points down, against the upward ray, although the same face hit
  // from above reports an upward one.
  EXPECT_LT(hits[0].normal[2], 0.0f);
  // The ray starts at z -0.5 and meets the slope at z 0.3, hence 0.8.
  EXPECT_NEAR(hits[0].distance, 0.8f, 1e-5f);
  EXPECT_TRUE(field.RayCastAny(upBack));
  // Outside the bounds, and too short.
  EXPECT_FALSE(field.RayCastAll(FieldRay(3, 0, 5, 0, 0, -1, 10), hits));
  // Reaching the slope at 0.3 from z 5 takes 4.7, and a length of 4 ends at z 1.
  EXPECT_FALSE(field.RayCastAll(FieldRay(0.3f, -1.6f, 5, 0, 0, -1, 4), hits));
  // Starting exactly on a cell boundary.
  ASSERT_TRUE(field.RayCastAll(FieldRay(-1.0f, 0.5f, 5, 0.3f, 0, -1, 10), hits));
  // The start at x -1 lies on the border of columns 0 and 1. The ray meets the slope once, near x
  // 0.38, so a second entry would mean that a cell was visited twice.
  EXPECT_EQ(hits.Count(), 1);
}

// A ray from far above enters the field's box through its top; rounding may
// put the entry a hair above the top. The walk must still visit the cells
// under it, whatever the ray's reach and height.
TEST_F(HeightFieldTest, RaysFromFarAboveFindTheSurface) {
  const std::vector<float> h = SlopeHeights();
  HeightFieldShape field(5, 5, h.data(), 4.0f, 4.0f, 1.0f, 0);
  RayHitList hits;
  const float heights[] = {25.0f, 97.3f, 333.3f, 1000.3f, 1234.5f, 4321.7f};
  const float reaches[] = {1.1f, 1.5f, 2.0f, 3.7f};  // times the height
  const float spots[][2] = {{0.3f, -1.6f}, {-1.7f, 1.2f}, {1.45f, 0.55f}};
  for (float oz : heights)
    for (float reach : reaches)
      for (const auto& xy : spots) {
        // The reach is a multiple of the start height so that the ray passes the surface in each
        // combination. The tightest is 25 * 1.1 = 27.5, against the 26.7 needed to get down to z
        // -1.7.
        const ShapeRay down = FieldRay(xy[0], xy[1], oz, 0, 0, -1, oz * reach);
        EXPECT_TRUE(field.RayCastAny(down)) << oz << " " << reach << " " << xy[0];
        if (field.RayCastAll(down, hits)) {
          // The tolerance grows with the start height because float precision shrinks with it:
          // near 4321.7 neighbouring floats are about 0.0005 apart. On this slope the expected z
          // is the x of the spot.
          EXPECT_NEAR(hits[0].point[2], xy[0], 1e-4f + 1e-5f * oz) << oz << " " << reach << " " << xy[0];
        } else {
          // This records the miss without ending the test, so the remaining combinations still
          // run, and hits[0] is not read when there is no hit.
          ADD_FAILURE() << "missed: " << oz << " " << reach << " " << xy[0];
        }
      }
}

TEST_F(HeightFieldTest, CellMaterialsFilterRaysAndCloneKeepsAll256) {
  const float h[4] = {0, 0, 0, 0};
  HeightFieldShape field(2, 2, h, 2.0f, 2.0f, 1.0f, 0);
  std::vector<PhysicsMaterial*> mats;
  // Just the last material has id 6 (binary 110); the others have id 1. The cell below uses index
  // 255, the largest a byte can hold, so a hit must name that last material.
  for (int i = 0; i < 256; ++i) mats.push_back(new PhysicsMaterial("m", 0.5f, i == 255 ? 6 : 1, 0));
  field.SetMaterials(mats.data(), 256);
  // Two by two samples make a single cell, so one entry is enough. The storage has to exist before
  // the count covers it and the entry is written.
  field.cellMaterials.SetCapacity(1);
  field.cellMaterials.count = 1;
  field.cellMaterials[0] = 255;
  RayHitList hits;
  ShapeRay r = FieldRay(0.2f, 0.1f, 1, 0, 0, -1, 2);
  ASSERT_TRUE(field.RayCastAll(r, hits));
  EXPECT_EQ(hits[0].material, mats[255]);
  r.materialAllOf = 1;  // id 6 lacks bit 0
  EXPECT_FALSE(field.RayCastAll(r, hits));
  Shape* copy = field.Clone();
  auto* clone = static_cast<HeightFieldShape*>(copy);
  // 256 does not fit in a byte: a count squeezed into eight bits would come out as 0 and leave the
  // clone without materials.
  EXPECT_EQ(clone->materials.count, 256u);
  // Lift the filter again, otherwise the clone would reject the ray for its material just as the
  // original did.
  r.materialAllOf = 0;
  ASSERT_TRUE(clone->RayCastAll(r, hits));
  EXPECT_EQ(hits[0].material, mats[255]);
  delete copy;
  field.ClearMaterials();
}

// Builds the chunks of a field of size 4 x 2 with height scale 2 and one null material. The sample
// count, the number of cell bytes and their value are separate from w and d, so a caller can make
// a payload that contradicts its own header.
MotionBlobWriter FieldBlob(uint16_t w, uint16_t d, uint32_t samples, uint32_t cellBytes, uint8_t cellValue) {
  MotionBlobWriter b;
  b.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, kNullObjectIndex).End();
  b.Begin(HeightFieldShape::kChunkHeader).U8(7).F32(4).F32(2).F32(2).U16(w).U16(d).End();
  b.Begin(HeightFieldShape::kChunkHeights);
  for (uint32_t i = 0; i < samples; ++i) b.F32(float(i));
  b.End();
  b.Begin(HeightFieldShape::kChunkMaterialCounts).U32(cellBytes).U32(1).End();
  b.Begin(HeightFieldShape::kChunkCellMaterials).Pad(cellBytes, cellValue).End();
  b.Begin(HeightFieldShape::kChunkMaterials).Ref(kTypeMaterial, kNullObjectIndex).End();
  return b;
}

TEST_F(HeightFieldTest, ReadKeepsStoredHeightsAndRejectsBadPayloads) {
  {
    const MotionBlobWriter good = FieldBlob(3, 2, 6, 2, 0);
    HeightFieldShape field;
    field.DropMaterial();
    ReadObjectFromData(field, good.Data(), good.Size());
    // The header stores 7, which must end up as one of the two layouts, 0 or 1.
    EXPECT_EQ(field.diagonalFlag, 1);
    EXPECT_EQ(field.width, 3);
    EXPECT_FLOAT_EQ(field.heights[5], 5.0f);  // stored heights are not scaled again
    EXPECT_FLOAT_EQ(field.heightScale, 2.0f);
    // The samples are 0 to 5 and the header's scale is 2, so applying the scale during the read
    // would give 10 here.
    EXPECT_FLOAT_EQ(field.maxHeight, 5.0f);
    // A width of 3 samples has 2 cells, and 4 / 2 = 2.
    EXPECT_FLOAT_EQ(field.cellSizeX, 2.0f);
    Shape* copy = field.Clone();
    EXPECT_FLOAT_EQ(static_cast<HeightFieldShape*>(copy)->heights[5], 5.0f);
    EXPECT_FLOAT_EQ(static_cast<HeightFieldShape*>(copy)->heightScale, 2.0f);
    delete copy;
  }
  // A 3 x 2 field needs 6 samples and 2 cell bytes, and with one material the sole valid cell
  // index is 0. Each row breaks one of these rules and keeps the other two.
  struct Bad {
    const char* name;
    uint32_t samples, cellBytes;
    uint8_t cellValue;
  } bad[] = {{"short heights", 5, 2, 0}, {"cell byte count", 6, 3, 0}, {"cell material index", 6, 2, 1}};
  for (const Bad& c : bad) {
    const MotionBlobWriter blob = FieldBlob(3, 2, c.samples, c.cellBytes, c.cellValue);
    HeightFieldShape field;
    field.DropMaterial();
    EXPECT_FALSE(ReadObjectFromData(field, blob.Data(), blob.Size())) << c.name;
  }
}

// Hands out blocks up to a size and refuses larger ones, keeping the
// largest size asked for.
class CappedAllocator final : public PhysicsAllocator {
 public:
  explicit CappedAllocator(size_t cap) : m_cap(cap) {}
  void* Allocate(size_t size, size_t alignment) override {
    // The size is noted before the cap is applied, so a refused request counts too. That is how
    // the test notices a huge request that failed.
    largest = std::max(largest, size);
    return size > m_cap ? nullptr : m_heap.Allocate(size, alignment);
  }
  void* Reallocate(void* block, size_t size, size_t alignment) override {
    largest = std::max(largest, size);
    // A refused request does not reach the heap, so the old block stays valid and still belongs to
    // the caller.
    return size > m_cap ? nullptr : m_heap.Reallocate(block, size, alignment);
  }
  void Free(void* block) override { m_heap.Free(block); }
  size_t largest = 0;

 private:
  size_t m_cap;
  PhysicsAlignedAllocator m_heap;
};

// A field of w x d samples of which the blob holds the first `samples`.
MotionBlobWriter GridBlob(uint16_t w, uint16_t d, uint32_t samples) {
  MotionBlobWriter b;
  b.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, kNullObjectIndex).End();
  b.Begin(HeightFieldShape::kChunkHeader).U8(0).F32(4).F32(2).F32(1).U16(w).U16(d).End();
  b.Begin(HeightFieldShape::kChunkHeights);
  // The pattern keeps the heights to 0 through 6, which floats hold exactly, so they can be
  // compared with plain equality.
  for (uint32_t i = 0; i < samples; ++i) b.F32(float(i % 7));
  b.End();
  b.Begin(HeightFieldShape::kChunkMaterialCounts).U32(0).U32(0).End();
  b.Begin(HeightFieldShape::kChunkCellMaterials).End();
  b.Begin(HeightFieldShape::kChunkMaterials).End();
  return b;
}

TEST(HeightFieldReadTest, DimensionsAreCheckedAgainstTheBlobAndARefusedGridIsNoticed) {
  // At four bytes a sample, the 200 x 100 grid takes 80,000 bytes and exceeds these 65,536, while
  // the 100 x 100 grid takes 40,000 and fits.
  constexpr size_t kCap = 64 * 1024;
  struct Case {
    const char* name;
    MotionBlobWriter blob;
    bool ok;
  };
  const Case cases[] = {
      // 17 GB of samples announced, six stored: refused before any grid.
      {"65535 x 65535 header", GridBlob(65535, 65535, 6), false},
      // Every sample present, but the grid is more than the allocator gives.
      {"grid beyond the allocator", GridBlob(200, 100, 20000), false},
      {"grid within it", GridBlob(100, 100, 10000), true},
  };
  for (const Case& c : cases) {
    // The test brings the library up itself because the allocator has to be in place before
    // MotionInit. The host is declared first in the loop body so that it outlives both the field
    // and MotionShutdown.
    CappedAllocator host(kCap);
    MotionSetWorkerProcessors(0, nullptr);
    MotionSetAllocator(&host);
    MotionInit();
    {
      // The inner scope destroys the field, and with it the memory it holds, before MotionShutdown
      // runs.
      HeightFieldShape field;
      field.DropMaterial();
      EXPECT_EQ(ReadObjectFromData(field, c.blob.Data(), c.blob.Size()), c.ok) << c.name;
      // A request may be as large as the cap or twice the blob, whichever is greater. For the
      // 65535 header the blob is tiny, so the limit is 64 KB and a request sized from the header
      // alone would break it. The 200 x 100 blob is over 80,000 bytes, so its refused grid stays
      // within the limit.
      EXPECT_LE(host.largest, std::max<size_t>(kCap, 2 * c.blob.Size())) << c.name;
      if (c.ok) {
        EXPECT_EQ(field.heights.count, 10000u) << c.name;
        EXPECT_EQ(field.heights[9999], float(9999 % 7)) << c.name;
      } else {
        EXPECT_EQ(field.heights.count, 0u) << c.name;
        // The dimensions from the header must not survive without their samples, or a ray cast
        // would walk cells that have no heights behind them.
        EXPECT_EQ(field.TriangleCount(), 0u) << c.name;
        ShapeRay ray{0, 0, 0, {0, 0, 5}, {0, 0, -1}, 10};
        EXPECT_FALSE(field.RayCastAny(ray)) << c.name << ": an empty field is hit by nothing";
      }
    }
    MotionShutdown();
  }
}

// One value is bad per row: a NaN or infinite second sample, or a NaN size with finite samples.
// The last shows that good heights do not rescue a field whose size is unusable.
TEST_F(HeightFieldTest, NonFiniteHeightsAndSizesAreRefused) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    float sizeX, height;
  } cases[] = {{"NaN height", 4, nan}, {"infinite height", 4, -INFINITY}, {"NaN size", nan, 1}};
  for (const Case& c : cases) {
    MotionBlobWriter b;
    b.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, kNullObjectIndex).End();
    b.Begin(HeightFieldShape::kChunkHeader).U8(0).F32(c.sizeX).F32(2).F32(1).U16(2).U16(2).End();
    b.Begin(HeightFieldShape::kChunkHeights).F32(0).F32(c.height).F32(0).F32(0).End();
    b.Begin(HeightFieldShape::kChunkMaterialCounts).U32(0).U32(0).End();
    b.Begin(HeightFieldShape::kChunkCellMaterials).End();
    b.Begin(HeightFieldShape::kChunkMaterials).End();
    HeightFieldShape field;
    field.DropMaterial();
    EXPECT_FALSE(ReadObjectFromData(field, b.Data(), b.Size())) << c.name;
    // A refused field is left empty, even in the size case where the samples themselves were
    // readable.
    EXPECT_EQ(field.heights.count, 0u) << c.name;
    // A ray through where the cell would be meets nothing.
    ShapeRay ray{0, 0, 0, {0.5f, 0.5f, 5}, {0, 0, -1}, 10};
    EXPECT_FALSE(field.RayCastAny(ray)) << c.name;
  }
}

}  // namespace
