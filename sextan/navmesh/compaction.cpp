// Compaction of a navigation mesh: the holes that patching and stitching
// leave (free border slots, unreferenced vertices, free triangle slots) are
// squeezed out and every reference to the renumbered records repaired.
#include <algorithm>

#include "sextan/core/log.h"
#include "sextan/core/meshservices.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/borderlinks.h"
#include "sextan/navmesh/borderpartitioner.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/trianglepartitioner.h"

namespace Sextan {

namespace {

// Marks in a remap table a triangle slot that goes away; the other entries hold the slot's new
// number.
constexpr uint16_t Removed = 0xFFFF;

// Keeps the low 16 bits, the triangle's number within its mesh: 0x00030007 gives 7.
uint16_t CompactTriangleOf(TriangleRef ref) { return static_cast<uint16_t>(ref & 0xFFFFu); }

}  // namespace

// The border pass comes first, so the later two have only packed borders to repair: the vertex
// pass rewrites their vertex numbers, the triangle pass their owners. False means only that a
// patched mesh was refused without force; a mesh with nothing to squeeze out also returns true.
bool NavMesh::Compact(bool force) {
  if (!force && HasPatches()) {
    Log(0x4E000002u,
        "Attempting to compact a patched navmesh. Please compact the unpatched mesh then apply the patching.");
    return false;
  }
  // Each pass gets its own variable, since joining the calls with || would skip the later ones
  // once one returned true.
  const bool borders = CompactBorders();
  const bool vertices = CompactVertices();
  const bool triangles = RemoveFreeTriangles();
  if ((borders || vertices || triangles) && m_MeshIndex != InvalidMeshIndex) {
    if (MeshServices* services = GetMeshServices()) services->MeshCompacted(m_MeshIndex);
  }
  return true;
}

// Borders are known by their position in m_Borders, so the quadtree and the per-triangle lists are
// emptied before packing and filled again afterwards. With slot 1 of three free, border 2 becomes
// border 1.
bool NavMesh::CompactBorders() {
  if (!m_BorderTracking || !m_BorderPartitioner || m_ReleasedBorders.GetCount() == 0) return false;
  m_ReleasedBorders.SetCount(0);
  m_BorderPartitioner->ClearEdges();
  ClearTriangleBorders();
  NavArray<NavMeshBorder> kept(MemNavMesh);
  for (const NavMeshBorder& border : m_Borders) {
    if (!border.m_Free) kept.Append(border);
  }
  m_Borders.Assign(kept);
  for (uint16_t b = 0; b < m_Borders.GetCount(); ++b) {
    if (m_Borders[b].m_Owner != InvalidRef) AddTriangleBorder(b, CompactTriangleOf(m_Borders[b].m_Owner));
    m_BorderPartitioner->InsertEdge(b);
  }
  // The chains are built again under the new numbering, also where they run
  // on into neighbouring meshes.
  ResetLinks(*this);
  if (NavMeshBorderUpdater* updater = New<NavMeshBorderUpdater>(MemNavMesh, "NavMeshBorderUpdater")) {
    RelinkAll(*updater, *this);
    Delete(updater);
  }
  return true;
}

// Unreferenced vertices are freed first so that the pool can squeeze them out; Compact then fills
// remap, which is indexed by the old vertex number.
bool NavMesh::CompactVertices() {
  m_VertexPool->FreeUnreferencedVertices();
  NavArray<int32_t> remap(MemStackContainer);
  if (!m_VertexPool->Compact(remap)) return false;
  // Numbers outside the table, such as -1, pass through unchanged.
  auto mapped = [&](int32_t v) { return (v >= 0 && static_cast<uint32_t>(v) < remap.GetCount()) ? remap[v] : v; };
  for (NavTriangle& t : m_Triangles) {
    if (t.IsFree()) continue;
    for (int32_t& v : t.m_Vertices) v = mapped(v);
  }
  for (NavMeshBorder& b : m_Borders) {
    if (b.m_VertexA != -1) b.m_VertexA = mapped(b.m_VertexA);
    if (b.m_VertexB != -1) b.m_VertexB = mapped(b.m_VertexB);
  }
  return true;
}

// Must run before the triangles are packed: the loop index and the index into remap are both old
// numbers.
void NavMesh::RemapTriangleLinks(const IndexList& remap) {
  MeshServices* services = GetMeshServices();
  for (uint16_t a = 0; a < m_Triangles.GetCount(); ++a) {
    NavTriangle& t = m_Triangles[a];
    if (t.IsFree()) continue;
    for (int e = 0; e < 3; ++e) {
      const TriangleRef link = t.m_Neighbours[e];
      if (link == InvalidRef) continue;
      if (!t.IsExternal(e)) {
        const uint16_t n = CompactTriangleOf(link);
        t.m_Neighbours[e] = n < remap.GetCount() ? MakeRef(m_MeshIndex, remap[n]) : InvalidRef;
        continue;
      }
      // This mesh's outward link stays, as the other mesh keeps its numbers, but the link back
      // must follow. If triangle 7 becomes 5, the other triangle's edge that names 7 is linked to
      // 5.
      NavMesh* other = services ? services->GetMesh(RefMeshIndex(link)) : nullptr;
      NavTriangle* n = other ? other->GetTriangle(CompactTriangleOf(link)) : nullptr;
      if (!n) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        if (n->m_Neighbours[k] == MakeRef(m_MeshIndex, a)) {
          other->LinkEdge(CompactTriangleOf(link), k, m_MeshIndex, remap[a]);
          break;
        }
      }
    }
  }
  IndexList border(MemNavMesh);
  for (uint16_t t : m_BorderTriangles) {
    if (t < remap.GetCount() && remap[t] != Removed) border.Append(remap[t]);
  }
  m_BorderTriangles.Assign(border);
}

bool NavMesh::RemoveFreeTriangles() {
  NavArray<uint32_t> freeRefs(MemStackContainer);
  if (m_DynamicHandler) m_DynamicHandler->CollectFreeSlots(freeRefs);
  if (freeRefs.GetCount() == 0 && m_NewTriangles.GetCount() == 0) return false;
  NavArray<uint16_t> freeSlots(MemStackContainer);
  for (uint32_t ref : freeRefs) {
    const uint16_t slot = CompactTriangleOf(ref);
    // A slot listed twice would stall the scan below: with 2, 2, 4 the second 2 is never met again
    // and slot 4 would be kept.
    if (slot < m_Triangles.GetCount() && !freeSlots.Contains(slot)) freeSlots.Append(slot);
  }
  std::sort(freeSlots.begin(), freeSlots.end());
  IndexList remap(MemStackContainer);
  remap.Resize(m_Triangles.GetCount());
  // One pass over the ascending slots, where below counts the free ones already passed. Six
  // triangles with 1 and 4 free give 0, Removed, 1, 2, Removed, 3.
  uint32_t below = 0;
  for (uint32_t t = 0; t < m_Triangles.GetCount(); ++t) {
    if (below < freeSlots.GetCount() && freeSlots[below] == t) {
      remap[t] = Removed;
      ++below;
    } else {
      remap[t] = static_cast<uint16_t>(t - below);
    }
  }
  RemapTriangleLinks(remap);
  if (m_MeshIndex != InvalidMeshIndex) {
    if (MeshServices* services = GetMeshServices()) services->RemapNavLinkTriangles(m_MeshIndex, remap);
  }

  NavArray<NavTriangle> kept(MemNavMesh);
  for (uint32_t t = 0; t < m_Triangles.GetCount(); ++t) {
    if (remap[t] != Removed) kept.Append(m_Triangles[t]);
  }
  m_Triangles.Assign(kept);
  SetLocalBounds(ComputeLocalBounds());
  if (m_Partitioner) {
    Delete(m_Partitioner);
    m_Partitioner = nullptr;
    if (BuildPartitioner()) InsertAllTriangles();
  }
  if (m_MeshIndex != InvalidMeshIndex && !IsInTileCell()) {
    if (MeshServices* services = GetMeshServices()) {
      NavMatrix placed = g_IdentityMatrix;
      if (m_OwnerActorId != -1) services->GetActorMatrix(m_OwnerActorId, placed);
      services->ReplaceMesh(*this, placed);
    }
  }
  if (m_DynamicHandler) m_DynamicHandler->ResetAfterCompaction();
  m_PatchEdges.SetCount(0);  // their triangles were renumbered
  m_NewTriangles.SetCount(0);
  for (NavMeshBorder& b : m_Borders) {
    if (b.m_Owner == InvalidRef) continue;
    const uint16_t t = CompactTriangleOf(b.m_Owner);
    b.m_Owner = t < remap.GetCount() ? MakeRef(m_MeshIndex, remap[t]) : InvalidRef;
  }
  return true;
}

bool NavMesh::SaveRecord(Tollix::SerializerInterface& serializer) {
  uint32_t version = NavMeshVersion;
  serializer.Serialize(version);
  m_Version = NavMeshVersion;
  return Serialize(serializer);
}

// Compacts a copy, so this mesh stays as it is. The copy has no valid mesh index, which keeps
// Compact from reporting to the mesh services. Without a serializer the result tells only whether
// copying succeeded.
bool NavMesh::SaveCompactedCopy(Tollix::SerializerInterface* serializer, bool force) const {
  NavMesh* copy = New<NavMesh>(MemNavMesh, "NavMesh");
  if (!copy) return false;
  bool saved = copy->CopyFrom(*this);
  if (saved && serializer) {
    saved = copy->Compact(force) && copy->SaveRecord(*serializer);
  }
  Delete(copy);
  return saved;
}

}  // namespace Sextan
