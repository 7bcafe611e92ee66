// Chaining of border records along contours, within a mesh and across
// neighbouring meshes, and the external edges that end a chain.
#include "sextan/navmesh/borderlinks.h"

#include "sextan/core/meshservices.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// Direction 0 is next and anything else previous, so with directions 0 and 1 the opposite link is
// 1 - direction.
BorderRef& LinkOf(NavMeshBorder& border, uint32_t direction) {
  return direction == 0 ? border.m_Next : border.m_Previous;
}

// The registered, active meshes the mesh is stitched to.
void StitchedNeighbours(const NavMesh& mesh, NavArray<NavMesh*>& out) {
  MeshServices* services = GetMeshServices();
  if (!services) return;
  for (MeshId id : mesh.m_StitchedMeshIds) {
    if (!services->IsMeshLoaded(id)) continue;
    NavMesh* other = services->GetMesh(services->AcquireMeshIndex(id));
    if (other && other->IsActive()) out.AppendUnique(other);
  }
}

}  // namespace

// The caller owns the returned array. It is allocated when the first edge is added, so a mesh
// without such edges costs no allocation.
NavMeshExternalEdges* BuildExternalEdges(const NavMesh& mesh) {
  const bool inCell = mesh.m_TileSetId != 0xFFFFFFFFu && mesh.m_TileIndex != -1;
  if (!inCell && mesh.m_StitchBorders.GetCount() == 0) return nullptr;
  MeshServices* services = GetMeshServices();
  NavMeshExternalEdges* edges = nullptr;
  auto add = [&](uint16_t tri, uint32_t edge, uint8_t facing) {
    if (!edges) edges = New<NavMeshExternalEdges>(MemNavMesh, "NavMeshExternalEdges", MemNavMesh);
    if (edges) edges->Append(ExternalEdge{tri, static_cast<uint8_t>(edge), facing});
  };
  for (uint32_t i = 0; i < mesh.m_Triangles.GetCount(); ++i) {
    const uint16_t tri = static_cast<uint16_t>(i);
    if (mesh.m_Triangles[i].IsFree()) continue;
    for (uint32_t e = 0; e < 3; ++e) {
      TileCell beyond;
      if (inCell && mesh.IsEdgeOnTileBorder(tri, e, &beyond)) {
        // A cell outside the grid may come later; one that holds meshes
        // continues the contour. Only an empty cell of the grid ends it.
        const NavArray<MeshId>* cell = nullptr;
        int32_t column = -1, row = -1;
        if (services && mesh.GetTileCell(column, row) && column >= 0 && row >= 0) {
          // The cell lookup wants a side number, so the side is found by comparing each neighbour
          // cell with the one beyond the edge. Without services, a valid cell or a match, the
          // pointer stays null and the edge counts as facing something.
          for (uint32_t side = 0; side < 4; ++side) {
            const TileCell n = TileGrid::NeighbourCell(TileCell{static_cast<uint32_t>(column), static_cast<uint32_t>(row)}, side);
            if (n.m_Column == beyond.m_Column && n.m_Row == beyond.m_Row) {
              cell = services->GetNeighbourCell(mesh.m_TileSetId, static_cast<uint32_t>(column),
                                                static_cast<uint32_t>(row), side);
              break;
            }
          }
        }
        add(tri, e, (!cell || cell->GetCount() != 0) ? 1 : 0);
      } else if (mesh.IsEdgeOnStitchBorder(tri, e)) {
        add(tri, e, 0);
      }
    }
  }
  return edges;
}

NavMeshBorderUpdater::~NavMeshBorderUpdater() {
  for (auto it = m_Edges.Begin(); !it.IsEnd(); m_Edges.Next(it)) Delete(it.GetValue());
  m_Edges.Clear();
}

// A null list is cached too, so a mesh without external edges is scanned once. Lists are not
// refreshed: an updater should not outlive a change to the mesh's triangles or cells. If the
// insertion fails, the mesh is treated as having no external edges.
const NavMeshExternalEdges* NavMeshBorderUpdater::EdgesOf(const NavMesh& mesh) {
  if (NavMeshExternalEdges** found = m_Edges.Find(mesh.GetMeshIndex())) return *found;
  NavMeshExternalEdges* edges = BuildExternalEdges(mesh);
  if (!m_Edges.Insert(mesh.GetMeshIndex(), edges)) {
    Delete(edges);
    return nullptr;
  }
  return edges;
}

// The facing byte is written just when the edge is found; otherwise the caller's value stays.
bool NavMeshBorderUpdater::IsExternalEdge(const NavMesh& mesh, uint16_t triangle, uint32_t edge, uint8_t* facing) {
  const NavMeshExternalEdges* edges = EdgesOf(mesh);
  if (!edges) return false;
  for (const ExternalEdge& entry : *edges) {
    if (entry.m_Triangle != triangle || entry.m_Edge != edge) continue;
    if (facing) *facing = entry.m_Facing;
    return true;
  }
  return false;
}

bool WalkToBorder(NavMesh& mesh, const BorderEdge& start, uint32_t direction, bool stopAtPatchChange, BorderEdge& out,
                  NavMesh** outMesh) {
  NavMesh* current = RefMeshIndex(start.m_Owner) == mesh.GetMeshIndex() ? &mesh : mesh.MeshOf(start.m_Owner);
  if (!current) return false;
  uint16_t tri = RefElementIndex(start.m_Owner);
  // Edge e runs from vertex e to vertex e + 1. From edge 0, direction 0 goes on to edge 1, which
  // starts at the end vertex, and direction 1 to edge 2, which ends at the start vertex.
  uint32_t e = direction == 0 ? (start.m_Edge + 1) % 3 : (start.m_Edge + 2) % 3;
  // A walk turns around one vertex and so meets each triangle once; the
  // bound only guards against damaged links.
  for (uint32_t steps = 0; steps < 0x10000u; ++steps) {
    const NavTriangle* t = current->GetTriangle(tri);
    if (!t || t->IsFree()) return false;
    const TriangleRef link = t->m_Neighbours[e];
    NavMesh* next = nullptr;
    const NavTriangle* n = nullptr;
    // Element 0xFFFF means there is no neighbour and the walk has arrived. A link whose mesh or
    // triangle cannot be found is a failure instead, not a border.
    if (RefElementIndex(link) != 0xFFFF) {
      next = current->MeshOf(link);
      if (!next) return false;
      n = next->GetTriangle(RefElementIndex(link));
      if (!n) return false;
    }
    // The reported edge belongs to the near triangle, not to the one across. With
    // stopAtPatchChange that triangle has the same patched state as the start, since the walk
    // crosses no change.
    if (!n || (stopAtPatchChange && n->IsPatched() != t->IsPatched())) {
      out.m_VertexA = t->m_Vertices[e];
      out.m_VertexB = t->m_Vertices[(e + 1) % 3];
      out.m_Owner = MakeRef(current->GetMeshIndex(), tri);
      out.m_Edge = e;
      if (outMesh) *outMesh = current;
      return true;
    }
    const TriangleRef back = MakeRef(current->GetMeshIndex(), tri);
    // Finds the shared edge as the neighbour numbers it. With both triangles wound alike it runs
    // the other way there, so the edge after it (direction 0) or before it (direction 1) touches
    // the same pivot vertex.
    int k = -1;
    for (int j = 0; j < 3 && k < 0; ++j) {
      if (n->m_Neighbours[j] == back) k = j;
    }
    if (k < 0) return false;
    current = next;
    tri = RefElementIndex(link);
    e = direction == 0 ? static_cast<uint32_t>(k + 1) % 3 : static_cast<uint32_t>(k + 2) % 3;
  }
  return false;
}

void RelinkRecord(NavMeshBorderUpdater& updater, NavMesh* mesh, uint16_t index, uint32_t direction) {
  // Each created border is linked and the chain goes on from it; every turn
  // creates one border on a new edge, so the chain ends.
  while (mesh) {
    NavMeshBorder* border = mesh->GetBorder(index);
    if (!border || border->m_Free) return;
    // The side flag selects the contour: a border on the patched side stops at patch changes,
    // while the others turn until an edge has no neighbour.
    const bool side = border->m_Side;
    const BorderEdge start{border->m_VertexA, border->m_VertexB, border->m_Owner, border->m_Edge};
    BorderEdge reached;
    NavMesh* p = nullptr;
    if (!WalkToBorder(*mesh, start, direction, side, reached, &p)) {
      LinkOf(*border, direction) = InvalidRef;
      mesh->RecomputeOpen(*border);
      return;
    }
    const uint16_t tri = RefElementIndex(reached.m_Owner);
    uint8_t facing = 1;
    // The chain ends at an edge facing nothing. One that faces something still gets a border below
    // if it lacks one, although AddBorderRecords makes none for external edges.
    if (updater.IsExternalEdge(*p, tri, reached.m_Edge, &facing) && facing == 0) {
      LinkOf(*border, direction) = InvalidRef;
      mesh->RecomputeOpen(*border);
      return;
    }
    uint16_t other = p->FindTriangleBorder(tri, reached.m_Edge, side);
    const bool created = other == 0xFFFF;
    if (created) {
      NavMeshBorder data;
      data.m_VertexA = reached.m_VertexA;
      data.m_VertexB = reached.m_VertexB;
      data.m_Owner = reached.m_Owner;
      data.m_Edge = reached.m_Edge;
      other = p->AddBorder(data, side);
      // When no border can be added, both the chain and the current link are left as they were.
      if (other == 0xFFFF) return;
      p->AddTriangleBorder(other, tri);
      border = mesh->GetBorder(index);  // the array may have grown
    }
    NavMeshBorder* found = p->GetBorder(other);
    // Both ends are written together, replacing whatever the reached border held in the opposite
    // direction, so next and previous agree.
    LinkOf(*found, 1 - direction) = MakeRef(mesh->GetMeshIndex(), index);
    p->RecomputeOpen(*found);
    LinkOf(*border, direction) = MakeRef(p->GetMeshIndex(), other);
    mesh->RecomputeOpen(*border);
    // A border that already existed closes the chain. A new one has just its link back, so the
    // loop goes on from it in the same direction.
    if (!created) return;
    mesh = p;
    index = other;
  }
}

void RelinkMeshes(NavMeshBorderUpdater& updater, const NavArray<NavMesh*>& meshes) {
  if (meshes.GetCount() == 0) return;
  NavArray<NavMesh*> all(MemStackContainer);
  for (NavMesh* mesh : meshes) {
    if (!mesh) continue;
    all.AppendUnique(mesh);
    StitchedNeighbours(*mesh, all);
  }
  for (NavMesh* mesh : all) updater.EdgesOf(*mesh);
  // The layer comes from the first mesh collected; listed meshes and stitched neighbours on other
  // layers are skipped.
  const uint8_t layer = all.GetCount() != 0 ? all[0]->GetLayer() : 0;
  for (NavMesh* mesh : all) {
    if (mesh->GetLayer() != layer) continue;
    // Borders created on the way are linked already; the count may grow.
    for (uint32_t i = 0; i < mesh->m_Borders.GetCount(); ++i) {
      const uint16_t index = static_cast<uint16_t>(i);
      // Records are read by index each time because relinking can add borders and move the array.
      if (mesh->m_Borders[i].m_Free || !mesh->m_Borders[i].m_Open) continue;
      if (!IsLinked(mesh->m_Borders[i].m_Previous)) RelinkRecord(updater, mesh, index, 1);
      // Checked anew, as relinking backwards may have come round the contour and filled in the
      // next link already.
      if (!mesh->m_Borders[i].m_Free && !IsLinked(mesh->m_Borders[i].m_Next)) RelinkRecord(updater, mesh, index, 0);
    }
  }
}

// Goes through the list version, so the stitched neighbours of the mesh are relinked as well.
void RelinkMesh(NavMeshBorderUpdater& updater, NavMesh& mesh) {
  NavArray<NavMesh*> one(MemStackContainer);
  one.Append(&mesh);
  RelinkMeshes(updater, one);
}

// Unlike RelinkMeshes, it also walks from borders that are linked or no longer open, and does not
// visit the records of stitched neighbours. The count is read again each turn, so borders added on
// the way are included.
void RelinkAll(NavMeshBorderUpdater& updater, NavMesh& mesh) {
  updater.EdgesOf(mesh);
  for (uint32_t i = 0; i < mesh.m_Borders.GetCount(); ++i) {
    if (mesh.m_Borders[i].m_Free) continue;
    RelinkRecord(updater, &mesh, static_cast<uint16_t>(i), 1);
    RelinkRecord(updater, &mesh, static_cast<uint16_t>(i), 0);
  }
}

void AddBorderRecords(NavMeshBorderUpdater& updater, NavMesh& mesh, const NavArray<uint16_t>& triangles) {
  updater.EdgesOf(mesh);
  for (uint16_t tri : triangles) {
    const NavTriangle* t = mesh.GetTriangle(tri);
    if (!t || t->IsFree()) continue;
    for (uint32_t j = 0; j < 3; ++j) {
      t = mesh.GetTriangle(tri);
      const TriangleRef link = t->m_Neighbours[j];
      const NavMesh* neighbourMesh = RefElementIndex(link) != 0xFFFF ? mesh.MeshOf(link) : nullptr;
      const NavTriangle* n = neighbourMesh ? neighbourMesh->GetTriangle(RefElementIndex(link)) : nullptr;
      // A freed neighbour, or one whose mesh is not found, counts as no neighbour, so the edge is
      // open.
      if (n && n->IsFree()) n = nullptr;
      // A patched triangle with no neighbour gets two borders, one per side value. Beside an
      // unpatched neighbour it gets just the patched-side one, and an unpatched triangle with no
      // neighbour just the other. Between two triangles of the same state there is none.
      const bool patchedSide = t->IsPatched() && (!n || !n->IsPatched());
      const bool open = !n;
      if (!patchedSide && !open) continue;
      if (updater.IsExternalEdge(mesh, tri, j)) continue;
      for (bool side : {true, false}) {
        if ((side && !patchedSide) || (!side && !open)) continue;
        // Skipping existing borders lets a triangle be listed twice without a second record.
        if (mesh.FindTriangleBorder(tri, j, side) != 0xFFFF) continue;
        t = mesh.GetTriangle(tri);
        NavMeshBorder data;
        data.m_VertexA = t->m_Vertices[j];
        data.m_VertexB = t->m_Vertices[(j + 1) % 3];
        data.m_Owner = MakeRef(mesh.GetMeshIndex(), tri);
        data.m_Edge = j;
        const uint16_t index = mesh.AddBorder(data, side);
        if (index == 0xFFFF) continue;
        // Attached to its triangle before linking, because RelinkRecord looks borders up by
        // triangle, edge and side.
        mesh.AddTriangleBorder(index, tri);
        RelinkRecord(updater, &mesh, index, 1);
        RelinkRecord(updater, &mesh, index, 0);
      }
    }
  }
}

// Clears links into the removed mesh and then recomputes the open state once for both directions.
// Records not marked open are passed over.
void DropLinksToMesh(NavMesh& mesh, MeshIndex removed) {
  for (NavMeshBorder& border : mesh.m_Borders) {
    if (border.m_Free || !border.m_Open) continue;
    for (BorderRef* link : {&border.m_Previous, &border.m_Next}) {
      if (IsLinked(*link) && RefMeshIndex(*link) == removed) *link = InvalidRef;
    }
    mesh.RecomputeOpen(border);
  }
}

void DropForeignLinks(NavMesh& mesh) {
  for (NavMeshBorder& border : mesh.m_Borders) {
    if (border.m_Free || !border.m_Open) continue;
    // Foreign is judged against the mesh in the border's own owner reference, so links within that
    // mesh survive.
    const MeshIndex owner = RefMeshIndex(border.m_Owner);
    for (BorderRef* link : {&border.m_Previous, &border.m_Next}) {
      if (IsLinked(*link) && RefMeshIndex(*link) != owner) *link = InvalidRef;
    }
    mesh.RecomputeOpen(border);
  }
}

void DropForeignLinks(const NavArray<NavMesh*>& meshes) {
  for (NavMesh* mesh : meshes) {
    if (mesh) DropForeignLinks(*mesh);
  }
}

void ResetLinks(NavMesh& mesh) {
  for (NavMeshBorder& border : mesh.m_Borders) {
    if (border.m_Free) continue;
    border.m_Previous = border.m_Next = InvalidRef;
    // Marking every used border open matters for relinking: RelinkMeshes skips records that are
    // not open.
    border.m_Open = true;
  }
}

}  // namespace Sextan
