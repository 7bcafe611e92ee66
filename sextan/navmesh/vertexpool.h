#pragma once
// The vertex pool of a navigation mesh. Triangles refer to vertices by
// index; a dropped vertex leaves a free slot that the next added vertex
// reuses, and only compaction renumbers the vertices.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

struct alignas(16) Vertex {
  NavVector m_Position;
  // Number of triangles that use the vertex; negative marks a free slot.
  // Stored records keep a 7-bit count; in memory the count is a full word so
  // that a vertex used by 64 or more triangles never reads as free.
  int32_t m_RefCount = 0;
  uint8_t m_Fixed = 1;  // bit 0: patches never move or drop the vertex

  bool IsFree() const { return m_RefCount < 0; }
  bool IsFixed() const { return (m_Fixed & 1) != 0; }
};
static_assert(sizeof(Vertex) == 32, "a vertex record is 32 bytes");

inline constexpr int32_t FreeVertexRefCount = -1;

class VertexPool {
 public:
  explicit VertexPool(uint32_t category = MemNavMesh) : m_Vertices(category), m_FreeSlots(category) {}

  uint32_t GetVertexCount() const { return m_Vertices.GetCount(); }
  Vertex& GetVertex(uint32_t index) { return m_Vertices[index]; }
  const Vertex& GetVertex(uint32_t index) const { return m_Vertices[index]; }
  const Vertex* GetVertices() const { return m_Vertices.GetItems(); }
  Vertex* GetVertices() { return m_Vertices.GetItems(); }
  const NavArray<uint32_t>& GetFreeSlots() const { return m_FreeSlots; }

  // Takes the most recently freed slot, else appends. A reused slot keeps
  // the bits of its fixed byte other than bit 0.
  uint32_t AddVertex(const NavVector& position, int32_t refCount, bool fixed);
  // The vertex becomes a free slot, the next one AddVertex reuses.
  void ReleaseVertex(uint32_t index);
  // Every vertex whose count is exactly 0 becomes free, in index order.
  void FreeUnreferencedVertices();
  // Removes the free vertices, keeping the order of the others; remap gets
  // one entry per old vertex (new index, or -1 for a removed one). False when
  // there was no free slot: remap is then the identity and nothing moves.
  bool Compact(NavArray<int32_t>& remap);
  // Centre (w 1) and full extents (w 0) of the vertices in use; false with
  // (0, 0, 0, 1) and (1, 1, 1, 0) when there is none.
  bool GetBounds(NavVector& centre, NavVector& extents) const;
  // New vertices: position zero, count 0, fixed.
  void Resize(uint32_t count);
  // The vertex-pool block of the navmesh record. Reading grows the pool
  // vertex by vertex and stops with false once the serializer fails, so a
  // damaged count cannot make it allocate or read on.
  bool Serialize(Tollix::SerializerInterface& serializer);

 private:
  NavArray<Vertex> m_Vertices;
  NavArray<uint32_t> m_FreeSlots;
};

}  // namespace Sextan
