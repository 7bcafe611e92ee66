#pragma once
// The run-time patcher of one mesh. This is its persistent part, the state a
// mesh record carries: the free triangle slots (reused last first) and, per
// patched triangle, the ids of the actors whose footprints cover it.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/sachashmap.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

class NavMesh;

class NavMeshDynamicHandler {
 public:
  using ActorList = NavArray<int32_t>;

  explicit NavMeshDynamicHandler(NavMesh* mesh) : m_Mesh(mesh) {}
  ~NavMeshDynamicHandler();
  NavMeshDynamicHandler(const NavMeshDynamicHandler&) = delete;
  NavMeshDynamicHandler& operator=(const NavMeshDynamicHandler&) = delete;

  NavMesh* GetMesh() const { return m_Mesh; }
  NavArray<uint16_t>& GetFreeTriangleSlots() { return m_FreeTriangleSlots; }
  const NavArray<uint16_t>& GetFreeTriangleSlots() const { return m_FreeTriangleSlots; }
  const Tollix::SacHashMap<uint16_t, ActorList*>& GetTriangleActors() const { return m_TriangleActors; }
  void SetOperationActive(bool active) { m_OperationActive = active ? 1 : 0; }
  bool IsOperationActive() const { return m_OperationActive != 0; }

  // The actor list of a triangle, or null.
  ActorList* ActorsOf(uint16_t triangle) const;
  bool HasActor(uint16_t triangle, int32_t actor) const;
  // Replaces the triangle's list (a new entry goes to the head of its bucket).
  bool InsertActors(uint16_t triangle, const ActorList& actors);
  void EraseActors(uint16_t triangle);

  // Free slots and actor lists of the navmesh record. Reading refuses (false)
  // a triangle index at or past triangleCount and a stream that failed; the
  // lists then hold what was read so far, freed with the handler.
  bool Serialize(Tollix::SerializerInterface& serializer, uint32_t triangleCount);

 private:
  void ClearActors();

  NavMesh* m_Mesh;
  uint8_t m_OperationActive = 0;
  NavArray<uint16_t> m_FreeTriangleSlots;
  Tollix::SacHashMap<uint16_t, ActorList*> m_TriangleActors{37, MemContainer};
};

}  // namespace Sextan
