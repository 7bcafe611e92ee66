// Border records of a mesh: slots and their reuse, the per-triangle border
// index, unlinking along the contour chain, the border partitioner and the
// walk over the contours.
#include "sextan/core/log.h"
#include "sextan/core/meshservices.h"
#include "sextan/navmesh/borderlinks.h"
#include "sextan/navmesh/borderpartitioner.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeOneSidedBorderLink = 0x6E000000;

}  // namespace

// m_Open is stored, not worked out on reading, so this has to run after each change to m_Previous
// or m_Next. The links are compared with the mesh of m_Owner: for an owner in mesh 4, links into 4
// and 7 leave the border open, while two links into 4 close it.
void NavMesh::RecomputeOpen(NavMeshBorder& b) const {
  const MeshIndex owner = RefMeshIndex(b.m_Owner);
  b.m_Open = !(IsLinked(b.m_Previous) && IsLinked(b.m_Next) && RefMeshIndex(b.m_Previous) == owner &&
               RefMeshIndex(b.m_Next) == owner);
}

// Takes a slot from the end of m_ReleasedBorders or appends a new one. A listed slot should have
// gone through ReleaseBorders before, because its links are overwritten here without telling the
// borders at their far ends. The new border starts unlinked, and entering it in the per-triangle
// index is left to the caller.
uint16_t NavMesh::AddBorder(const NavMeshBorder& data, bool side) {
  uint16_t index = 0xFFFF;
  // An entry is popped even when it cannot be used, so an index past the end of m_Borders is
  // discarded and the next one tried.
  while (m_ReleasedBorders.GetCount() != 0 && index == 0xFFFF) {
    const uint32_t last = m_ReleasedBorders.GetCount() - 1;
    const uint16_t reused = m_ReleasedBorders[last];
    m_ReleasedBorders.SetCount(last);
    if (reused < m_Borders.GetCount()) index = reused;
  }
  if (index != 0xFFFF) {
    // The slot's open flag stays set from its release.
    NavMeshBorder& b = m_Borders[index];
    b.m_VertexA = data.m_VertexA;
    b.m_VertexB = data.m_VertexB;
    b.m_Owner = data.m_Owner;
    b.m_Edge = data.m_Edge;
    b.m_Free = false;
    b.m_Previous = b.m_Next = InvalidRef;
    b.m_VisitorWords[0] = b.m_VisitorWords[1] = 0;
    b.m_Side = side;
  } else {
    // Border indices are 16-bit; 0xFFFF is none.
    if (m_Borders.GetCount() >= 0xFFFF) return 0xFFFF;
    NavMeshBorder b;
    b.m_VertexA = data.m_VertexA;
    b.m_VertexB = data.m_VertexB;
    b.m_Owner = data.m_Owner;
    b.m_Edge = data.m_Edge;
    b.m_Side = side;
    const uint32_t before = m_Borders.GetCount();
    m_Borders.Append(b);
    // An unchanged count means the append failed; returning here keeps the partitioner from
    // receiving an index that has no record.
    if (m_Borders.GetCount() == before) return 0xFFFF;
    index = static_cast<uint16_t>(before);
  }
  // The partitioner receives only the index, so the record has to be complete by now.
  if (m_BorderPartitioner) m_BorderPartitioner->InsertEdge(index);
  return index;
}

// The map holds plain pointers, so each list made here is owned by this mesh and freed by
// DropTriangleBorders or ClearTriangleBorders. If the list cannot be allocated, the border is left
// out of the index without notice.
void NavMesh::AddTriangleBorder(uint16_t border, uint16_t tri) {
  IndexList** found = m_TriangleBorders.Find(tri);
  IndexList* list = found ? *found : nullptr;
  if (!list) {
    list = New<IndexList>(MemNavMesh, "InternalNavIndexArray", MemNavMesh);
    if (!list) return;
    if (!m_TriangleBorders.Insert(tri, list)) {
      Delete(list);
      return;
    }
  }
  // A border is listed once per triangle, which is why RemoveTriangleBorder can stop after one
  // hit.
  list->AppendUnique(border);
}

void NavMesh::RemoveTriangleBorder(uint16_t border, uint16_t tri) {
  IndexList** found = m_TriangleBorders.Find(tri);
  if (border == 0xFFFF || !found) return;
  IndexList& list = **found;
  const int64_t at = list.Find(border);
  if (at < 0) return;
  // The last entry fills the gap, so the order is not kept: taking 4 out of {4, 9, 12} leaves {12,
  // 9}.
  list[static_cast<uint32_t>(at)] = list[list.GetCount() - 1];
  list.SetCount(list.GetCount() - 1);
  // This frees the list that the local reference names, so nothing may use it afterwards.
  if (list.GetCount() == 0) DropTriangleBorders(tri);
}

// The side flag is part of the match, so one edge can carry a border for each of its two values.
// Out-of-range and free slots are passed over, since a list may still name them.
uint16_t NavMesh::FindTriangleBorder(uint16_t tri, uint32_t edge, bool side) const {
  IndexList** list = m_TriangleBorders.Find(tri);
  if (!list) return 0xFFFF;
  for (uint16_t index : **list) {
    if (index >= m_Borders.GetCount()) continue;
    const NavMeshBorder& b = m_Borders[index];
    if (!b.m_Free && b.m_Edge == edge && b.m_Side == side) return index;
  }
  return 0xFFFF;
}

void NavMesh::UpdateBorders(NavMeshBorderUpdater* updater, BorderListener* listener) {
  // When this allocation fails, the records are neither created nor relinked, but the listener is
  // still told and the changed triangles are still emptied.
  NavMeshBorderUpdater* own = updater ? nullptr : New<NavMeshBorderUpdater>(MemNavMesh, "NavMeshBorderUpdater");
  NavMeshBorderUpdater* used = updater ? updater : own;
  if (used) {
    // Records for both triangle lists are made before the relinking, so that it can join the new
    // borders to each other.
    AddBorderRecords(*used, *this, m_NewTriangles);
    AddBorderRecords(*used, *this, m_ChangedTriangles);
    RelinkMesh(*used, *this);
  }
  Delete(own);
  // Collected only after the update, so the listener also gets the borders that were just created.
  IndexList borders(MemStackContainer);
  CollectTriangleBorders(m_NewTriangles, borders);
  CollectTriangleBorders(m_ChangedTriangles, borders);
  if (listener) {
    listener->OnBordersUpdated(m_Layer, *this, m_ChangeBox, m_NewTriangles, m_ChangedTriangles, m_ReleasedBorders,
                               borders);
  }
  m_ChangedTriangles.SetCount(0);
}

void NavMesh::DropTriangleBorders(uint16_t tri) {
  IndexList** list = m_TriangleBorders.Find(tri);
  if (!list) return;
  Delete(*list);
  m_TriangleBorders.Erase(tri);
}

void NavMesh::ClearTriangleBorders() {
  // The lists are deleted by hand because the map stores only pointers; until Clear runs, its
  // entries dangle.
  for (auto it = m_TriangleBorders.Begin(); !it.IsEnd(); m_TriangleBorders.Next(it)) Delete(it.GetValue());
  m_TriangleBorders.Clear();
}

// Appends without emptying out, which lets UpdateBorders gather two triangle lists into one
// result. A triangle with no borders adds nothing.
void NavMesh::CollectTriangleBorders(const IndexList& triangles, IndexList& out) const {
  for (uint16_t tri : triangles) {
    if (IndexList** list = m_TriangleBorders.Find(tri)) out.AppendAll(**list);
  }
}

// Cuts both links of the border and the matching link at each far end, which may be in another
// mesh. The border itself stays in its slot; ReleaseBorders marks it free.
void NavMesh::UnlinkBorder(NavMeshBorder& border, uint16_t index) {
  const BorderRef self = MakeRef(m_MeshIndex, index);
  for (int k = 0; k < 2; ++k) {
    BorderRef& link = k == 0 ? border.m_Previous : border.m_Next;
    if (!IsLinked(link)) continue;
    // The link is copied first because it is a reference into the border and the next statement
    // overwrites it.
    const BorderRef linked = link;
    link = InvalidRef;
    RecomputeOpen(border);

    NavMesh* mesh = MeshOf(linked);
    if (!mesh) continue;
    NavMeshBorder* other = mesh->GetBorder(RefElementIndex(linked));
    if (!other) continue;
    BorderRef& opposite = k == 0 ? other->m_Next : other->m_Previous;
    // The far end is cleared only if it points back here. If border 5 has 9 as its next but the
    // previous of 9 is 6, that link belongs to 6 and must survive.
    if (opposite == self) {
      opposite = InvalidRef;
      mesh->RecomputeOpen(*other);
    } else {
      Log(CodeOneSidedBorderLink, "Unstitch a border (%d,%d), but neighbor %d (%d,%d) is not linked to this border",
          static_cast<int>(m_MeshIndex), static_cast<int>(index), k, static_cast<int>(RefMeshIndex(linked)),
          static_cast<int>(RefElementIndex(linked)));
    }
  }
}

// Frees the slots listed in m_ReleasedBorders but keeps the list, from which AddBorder later takes
// them. Slots already free are skipped, so a second call changes nothing and returns false.
bool NavMesh::ReleaseBorders() {
  bool freed = false;
  for (uint16_t index : m_ReleasedBorders) {
    if (index >= m_Borders.GetCount() || m_Borders[index].m_Free) continue;
    NavMeshBorder& b = m_Borders[index];
    // Unlinking comes while the record is still live, so no neighbour keeps a reference to a slot
    // that AddBorder may hand to another border.
    UnlinkBorder(b, index);
    if (m_BorderPartitioner) m_BorderPartitioner->RemoveEdge(index);
    b.m_Free = true;
    freed = true;
  }
  return freed;
}

// Replaces an existing partitioner and inserts no borders itself. m_LocalBounds must be set
// beforehand, since it is passed in here.
void NavMesh::CreateBorderPartitioner() {
  Delete(m_BorderPartitioner);
  m_BorderPartitioner =
      New<NavMeshBorderPartioner>(MemNavMesh, "NavMeshBorderPartioner", *m_VertexPool, m_Borders, m_LocalBounds);
}

void NavMesh::BuildBorderPartitioner() {
  CreateBorderPartitioner();
  if (!m_BorderPartitioner) return;
  for (uint32_t i = 0; i < m_Borders.GetCount(); ++i) m_BorderPartitioner->InsertEdge(static_cast<uint16_t>(i));
}

// Only the centre is carried into mesh space; the radius is passed on as given. Without a
// partitioner the result is false and out is untouched.
bool NavMesh::FindBorderIndicesInSphere(const EndpointParams& query, NavArray<uint16_t>& out) const {
  if (!m_BorderPartitioner) return false;
  NavVector position = query.m_Position;
  if (IsTransformed()) {
    NavMatrix world;
    GetWorldMatrix(world);
    position = TransformPoint(CopyInverse(world), position);
  }
  return m_BorderPartitioner->QueryPoint(position, query.m_Radius, out);
}

bool NavMesh::FindBorderIndicesInVolume(const QueryVolume& volume, NavArray<uint16_t>& out) const {
  if (!m_BorderPartitioner) return false;
  QueryVolume local = volume;
  if (IsTransformed()) {
    NavMatrix world;
    GetWorldMatrix(world);
    // The oriented box is the source for both kinds, so it has to be filled in even for a volume
    // of kind 0.
    OrientedBox box = volume.m_OrientedBox;
    box.Transform(CopyInverse(world));
    if (volume.m_Kind != 0) {
      SetOrientedBox(local, box);
    } else {
      // Kind 0 needs an axis-aligned box again, so the turned box is enclosed in a larger one. A 2
      // by 2 square turned by 45 degrees about z becomes about 2.83 by 2.83, and borders outside
      // the original volume can be found.
      AxisBox around;
      around.FromOrientedBox(box);
      SetAxisBox(local, around);
    }
  }
  return m_BorderPartitioner->QueryInVolume(local, out);
}

bool NavMesh::FindBordersInSphere(const EndpointParams& query, NavArray<BorderRef>& out) const {
  NavArray<uint16_t> found(MemStackContainer);
  if (!FindBorderIndicesInSphere(query, found)) return false;
  for (uint16_t index : found) out.Append(MakeRef(m_MeshIndex, index));
  return true;
}

bool NavMesh::FindBordersInVolume(const QueryVolume& volume, NavArray<BorderRef>& out) const {
  NavArray<uint16_t> found(MemStackContainer);
  if (!FindBorderIndicesInVolume(volume, found)) return false;
  for (uint16_t index : found) out.Append(MakeRef(m_MeshIndex, index));
  return true;
}

// Follows the links one way until the chain ends or reaches a free or visited border. Nothing here
// adds to m_Visited, so a closed contour ends only if the visitor records the borders it is given.
void NavMesh::WalkBorders(BorderVisitor& visitor, NavMesh* mesh, uint16_t index, bool forward) {
  BorderRef key = MakeRef(mesh->m_MeshIndex, index);
  NavMeshBorder* border = mesh->GetBorder(index);
  while (border && !border->m_Free && !visitor.m_Visited.Contains(key)) {
    // The visitor works on a copy of the two words, which is then stored back in the record.
    int32_t words[2] = {border->m_VisitorWords[0], border->m_VisitorWords[1]};
    visitor.VisitBorder(*mesh, key, *border, words);
    border->m_VisitorWords[0] = words[0];
    border->m_VisitorWords[1] = words[1];
    const BorderRef next = forward ? border->m_Next : border->m_Previous;
    if (!IsLinked(next)) return;
    NavMesh* nextMesh = mesh->MeshOf(next);
    if (!nextMesh) return;
    mesh = nextMesh;
    key = next;
    border = mesh->GetBorder(RefElementIndex(next));
  }
}

bool NavMesh::VisitBorderContours(BorderVisitor& visitor) {
  visitor.BeginMesh(*this);
  for (uint32_t i = 0; i < m_Borders.GetCount(); ++i) {
    const uint16_t index = static_cast<uint16_t>(i);
    const BorderRef key = MakeRef(m_MeshIndex, index);
    if (m_Borders[i].m_Free || visitor.m_Visited.Contains(key)) continue;
    visitor.BeginContour(key);
    WalkBorders(visitor, this, index, true);
    // The start may lie in the middle of an open chain. For 7, 2, 5 the walk starts at 2, goes
    // forward to 5, and this second walk picks up 7. On a closed contour the previous border has
    // normally been visited already, and the walk stops at once.
    const BorderRef previous = m_Borders[i].m_Previous;
    if (IsLinked(previous)) {
      NavMesh* mesh = MeshOf(previous);
      if (mesh) WalkBorders(visitor, mesh, RefElementIndex(previous), false);
    }
    visitor.EndContour(key);
  }
  return visitor.Finish();
}

}  // namespace Sextan
