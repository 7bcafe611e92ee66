// Index streams: range arrays, chunk reuse, and the sorted kind's writes
// into the frame's dynamic index buffer (opaque ranges copied, transparent
// ranges back to front, damaged ranges not drawn).
#include <algorithm>
#include <cstring>
#include <vector>

#include "coresupport.h"
#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "device/gfxbuffers.h"

namespace zevcoretest {
namespace {

class IndexStreamsOnDevice : public GeometryPoolOnDevice {
 protected:
  // The 16-bit indices at first .. first + count of this frame's buffer.
  std::vector<uint16_t> Dynamic(uint32_t first, uint32_t count) {
    void* data = nullptr;
    zev::DeviceIndexBuffer* buffer = m_Pool.CurrentIndexBuffer();
    EXPECT_TRUE(buffer->Lock(&data, first, count, 0));
    std::vector<uint16_t> out(count);
    if (data) std::memcpy(out.data(), data, count * 2u);
    buffer->Unlock();
    return out;
  }
};

TEST_F(IndexStreamsOnDevice, RangesShrinkInPlaceAndChunksAreKeptWhenLargeEnough) {
  zev::IndexStreams streams(&m_Pool);
  ASSERT_TRUE(streams.AllocRanges(5));
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(streams.SetRange(i, zev::IndexRange{i, i, 10 * i, 3}));
  ASSERT_TRUE(streams.AllocRanges(3));
  ASSERT_EQ(streams.GetRangeCount(), 3u);
  EXPECT_EQ(streams.GetRanges()[2].mu32_FirstIndex, 20u) << "shrinking keeps the first ranges";
  EXPECT_FALSE(streams.SetRange(3, zev::IndexRange{}));
  streams.RemoveRange(0);
  EXPECT_EQ(streams.GetRangeCount(), 2u);
  EXPECT_EQ(streams.GetRanges()[0].mu32_Material, 1u);
  streams.RemoveRange(1);  // the last: only the count falls
  EXPECT_EQ(streams.GetRangeCount(), 1u);
  EXPECT_EQ(streams.GetRanges()[0].mu32_Material, 1u);
  streams.RemoveRange(5);
  EXPECT_EQ(streams.GetRangeCount(), 1u);
  ASSERT_TRUE(streams.AllocRanges(4));
  EXPECT_EQ(streams.GetRanges()[0].mu32_IndexCount, 0u) << "growing gives zeroed ranges";

  ASSERT_TRUE(streams.AllocChunkSlots(2));
  ASSERT_TRUE(streams.CreateChunk(0, 60, 2, nullptr, 7, false));
  zev::IndexChunk* chunk = streams.GetChunk(0);
  ASSERT_NE(chunk, nullptr);
  ASSERT_TRUE(streams.CreateChunk(0, 30, 2, nullptr, 7, false));
  EXPECT_EQ(streams.GetChunk(0), chunk) << "a smaller request keeps the chunk";
  ASSERT_TRUE(streams.CreateChunk(0, 90, 2, nullptr, 7, false));
  EXPECT_EQ(streams.GetChunk(0)->mu32_Count, 90u) << "a larger one replaces it";
  EXPECT_FALSE(streams.CreateChunk(2, 10, 2, nullptr, 0, false)) << "no such slot";
  std::vector<uint16_t> indices(90);
  for (uint16_t i = 0; i < 90; ++i) indices[i] = static_cast<uint16_t>(89 - i);
  ASSERT_TRUE(streams.FillChunk(0, indices.data(), 0x123));
  EXPECT_EQ(streams.GetChunk(0)->mu32_Word, 0x123u);
  void* data = nullptr;
  ASSERT_TRUE(streams.GetChunk(0)->mp_Buffer->Lock(&data, 0, 90, 0));
  EXPECT_EQ(static_cast<uint16_t*>(data)[0], 89);
  streams.GetChunk(0)->mp_Buffer->Unlock();
  ASSERT_TRUE(streams.SetChunkRecord(1, 4, 2, 9));
  EXPECT_EQ(streams.GetChunk(1)->mp_Buffer, nullptr);
  EXPECT_FALSE(streams.UpdatesPerInstance());
}

TEST_F(IndexStreamsOnDevice, SortedRangesGoBackToFrontIntoTheFrameBuffer) {
  // Three triangles along x at distances 1, 5 and 3 from the camera at 0.
  const mth::Vector3 points[9] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5, 0, 0},
                                  {5, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}};
  const uint16_t indices[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6};
  zev::SortedIndexStreams streams(&m_Pool);
  EXPECT_TRUE(streams.UpdatesPerInstance());
  ASSERT_TRUE(streams.AllocChunkSlots(1));
  ASSERT_TRUE(streams.CreateChunk(0, 12, 2, nullptr, 0, false));
  ASSERT_TRUE(streams.FillChunk(0, indices, 5));
  ASSERT_TRUE(streams.AllocRanges(2));
  streams.SetRange(0, zev::IndexRange{0, 0, 0, 9});  // transparent
  streams.SetRange(1, zev::IndexRange{1, 0, 9, 3});  // opaque

  // Something else took the start of this frame's buffer.
  zev::IndexChunk other;
  void* scratch = nullptr;
  ASSERT_EQ(m_Pool.LockDynamicIndices(6, 2, &other, &scratch), 0);
  m_Pool.UnlockDynamicIndices();

  const uint32_t flags[2] = {0x200, 0x1};
  zev::IndexSortView view;
  view.mp_Points = points;
  view.mu32_PointCount = 9;
  view.mp_RangeMaterialFlags = flags;
  streams.PrepareForInstance(view);
  EXPECT_EQ(streams.GetRanges()[0].mu32_FirstIndex, 6u);
  EXPECT_EQ(streams.GetRanges()[1].mu32_FirstIndex, 15u);
  const std::vector<uint16_t> written = Dynamic(6, 12);
  const std::vector<uint16_t> expected = {3, 4, 5, 6, 7, 8, 0, 1, 2, 8, 7, 6};
  EXPECT_EQ(written, expected);
  // The CPU copy is unchanged: the next instance sorts from it again.
  EXPECT_EQ(std::memcmp(streams.GetIndices(), indices, sizeof indices), 0);

  // Opaque everywhere: copied unchanged, still moved into the buffer.
  m_Pool.NextFrame();
  view.mp_RangeMaterialFlags = nullptr;
  view.m_Camera = {10, 0, 0};
  ASSERT_TRUE(streams.SortForInstance(view));
  EXPECT_EQ(streams.GetRanges()[0].mu32_FirstIndex, 0u);
  EXPECT_EQ(Dynamic(0, 12), std::vector<uint16_t>(indices, indices + 12));

  // Through a vertex-to-point table, with the camera at x = 10 the nearest
  // triangle (points at 5) comes last.
  m_Pool.NextFrame();
  const uint16_t toPoint[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  view.mp_VertexToPoint = toPoint;
  view.mu32_VertexCount = 9;
  view.mp_RangeMaterialFlags = flags;
  ASSERT_TRUE(streams.SortForInstance(view));
  const std::vector<uint16_t> farFirst = {0, 1, 2, 6, 7, 8, 3, 4, 5};
  EXPECT_EQ(Dynamic(0, 9), farFirst);
}

TEST_F(IndexStreamsOnDevice, DamagedRangesAndIndicesReadNothingOutside) {
  const mth::Vector3 points[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const uint16_t indices[6] = {0, 1, 2, 0, 1, 40000};  // one index past the points
  zev::SortedIndexStreams streams(&m_Pool);
  ASSERT_TRUE(streams.AllocChunkSlots(1));
  ASSERT_TRUE(streams.CreateChunk(0, 6, 2, nullptr, 0, false));
  ASSERT_TRUE(streams.FillChunk(0, indices, 1));
  ASSERT_TRUE(streams.AllocRanges(3));
  streams.SetRange(0, zev::IndexRange{0, 0, 0, 6});
  streams.SetRange(1, zev::IndexRange{0, 0, 4, 9});          // runs past the copy
  streams.SetRange(2, zev::IndexRange{0, 0, 0xFFFFFFF0u, 3});  // starts past it
  const uint32_t flags[3] = {0x8, 0x8, 0x8};
  zev::IndexSortView view;
  view.mp_Points = points;
  view.mu32_PointCount = 3;
  view.mp_RangeMaterialFlags = flags;
  ASSERT_TRUE(streams.SortForInstance(view));
  EXPECT_EQ(streams.GetRanges()[0].mu32_IndexCount, 6u);
  EXPECT_EQ(streams.GetRanges()[1].mu32_IndexCount, 0u) << "not drawn";
  EXPECT_EQ(streams.GetRanges()[2].mu32_IndexCount, 0u) << "not drawn";
  std::vector<uint16_t> written = Dynamic(0, 6);
  std::sort(written.begin(), written.end());
  const std::vector<uint16_t> same = {0, 0, 1, 1, 2, 40000};
  EXPECT_EQ(written, same) << "both triangles written, whatever their order";

  // No room left this frame: refused, the ranges stay.
  zev::IndexChunk filler;
  void* scratch = nullptr;
  ASSERT_GE(m_Pool.LockDynamicIndices(zev::GeometryPool::kDynamicIndexCount - 6 - 2, 2, &filler, &scratch), 0);
  m_Pool.UnlockDynamicIndices();
  CoreLogCapture log;
  EXPECT_FALSE(streams.SortForInstance(view));
  EXPECT_EQ(streams.GetRanges()[0].mu32_FirstIndex, 0u);
}

}  // namespace
}  // namespace zevcoretest
