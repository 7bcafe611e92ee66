/*
 * Keeps vertices in one array and the indices of its free slots in a second list, which works as a
 * stack. ReleaseVertex marks a slot and pushes its index; AddVertex pops the last one before it
 * lets the array grow. Indices therefore stay valid until Compact closes the gaps, after which
 * holders of old indices must go through the remap table. Serialize stores both lists and rebuilds
 * them when reading.
 */
#include "sextan/navmesh/vertexpool.h"

#include <algorithm>

#include "sextan/core/memstream.h"

namespace Sextan {

uint32_t VertexPool::AddVertex(const NavVector& position, int32_t refCount, bool fixed) {
  const uint32_t freeCount = m_FreeSlots.GetCount();
  if (freeCount != 0) {
    const uint32_t index = m_FreeSlots[freeCount - 1];
    m_FreeSlots.SetCount(freeCount - 1);
    Vertex& v = m_Vertices[index];
    v.m_Position = position;
    v.m_RefCount = refCount;
    v.m_Fixed = static_cast<uint8_t>((v.m_Fixed & ~1u) | (fixed ? 1u : 0u));
    return index;
  }
  Vertex v;
  v.m_Position = position;
  v.m_RefCount = refCount;
  v.m_Fixed = fixed ? 1 : 0;
  m_Vertices.Append(v);
  return m_Vertices.GetCount() - 1;
}

// The index must be in use: released twice, it would be listed twice, and AddVertex would give one
// slot to two vertices.
void VertexPool::ReleaseVertex(uint32_t index) {
  m_Vertices[index].m_RefCount = FreeVertexRefCount;
  m_FreeSlots.Append(index);
}

void VertexPool::FreeUnreferencedVertices() {
  for (uint32_t i = 0; i < m_Vertices.GetCount(); ++i) {
    // Slots already free hold a negative count, so they are not listed a second time.
    if (m_Vertices[i].m_RefCount == 0) ReleaseVertex(i);
  }
}

bool VertexPool::Compact(NavArray<int32_t>& remap) {
  const uint32_t count = m_Vertices.GetCount();
  remap.Resize(count);
  const uint32_t freeCount = m_FreeSlots.GetCount();
  if (freeCount == 0) {
    for (uint32_t i = 0; i < count; ++i) remap[i] = static_cast<int32_t>(i);
    return false;
  }
  // The list is in release order, but the walk below needs ascending indices, so that k is the
  // number of free slots already passed.
  std::sort(m_FreeSlots.begin(), m_FreeSlots.end());

  // Old index minus the number of free slots below it; -1 for a free slot.
  uint32_t next = 0;
  // With 6 vertices and free slots 1 and 4, remap becomes 0, -1, 1, 2, -1, 3.
  for (uint32_t k = 0; k < freeCount; ++k) {
    const uint32_t f = m_FreeSlots[k];
    for (; next < f && next < count; ++next) remap[next] = static_cast<int32_t>(next - k);
    if (f < count) remap[f] = -1;
    next = f + 1;
  }
  for (; next < count; ++next) remap[next] = static_cast<int32_t>(next - freeCount);

  // Live vertices move down in order.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (remap[i] < 0) continue;
    // kept never runs ahead of i, so a copy only overwrites a slot that was free or has already
    // moved.
    if (kept != i) m_Vertices[kept] = m_Vertices[i];
    ++kept;
  }
  m_Vertices.Resize(kept);
  m_FreeSlots.Release();
  return true;
}

bool VertexPool::GetBounds(NavVector& centre, NavVector& extents) const {
  AxisBox box;
  for (uint32_t i = 0; i < m_Vertices.GetCount(); ++i) {
    if (!m_Vertices[i].IsFree()) box.Add(m_Vertices[i].m_Position);
  }
  if (!box.valid) {
    centre = MakeVector(0, 0, 0, 1);
    extents = MakeVector(1, 1, 1, 0);
    return false;
  }
  centre = WithW((box.minimum + box.maximum) * 0.5f, 1.0f);
  extents = WithW(box.maximum - box.minimum, 0.0f);
  return true;
}

void VertexPool::Resize(uint32_t count) { m_Vertices.Resize(count); }

bool VertexPool::Serialize(Tollix::SerializerInterface& s) {
  uint32_t count = m_Vertices.GetCount();
  s.Serialize(count);
  if (!s.IsWriting()) {
    m_Vertices.Resize(0);
    m_FreeSlots.Resize(0);
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Every vertex read from a record is fixed.
    Vertex read;
    // Writing works on the pool's own vertex, reading on a temporary that joins the pool only once
    // its fields have arrived.
    Vertex& v = s.IsWriting() ? m_Vertices[i] : read;
    s.SetLabel("x");
    s.Serialize(v.m_Position.x);
    s.SetLabel("y");
    s.Serialize(v.m_Position.y);
    s.SetLabel("z");
    s.Serialize(v.m_Position.z);
    // The record holds no w; it is zeroed on both paths, so writing also clears it in the pool.
    v.m_Position.w = 0.0f;
    int32_t refCount = v.m_RefCount;
    s.Serialize(refCount);
    if (s.IsWriting()) continue;
    // Any negative count is a free slot; a non-negative one is taken whole,
    // so the 7-bit counts of older records read as before.
    v.m_RefCount = refCount < 0 ? FreeVertexRefCount : refCount;
    if (HasReadFailed(s)) return false;
    m_Vertices.Append(v);
    // A count that did not rise means the array could not grow.
    if (m_Vertices.GetCount() != i + 1) return false;
  }

  uint32_t freeCount = m_FreeSlots.GetCount();
  s.Serialize(freeCount);
  if (s.IsWriting()) {
    for (uint32_t i = 0; i < freeCount; ++i) s.Serialize(m_FreeSlots[i]);
    return true;
  }
  for (uint32_t i = 0; i < freeCount; ++i) {
    uint32_t index = 0;
    s.Serialize(index);
    if (HasReadFailed(s)) return false;
    // A free index outside the pool or of a used vertex would hand a live
    // or missing vertex out again.
    if (index < count && m_Vertices[index].IsFree()) m_FreeSlots.AppendUnique(index);
  }
  return !HasReadFailed(s);
}

}  // namespace Sextan
