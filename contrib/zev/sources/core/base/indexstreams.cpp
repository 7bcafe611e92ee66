/*
 * Holds the index chunks of a mesh and the ranges that divide them into draws. The plain kind
 * gives each chunk a buffer from the pool and fills it there. The sorted kind keeps its indices in
 * CPU memory, and SortForInstance writes them to the pool's dynamic index buffer, ordering
 * triangles from far to near in ranges whose material asks for it. Slots and ranges must be
 * allocated before they are set, and a sorted stream needs its indices filled before it is sorted.
 */
#include "core/base/indexstreams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/geometrypool.h"
#include "kernel/app/log.h"

namespace zev {

namespace {

// Key and indices travel together, so std::sort moves whole triangles.
struct SortedTriangle {
  float mf_Key;
  uint16_t mu16_Index[3];
};

}  // namespace

// ---- plain kind

IndexStreams::~IndexStreams() {
  FreeChunks();
  delete[] mp_Ranges;
}

// Shrinking only lowers the count and keeps the array. Growing makes a new array without carrying
// the old ranges over, so they have to be set again; if that allocation fails, the old ones
// remain.
bool IndexStreams::AllocRanges(uint32_t count) {
  if (count <= mu32_RangeCount) {
    mu32_RangeCount = count;
    return true;
  }
  auto* ranges = new (std::nothrow) IndexRange[count];
  if (!ranges) return false;
  delete[] mp_Ranges;
  mp_Ranges = ranges;
  mu32_RangeCount = count;
  return true;
}

bool IndexStreams::AllocChunkSlots(uint32_t count) {
  FreeChunks();
  if (count == 0) return true;
  IndexChunk** chunks = new (std::nothrow) IndexChunk*[count];
  if (!chunks) return false;
  // Null marks a slot without a chunk, which FreeChunks and CreateChunk test for.
  for (uint32_t i = 0; i < count; ++i) chunks[i] = nullptr;
  mpp_Chunks = chunks;
  mu32_ChunkCount = count;
  return true;
}

void IndexStreams::FreeChunks() {
  for (uint32_t i = 0; i < mu32_ChunkCount; ++i) {
    if (!mpp_Chunks[i]) continue;
    if (mp_Pool) {
      mp_Pool->FreeIndexChunk(mpp_Chunks[i]);
    } else {
      // Without a pool CreateChunk refuses and StoreRecord makes no buffer, so there is only the
      // record to delete.
      delete mpp_Chunks[i];
    }
  }
  delete[] mpp_Chunks;
  mpp_Chunks = nullptr;
  mu32_ChunkCount = 0;
}

bool IndexStreams::CreateChunk(uint32_t slot, uint32_t count, uint32_t indexSize, const void* data, uint32_t value,
                               bool dynamic) {
  if (slot >= mu32_ChunkCount || !mp_Pool) return false;
  IndexChunk*& chunk = mpp_Chunks[slot];
  // The present chunk serves if index size and dynamic setting match and it is large enough: one
  // of 300 indices satisfies a request for 200, while a request for 400 replaces it.
  if (chunk && chunk->mp_Buffer && chunk->mu32_IndexSize == indexSize && (chunk->mu32_Dynamic != 0) == dynamic &&
      chunk->mu32_Count >= count)
    return true;
  mp_Pool->FreeIndexChunk(chunk);
  // chunk is a reference to the slot, so a failed creation leaves null there and not the freed
  // pointer.
  chunk = mp_Pool->CreateIndexChunk(count, indexSize, data, value, dynamic);
  return chunk != nullptr;
}

bool IndexStreams::StoreRecord(uint32_t slot, uint32_t count, uint32_t indexSize, uint32_t value) {
  if (slot >= mu32_ChunkCount) return false;
  // The new record is made before the old chunk is released, so running out of memory leaves the
  // slot as it was. It carries counts only and has no buffer.
  auto* record = new (std::nothrow) IndexChunk;
  if (!record) return false;
  record->mu32_Count = count;
  record->mu32_IndexSize = indexSize;
  record->mu32_Value = value;
  if (mp_Pool) {
    mp_Pool->FreeIndexChunk(mpp_Chunks[slot]);
  } else {
    delete mpp_Chunks[slot];
  }
  mpp_Chunks[slot] = record;
  return true;
}

bool IndexStreams::SetChunkRecord(uint32_t slot, uint32_t count, uint32_t indexSize, uint32_t value) {
  return StoreRecord(slot, count, indexSize, value);
}

bool IndexStreams::FillChunk(uint32_t slot, const uint16_t* indices, uint32_t stamp) {
  IndexChunk* chunk = GetChunk(slot);
  if (!chunk || !indices || !mp_Pool) return false;
  void* data = nullptr;
  if (!mp_Pool->LockIndexChunk(chunk, &data)) return false;
  // The length comes from the chunk's own count, so indices must point to at least that many
  // 16-bit values.
  std::memcpy(data, indices, static_cast<size_t>(chunk->mu32_Count) * 2);
  mp_Pool->UnlockIndexChunk(chunk);
  chunk->mu32_Word = stamp;
  return true;
}

bool IndexStreams::SetRange(uint32_t index, const IndexRange& range) {
  if (index >= mu32_RangeCount) return false;
  mp_Ranges[index] = range;
  return true;
}

void IndexStreams::RemoveRange(uint32_t index) {
  if (index >= mu32_RangeCount) return;
  // Later ranges move down one place to keep their order, so an index held for one of them is then
  // one too high.
  for (uint32_t i = index + 1; i < mu32_RangeCount; ++i) mp_Ranges[i - 1] = mp_Ranges[i];
  --mu32_RangeCount;
}

// ---- sorted kind

SortedIndexStreams::~SortedIndexStreams() {
  delete[] mp_Indices;
  delete[] mp_Starts;
}

// Unlike the plain kind, this makes new arrays even when shrinking. Both must succeed before
// either old one is dropped, so ranges and starts stay the same length.
bool SortedIndexStreams::AllocRanges(uint32_t count) {
  auto* ranges = new (std::nothrow) IndexRange[count];
  auto* starts = new (std::nothrow) uint32_t[count];
  if (!ranges || !starts) {
    delete[] ranges;
    delete[] starts;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) starts[i] = 0;
  delete[] mp_Ranges;
  delete[] mp_Starts;
  mp_Ranges = ranges;
  mp_Starts = starts;
  mu32_RangeCount = count;
  return true;
}

bool SortedIndexStreams::CreateChunk(uint32_t slot, uint32_t count, uint32_t indexSize, const void* /*data*/,
                                     uint32_t value, bool /*dynamic*/) {
  if (slot >= mu32_ChunkCount) return false;
  auto* indices = new (std::nothrow) uint16_t[count ? count : 1];
  if (!indices) return false;
  // The record is stored before the old index copy is replaced, so a failure leaves both as they
  // were. There is one copy for the whole stream, whatever the slot, and it reads as zeros until
  // FillChunk.
  if (!StoreRecord(slot, count, indexSize, value)) {
    delete[] indices;
    return false;
  }
  delete[] mp_Indices;
  mp_Indices = indices;
  std::memset(mp_Indices, 0, sizeof(uint16_t) * (count ? count : 1));
  mu32_IndexCount = count;
  return true;
}

bool SortedIndexStreams::FillChunk(uint32_t /*slot*/, const uint16_t* indices, uint32_t stamp) {
  if (!mp_Indices || !indices || !mu32_ChunkCount || !mpp_Chunks[0]) return false;
  std::memcpy(mp_Indices, indices, static_cast<size_t>(mu32_IndexCount) * 2);
  mpp_Chunks[0]->mu32_Word = stamp;
  return true;
}

bool SortedIndexStreams::SetRange(uint32_t index, const IndexRange& range) {
  if (!IndexStreams::SetRange(index, range)) return false;
  // The original start is kept apart because SortForInstance overwrites the range's first index
  // with a position in the dynamic buffer.
  mp_Starts[index] = range.mu32_FirstIndex;
  return true;
}

bool SortedIndexStreams::SortForInstance(const IndexSortView& view) {
  if (!mp_Pool || !mp_Indices || !mu32_IndexCount || !mu32_ChunkCount || !mpp_Chunks[0]) return false;
  void* locked = nullptr;
  // Points chunk 0 at this frame's dynamic buffer, so the result is good for this frame and the
  // sort must be run again for a later one.
  const int32_t first = mp_Pool->LockDynamicIndices(mu32_IndexCount, 2, mpp_Chunks[0], &locked);
  if (first < 0 || !locked) return false;
  auto* out = static_cast<uint16_t*>(locked);
  // Large enough for the longest range the check below lets through. If it cannot be made, all
  // ranges are copied in their stored order instead.
  auto* scratch = new (std::nothrow) SortedTriangle[mu32_IndexCount / 3 + 1];

  // The point of an index, or null for an index the visual does not have.
  auto point = [&](uint16_t index) -> const mth::Vector3* {
    // With a vertex-to-point table, index 7 means point mp_VertexToPoint[7]; without one it is
    // point 7 itself.
    uint32_t p = index;
    if (view.mp_VertexToPoint) {
      if (index >= view.mu32_VertexCount) return nullptr;
      p = view.mp_VertexToPoint[index];
    }
    return view.mp_Points && p < view.mu32_PointCount ? &view.mp_Points[p] : nullptr;
  };
  // Subtracting three times the camera from the sum of three corners gives three times the vector
  // from camera to centroid, which saves a division. A centroid 2 units away gets key 36, nine
  // times its squared distance, and the order is the same. Camera and points must be in the same
  // space.
  const mth::Vector3 triple = view.m_Camera * 3.0f;
  for (uint32_t r = 0; r < mu32_RangeCount; ++r) {
    IndexRange& range = mp_Ranges[r];
    const uint32_t start = mp_Starts[r];
    // Ranges come from resource data: one that leaves the copy is not drawn.
    if (start > mu32_IndexCount || range.mu32_IndexCount > mu32_IndexCount - start) {
      range.mu32_IndexCount = 0;
      range.mu32_FirstIndex = static_cast<uint32_t>(first);
      continue;
    }
    const uint32_t count = range.mu32_IndexCount;
    const bool sorted = scratch && view.mp_RangeMaterialFlags &&
                        (view.mp_RangeMaterialFlags[r] & IndexSortView::kSortedMaterialFlags) != 0;
    if (sorted) {
      const uint32_t triangles = count / 3;
      for (uint32_t t = 0; t < triangles; ++t) {
        SortedTriangle& tri = scratch[t];
        std::memcpy(tri.mu16_Index, mp_Indices + start + 3 * t, sizeof tri.mu16_Index);
        const mth::Vector3* p0 = point(tri.mu16_Index[0]);
        const mth::Vector3* p1 = point(tri.mu16_Index[1]);
        const mth::Vector3* p2 = point(tri.mu16_Index[2]);
        // A triangle with a missing point gets the smallest key and so ends up last in its range.
        tri.mf_Key = (p0 && p1 && p2) ? (*p0 + *p1 + *p2 - triple).LengthSquared() : 0.0f;
      }
      // Largest key first, so far triangles are drawn before near ones, as blending needs.
      // Triangles with equal keys may come out in either order.
      std::sort(scratch, scratch + triangles,
                [](const SortedTriangle& a, const SortedTriangle& b) { return a.mf_Key > b.mf_Key; });
      for (uint32_t t = 0; t < triangles; ++t) std::memcpy(out + start + 3 * t, scratch[t].mu16_Index, 6);
      // A partial triangle at the end stays as it was.
      std::memcpy(out + start + 3 * triangles, mp_Indices + start + 3 * triangles, (count - 3 * triangles) * 2);
    } else {
      std::memcpy(out + start, mp_Indices + start, static_cast<size_t>(count) * 2);
    }
    // Ranges keep their relative places in the locked block: start 30 in a block that begins at
    // index 300 is drawn from 330.
    range.mu32_FirstIndex = start + static_cast<uint32_t>(first);
  }
  delete[] scratch;
  mp_Pool->UnlockDynamicIndices();
  return true;
}

}  // namespace zev
