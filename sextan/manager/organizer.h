#pragma once
// The spatial organizer: a loose octree of fixed depth over the world. Items
// are stored at the deepest node whose cell contains their box; a query
// visits every node whose loose box (twice the cell) meets the query box, so
// its result may hold items whose own boxes miss it. The mesh manager's
// instance holds registered meshes (meshes of tile sets are reached through
// their grid instead, and every mesh query searches both); the navlink
// store's instances hold navlinks and use only Insert, Remove and Query.
// No lock of its own: the owner's lock guards it.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"

namespace Sextan {

class NavMesh;

class NavMeshOrganizer {
 public:
  static constexpr int32_t MaxDepth = 7;

  struct alignas(16) Node {
    int32_t m_Depth = 0;
    NavVector m_Centre;
    float m_HalfSize = 0.0f;
    Node* m_Children[8] = {};
    NavArray<void*> m_Items{MemContainer};
  };

  // The root covers centre +- the largest of the half extents.
  NavMeshOrganizer(const NavVector& centre, const NavVector& halfExtents);
  ~NavMeshOrganizer();
  NavMeshOrganizer(const NavMeshOrganizer&) = delete;
  NavMeshOrganizer& operator=(const NavMeshOrganizer&) = delete;

  Node* GetRoot() const { return m_Root; }

  // False when the box misses the root's loose box.
  bool Insert(void* item, const NavVector& minimum, const NavVector& maximum);
  // Follows the octants of point (the centre of the box the item was
  // inserted with) from node, so it finds the item at whatever depth the
  // insertion stored it; false when the item was not found. Children that
  // empty on the way are given back to the pool.
  bool Remove(Node* node, void* item, const NavVector& point);
  // Removes the item from whichever node holds it (an emptied node stays
  // until a removal passes it): the safety net of a removal whose point no
  // longer leads to the item.
  bool RemoveAnywhere(void* item);
  // Empties the tree: every node but the root goes back to the pool.
  void ClearItems();
  // Appends the items of every node whose loose box meets the box.
  bool Query(const Node* node, const NavVector& centre, const NavVector& halfExtents, NavArray<void*>& out) const;

  // --- meshes (the manager's instance) ---
  // A mesh whose owner actor is not registered waits in the deferred list
  // (and counts as added); false only when the mesh lies outside the world.
  bool AddMesh(NavMesh& mesh);
  // actorMatrix: the owner's transform the mesh was placed with.
  void RemoveMesh(NavMesh& mesh, const NavMatrix& actorMatrix);
  void DeferMesh(NavMesh& mesh) { m_Deferred.Append(&mesh); }
  void OnActorRegistered(int32_t actorId);
  const NavArray<NavMesh*>& GetDeferredMeshes() const { return m_Deferred; }

  // Meshes that overlap the swept sphere of params: octree meshes first,
  // then tile-set meshes, without merging.
  bool QueryMeshes(uint32_t layerBits, const EndpointParams& params, NavArray<NavMesh*>& out) const;
  // The two halves of the volume query; the manager calls both.
  void QueryMeshesInVolume(const QueryVolume& volume, uint32_t layerBits, NavArray<NavMesh*>& out) const;
  void QueryTileMeshesInVolume(const QueryVolume& volume, uint32_t layerBits, NavArray<NavMesh*>& out) const;

  // Pool statistics, for tests.
  uint32_t GetNodeSlotCount() const { return m_Slots.GetCount(); }
  uint32_t GetFreeNodeCount() const { return m_FreeCount; }

 private:
  struct Slot {
    Node* node;
    uint8_t inUse;
  };

  Node* TakeNode();
  void GiveNode(Node* node);
  void GiveSubtree(Node* node);
  bool AddBlock(uint32_t count);
  bool PlaceMesh(NavMesh& mesh);

  Node* m_Root = nullptr;
  int32_t m_MaxDepth = MaxDepth;
  NavArray<Slot> m_Slots{MemPool};
  NavArray<Node*> m_Blocks{MemPool};
  uint32_t m_FreeCount = 0;
  uint32_t m_GrowBy = 10;
  NavArray<NavMesh*> m_Deferred{MemContainer};
};

// Appends the registered meshes of the tile cells around a point (within
// radius) or under a box; duplicates are kept.
void CollectTileMeshesNearPoint(const NavVector& point, float radius, NavArray<NavMesh*>& out);
void CollectTileMeshesInBox(const AxisBox& box, NavArray<NavMesh*>& out);

}  // namespace Sextan
