#pragma once
// The index side of a visual's GPU geometry: index chunks from the geometry
// pool and one draw range per material run. The plain kind keeps static
// index buffers; the sorted kind keeps its indices on the CPU and, each time
// an instance is drawn, writes them into this frame's dynamic index buffer
// with the triangles of transparent ranges ordered back to front.
#include <cstdint>

#include "kernel/math/vector.h"

namespace zev {

class GeometryPool;
struct IndexChunk;

// One draw range of an index stream (a material run of a visual). Named
// apart from the draw packets' DrawRange, a different record.
struct IndexRange {
  uint32_t mu32_Material = 0;
  uint32_t mu32_Element = 0;
  uint32_t mu32_FirstIndex = 0;  // in the index buffer drawn from
  uint32_t mu32_IndexCount = 0;
};
static_assert(sizeof(IndexRange) == 16, "index ranges are four 32-bit words");

// What a sort needs of the instance being drawn, filled by the visual
// instance: the camera in the instance's own frame, the visual's points
// (through its vertex-to-point table when it has one) and the combined
// material flags of each range's material.
struct IndexSortView {
  // Material flags that make a range draw back to front.
  static constexpr uint32_t kSortedMaterialFlags = 0x1608;

  mth::Vector3 m_Camera{0.0f, 0.0f, 0.0f};
  const mth::Vector3* mp_Points = nullptr;
  uint32_t mu32_PointCount = 0;
  const uint16_t* mp_VertexToPoint = nullptr;  // null: indices are point indices
  uint32_t mu32_VertexCount = 0;
  const uint32_t* mp_RangeMaterialFlags = nullptr;  // one per range; null: none sorted
};

class IndexStreams {
 public:
  explicit IndexStreams(GeometryPool* pool) : mp_Pool(pool) {}
  virtual ~IndexStreams();
  IndexStreams(const IndexStreams&) = delete;
  IndexStreams& operator=(const IndexStreams&) = delete;

  // n ranges: fewer than now keeps the first n, more gives n zeroed ones.
  // False when the array cannot be had.
  virtual bool AllocRanges(uint32_t count);
  virtual bool AllocChunkSlots(uint32_t count);
  virtual void FreeChunks();
  virtual void PrepareForInstance(const IndexSortView& /*view*/) {}
  // Keeps the chunk in the slot when it is as large and of the same kind;
  // false when the slot is outside the array or no chunk can be made.
  virtual bool CreateChunk(uint32_t slot, uint32_t count, uint32_t indexSize, const void* data, uint32_t value,
                           bool dynamic);
  virtual bool SetChunkRecord(uint32_t slot, uint32_t count, uint32_t indexSize, uint32_t value);
  // Copies the chunk's count of 16-bit indices in and stamps the chunk.
  virtual bool FillChunk(uint32_t slot, const uint16_t* indices, uint32_t stamp);
  virtual bool SetRange(uint32_t index, const IndexRange& range);
  void RemoveRange(uint32_t index);

  uint32_t GetRangeCount() const { return mu32_RangeCount; }
  const IndexRange* GetRanges() const { return mp_Ranges; }
  uint32_t GetChunkCount() const { return mu32_ChunkCount; }
  IndexChunk* GetChunk(uint32_t slot) const { return slot < mu32_ChunkCount ? mpp_Chunks[slot] : nullptr; }
  bool UpdatesPerInstance() const { return mu8_PerInstance != 0; }

  uint32_t mu32_CallerWord = 0;

 protected:
  // A chunk record without a device buffer in the slot (the old one freed).
  bool StoreRecord(uint32_t slot, uint32_t count, uint32_t indexSize, uint32_t value);

  GeometryPool* mp_Pool;
  uint32_t mu32_RangeCount = 0;
  IndexRange* mp_Ranges = nullptr;
  uint32_t mu32_ChunkCount = 0;
  IndexChunk** mpp_Chunks = nullptr;
  uint8_t mu8_PerInstance = 0;
};

class SortedIndexStreams final : public IndexStreams {
 public:
  explicit SortedIndexStreams(GeometryPool* pool) : IndexStreams(pool) { mu8_PerInstance = 1; }
  ~SortedIndexStreams() override;

  bool AllocRanges(uint32_t count) override;
  void PrepareForInstance(const IndexSortView& view) override { SortForInstance(view); }
  bool CreateChunk(uint32_t slot, uint32_t count, uint32_t indexSize, const void* data, uint32_t value,
                   bool dynamic) override;
  bool FillChunk(uint32_t slot, const uint16_t* indices, uint32_t stamp) override;
  bool SetRange(uint32_t index, const IndexRange& range) override;

  // Writes every range into this frame's dynamic index buffer (sorted
  // ranges back to front) and points the ranges there. False when the
  // frame's buffer has no room: the ranges stay as they were.
  bool SortForInstance(const IndexSortView& view);

  const uint16_t* GetIndices() const { return mp_Indices; }
  uint32_t GetIndexCount() const { return mu32_IndexCount; }

 private:
  uint16_t* mp_Indices = nullptr;
  uint32_t mu32_IndexCount = 0;
  uint32_t* mp_Starts = nullptr;
};

}  // namespace zev
