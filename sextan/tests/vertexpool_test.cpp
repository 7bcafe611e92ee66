/*
 * Tests a pool of reference-counted vertices whose freed slots are kept in a list for reuse. A
 * count of 0 marks a vertex as unreferenced; FreeUnreferencedVertices turns that into -1 and lists
 * the slot, after which AddVertex can hand it out again or Compact can remove it. The remaining
 * tests cover the bounds of the used vertices, resizing, and the byte record, including one whose
 * free list is wrong.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sextan/core/memstream.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {
namespace {

std::vector<int32_t> Items(const NavArray<int32_t>& a) { return std::vector<int32_t>(a.begin(), a.end()); }

// A pool of n vertices at x = index, the listed ones unreferenced and freed.
void Fill(VertexPool& pool, uint32_t n, std::vector<uint32_t> freed) {
  for (uint32_t i = 0; i < n; ++i) pool.AddVertex(MakeVector(static_cast<float>(i), 0, 0), 1, false);
  // Only the counts are cleared here and one call then frees them all, so the order of the given
  // list has no effect on the pool.
  for (uint32_t i : freed) pool.GetVertex(i).m_RefCount = 0;
  pool.FreeUnreferencedVertices();
}

TEST(VertexPoolTest, CompactRemovesFreeSlotsWithARemapTable) {
  VertexPool pool;
  Fill(pool, 5, {3, 1});
  NavArray<int32_t> remap;
  EXPECT_TRUE(pool.Compact(remap));
  // Indexed by old slot, giving the new one or -1 for a removed slot: with 1 and 3 free, 2 moves
  // to 1 and 4 to 2. Since x was the old index, the positions below show which vertex landed
  // where.
  EXPECT_EQ(Items(remap), (std::vector<int32_t>{0, -1, 1, -1, 2}));
  ASSERT_EQ(pool.GetVertexCount(), 3u);
  EXPECT_EQ(pool.GetVertex(0).m_Position.x, 0.0f);
  EXPECT_EQ(pool.GetVertex(1).m_Position.x, 2.0f);
  EXPECT_EQ(pool.GetVertex(2).m_Position.x, 4.0f);
  EXPECT_EQ(pool.GetFreeSlots().GetCount(), 0u);

  // Nothing free: identity, nothing moves.
  EXPECT_FALSE(pool.Compact(remap));
  EXPECT_EQ(Items(remap), (std::vector<int32_t>{0, 1, 2}));
}

TEST(VertexPoolTest, CompactWithFreeSlotsAtTheEnds) {
  VertexPool pool;
  Fill(pool, 6, {0, 5, 4});
  NavArray<int32_t> remap;
  EXPECT_TRUE(pool.Compact(remap));
  // The free slot in front shifts 1, 2 and 3 down by one; the two at the end are just cut off.
  EXPECT_EQ(Items(remap), (std::vector<int32_t>{-1, 0, 1, 2, -1, -1}));
  EXPECT_EQ(pool.GetVertexCount(), 3u);
  EXPECT_EQ(pool.GetVertex(0).m_Position.x, 1.0f);
}

TEST(VertexPoolTest, AddVertexReusesTheLastFreedSlotFirst) {
  VertexPool pool;
  Fill(pool, 5, {2, 4});
  pool.GetVertex(4).m_Fixed = 0x80;  // bits other than 0 stay
  EXPECT_EQ(pool.AddVertex(MakeVector(9, 9, 9), 2, true), 4u);
  EXPECT_EQ(pool.GetVertex(4).m_Fixed, 0x81);
  EXPECT_EQ(pool.GetVertex(4).m_RefCount, 2);
  EXPECT_EQ(pool.GetVertex(4).m_Position.x, 9.0f);
  EXPECT_EQ(pool.AddVertex(MakeVector(8, 8, 8), 1, false), 2u);
  EXPECT_FALSE(pool.GetVertex(2).IsFixed());
  // Both freed slots are taken by now, so the pool grows at its end.
  EXPECT_EQ(pool.AddVertex(MakeVector(7, 7, 7), 1, false), 5u);
  EXPECT_EQ(pool.GetVertexCount(), 6u);
}

TEST(VertexPoolTest, FreeUnreferencedSkipsFreeAndUsedVertices) {
  VertexPool pool;
  Fill(pool, 3, {1});
  // Freeing stores -1 rather than leaving 0, so the second pass passes over the slot instead of
  // listing it twice.
  EXPECT_EQ(pool.GetVertex(1).m_RefCount, -1);
  pool.FreeUnreferencedVertices();
  EXPECT_EQ(pool.GetFreeSlots().GetCount(), 1u);
  EXPECT_FALSE(pool.GetVertex(0).IsFree());
}

TEST(VertexPoolTest, HeavilySharedVertexNeverReadsAsFree) {
  // A 7-bit count wraps to a negative value at 64 users; in memory the
  // count is a full word.
  VertexPool pool;
  const uint32_t v = pool.AddVertex(MakeVector(1, 1, 0), 63, false);
  for (int i = 0; i < 70; ++i) ++pool.GetVertex(v).m_RefCount;
  // 63 from AddVertex plus 70 increments, well past the 7-bit range.
  EXPECT_EQ(pool.GetVertex(v).m_RefCount, 133);
  EXPECT_FALSE(pool.GetVertex(v).IsFree());
  pool.FreeUnreferencedVertices();
  NavArray<int32_t> remap;
  EXPECT_FALSE(pool.Compact(remap));
  EXPECT_EQ(pool.GetVertexCount(), 1u);
  NavVector centre, extents;
  EXPECT_TRUE(pool.GetBounds(centre, extents));

  unsigned char buffer[64] = {};
  MemByteStream writer(buffer, sizeof(buffer), true);
  // The record must carry the full count too, or the copy would read this vertex as free.
  pool.Serialize(writer);
  VertexPool copy;
  MemByteStream reader(buffer, sizeof(buffer), false);
  copy.Serialize(reader);
  ASSERT_EQ(copy.GetVertexCount(), 1u);
  EXPECT_EQ(copy.GetVertex(0).m_RefCount, 133);
  EXPECT_FALSE(copy.GetVertex(0).IsFree());
}

TEST(VertexPoolTest, GetBoundsOfUsedVertices) {
  VertexPool pool;
  NavVector centre, extents;
  EXPECT_FALSE(pool.GetBounds(centre, extents));
  pool.AddVertex(MakeVector(-1, 0, 2), 1, false);
  pool.AddVertex(MakeVector(3, 4, 2), 1, false);
  // Unreferenced and freed below, so this far point must not stretch the bounds.
  pool.AddVertex(MakeVector(100, 100, 100), 0, false);
  pool.FreeUnreferencedVertices();
  EXPECT_TRUE(pool.GetBounds(centre, extents));
  EXPECT_EQ(centre.x, 1.0f);
  EXPECT_EQ(centre.y, 2.0f);
  EXPECT_EQ(centre.z, 2.0f);
  EXPECT_EQ(centre.w, 1.0f);
  // Extents are full sizes, not halves: x runs from -1 to 3, giving centre 1 and extent 4.
  EXPECT_EQ(extents.x, 4.0f);
  EXPECT_EQ(extents.y, 4.0f);
  EXPECT_EQ(extents.z, 0.0f);
  EXPECT_EQ(extents.w, 0.0f);

  VertexPool allFree;
  Fill(allFree, 2, {0, 1});
  // With no used vertex the call fails but still writes its outputs: a centre at the origin and
  // extents of 1.
  EXPECT_FALSE(allFree.GetBounds(centre, extents));
  EXPECT_EQ(centre.w, 1.0f);
  EXPECT_EQ(centre.x, 0.0f);
  EXPECT_EQ(extents.x, 1.0f);
  EXPECT_EQ(extents.z, 1.0f);
  EXPECT_EQ(extents.w, 0.0f);
}

TEST(VertexPoolTest, ResizeMakesFixedEmptyVertices) {
  VertexPool pool;
  pool.Resize(3);
  ASSERT_EQ(pool.GetVertexCount(), 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.GetVertices()) % 16, 0u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(pool.GetVertex(i).IsFixed());
    // Resized slots have count 0, not -1: they are unreferenced but not yet free.
    EXPECT_EQ(pool.GetVertex(i).m_RefCount, 0);
    EXPECT_EQ(pool.GetVertex(i).m_Position.x, 0.0f);
  }
  pool.Resize(1);
  EXPECT_EQ(pool.GetVertexCount(), 1u);
  pool.Resize(0);
  // Shrinking to nothing leaves a null array, not an empty block.
  EXPECT_EQ(pool.GetVertices(), nullptr);
}

TEST(VertexPoolTest, RecordLayoutAndReading) {
  VertexPool pool;
  Fill(pool, 3, {1});
  pool.GetVertex(2).m_Position = MakeVector(1.5f, 2.5f, 3.5f, 9.0f);
  unsigned char buffer[128] = {};
  MemByteStream writer(buffer, sizeof(buffer), true);
  pool.Serialize(writer);
  // Count, three 16-byte vertices, free count, one free index.
  EXPECT_EQ(writer.GetPosition(), 4u + 3 * 16 + 4 + 4);
  int32_t storedCount;
  // Skips the vertex count (4), vertex 0 (16) and the x, y, z of vertex 1 (12) to reach its
  // reference count.
  std::memcpy(&storedCount, buffer + 4 + 16 + 12, 4);
  EXPECT_EQ(storedCount, -1);

  VertexPool copy;
  MemByteStream reader(buffer, sizeof(buffer), false);
  copy.Serialize(reader);
  ASSERT_EQ(copy.GetVertexCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(copy.GetVertex(i).IsFixed());  // every read vertex is fixed
  EXPECT_TRUE(copy.GetVertex(1).IsFree());
  EXPECT_EQ(copy.GetVertex(2).m_Position.y, 2.5f);
  // The 9 put into w is not stored, as the reference count takes the fourth word; reading sets w
  // to 0.
  EXPECT_EQ(copy.GetVertex(2).m_Position.w, 0.0f);
  ASSERT_EQ(copy.GetFreeSlots().GetCount(), 1u);
  EXPECT_EQ(copy.GetFreeSlots()[0], 1u);
}

TEST(VertexPoolTest, ReadingRefusesFreeIndicesOfMissingOrUsedVertices) {
  // Two vertices: one used, one stored free with an older 7-bit count of
  // -64; the free list names the used one, a missing one and the free one
  // twice.
  unsigned char buffer[128] = {};
  VertexPool source;
  source.AddVertex(MakeVector(0, 0, 0), 5, false);
  source.AddVertex(MakeVector(1, 0, 0), -64, false);
  MemByteStream writer(buffer, sizeof(buffer), true);
  source.Serialize(writer);
  // Nothing was freed through the pool, so the record ends with a free count of 0 in its last four
  // bytes; the list is written over it from there.
  const size_t freeAt = writer.GetPosition() - 4;
  // The first value is the free count, 4; the indices 0, 7, 1 and 1 follow.
  const uint32_t list[5] = {4, 0, 7, 1, 1};
  std::memcpy(buffer + freeAt, list, sizeof(list));

  VertexPool pool;
  MemByteStream reader(buffer, sizeof(buffer), false);
  pool.Serialize(reader);
  ASSERT_EQ(pool.GetVertexCount(), 2u);
  // A negative count read from a record is brought to -1, the value that freeing uses.
  EXPECT_EQ(pool.GetVertex(1).m_RefCount, -1);
  // Index 0 is in use, 7 does not exist and the second 1 is a repeat, so one entry of the four
  // remains.
  ASSERT_EQ(pool.GetFreeSlots().GetCount(), 1u);
  EXPECT_EQ(pool.GetFreeSlots()[0], 1u);
  // Had index 0 been accepted, an add could have overwritten a vertex that still has 5 users.
  EXPECT_EQ(pool.AddVertex(MakeVector(2, 0, 0), 1, false), 1u);
  EXPECT_EQ(pool.GetVertex(0).m_RefCount, 5);
}

}  // namespace
}  // namespace Sextan
