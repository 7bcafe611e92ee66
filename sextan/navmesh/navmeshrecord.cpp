// The navmesh record: one routine reads and writes it, walking the same
// fields in the same order. A record from outside is checked as it is read:
// every count against the data the serializer still had, every index against
// the count it refers to. Nothing outside the mesh (tile sets, multistates,
// navlinks) learns of the record before all of it has been read and checked,
// so a refused record leaves nothing behind but the mesh its caller destroys.
#include <cmath>

#include "sextan/core/log.h"
#include "sextan/core/memstream.h"
#include "sextan/core/meshref.h"
#include "sextan/core/meshservices.h"
#include "sextan/core/navvectorio.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeVersionTooOld = 0x4E000001;
constexpr uint32_t CodeDuplicateId = 0x4E000024;
constexpr uint32_t CodeAreaTypeSize = 0x2E00001A;
constexpr uint32_t CodeDamagedRecord = 0x4E000030;

// Triangle and border indices are 16-bit, 0xFFFF meaning none.
constexpr uint32_t kRecordMaxSlots = 0xFFFF;

using Serializer = Tollix::SerializerInterface;

// Some counts go through this labelled form and others are serialized bare. Reader and writer must
// use the same form at the same place.
void SerializeSize(Serializer& s, uint32_t& count) {
  s.SetLabel("Size");
  s.Serialize(count);
}

// Appends one element read from a record; false when the serializer has
// failed or there was no memory for it.
template <class T>
bool AppendRead(const Serializer& s, NavArray<T>& array, const T& value) {
  // Checking before each append ends a loop with a huge count at the first element past the data,
  // before memory is spent on the rest.
  if (HasReadFailed(s)) return false;
  const uint32_t before = array.GetCount();
  array.Append(value);
  // The count is compared because an append that found no memory shows only in an array that did
  // not grow.
  return array.GetCount() != before;
}

void SerializeTriangle(Serializer& s, NavTriangle& t) {
  for (int32_t& v : t.m_Vertices) {
    uint32_t stored = static_cast<uint32_t>(v);
    s.Serialize(stored);
    v = static_cast<int32_t>(stored);
  }
  for (TriangleRef& n : t.m_Neighbours) SerializeMeshRef(s, n);
  for (int e = 0; e < 3; ++e) {
    // One bool per edge is stored, not the flag byte. Reading sets or clears just bit e, so edge 1
    // touches only the value 2 and the other flags of the triangle stay.
    bool external = t.IsExternal(e);
    s.Serialize(external);
    if (!s.IsWriting()) {
      t.m_Flags = static_cast<uint8_t>(external ? (t.m_Flags | (1u << e)) : (t.m_Flags & ~(1u << e)));
    }
  }
  SerializeNavPoint(s, t.m_Centre);
  s.Serialize(t.m_PatchType);
  s.Serialize(t.m_AreaType);
}

void SerializeBorderTail(Serializer& s, NavMeshBorder& b) {
  SerializeMeshRef(s, b.m_Previous);
  SerializeMeshRef(s, b.m_Next);
  s.Serialize(b.m_Free);
  s.Serialize(b.m_Open);
  // Both words travel as one 64-bit value, the first in the low half: 1 and 2 become
  // 0x0000000200000001. The unsigned casts matter, since a first word of -1 would otherwise be
  // sign-extended over the second.
  uint64_t words =
      (uint64_t{static_cast<uint32_t>(b.m_VisitorWords[1])} << 32) | static_cast<uint32_t>(b.m_VisitorWords[0]);
  s.Serialize(words);
  b.m_VisitorWords[0] = static_cast<int32_t>(static_cast<uint32_t>(words));
  b.m_VisitorWords[1] = static_cast<int32_t>(static_cast<uint32_t>(words >> 32));
  s.Serialize(b.m_Side);
}

// The border layout of version 133 and later (every border written today).
void SerializeBorder(Serializer& s, NavMeshBorder& b) {
  SerializeMeshRef(s, b.m_Owner);
  // The edge takes one byte in the record. When writing, the local copies are put back unchanged,
  // so one routine can serve both directions.
  uint8_t edge = static_cast<uint8_t>(b.m_Edge);
  s.Serialize(edge);
  b.m_Edge = edge;
  uint32_t a = static_cast<uint32_t>(b.m_VertexA), c = static_cast<uint32_t>(b.m_VertexB);
  s.Serialize(a);
  s.Serialize(c);
  b.m_VertexA = static_cast<int32_t>(a);
  b.m_VertexB = static_cast<int32_t>(c);
  SerializeBorderTail(s, b);
}

// Versions 130 to 132: the vertices first, then two vectors that are dropped.
void ReadOldBorder(Serializer& s, NavMeshBorder& b) {
  uint32_t a = 0, c = 0;
  s.Serialize(a);
  s.Serialize(c);
  b.m_VertexA = static_cast<int32_t>(a);
  b.m_VertexB = static_cast<int32_t>(c);
  NavVector dropped;
  // These reads only move past the two vectors; without them every later field would be read from
  // the wrong place.
  SerializeNavPoint(s, dropped);
  SerializeNavPoint(s, dropped);
  SerializeMeshRef(s, b.m_Owner);
  uint8_t edge = 0;
  s.Serialize(edge);
  b.m_Edge = edge;
  SerializeBorderTail(s, b);
}

void SerializeMatrix(Serializer& s, NavMatrix& m) {
  // Goes column by column: row[0][0], row[1][0] and so on. Swapping the loops would transpose the
  // matrix of existing records.
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) s.Serialize(m.row[r][c]);
  }
}

// Everything a record asks of the rest of the library, held back until the
// record has been read and checked.
struct PendingRecord {
  // The grid means something only when this is true; it is set once the grid has been read and
  // found usable.
  bool hasTileSet = false;
  TileGrid grid;
  NavArray<MultiStatePair> pairs{MemStackContainer};
  NavArray<NavLink> links{MemStackContainer};
};

// The mesh's build settings, after its borders.
void SerializeMeshSettings(Serializer& s, NavMesh& mesh) {
  // Reader and writer both call this, so the order of these lines is the record's layout. A new
  // field needs a version test on the reading side, as the user value has.
  s.Serialize(mesh.m_AgentRadius);
  s.Serialize(mesh.m_HeightMargin);
  s.Serialize(mesh.m_RadiusStep);
  s.Serialize(mesh.m_UserFloat);
  s.Serialize(mesh.m_PatchCleanup);
  s.Serialize(mesh.m_Layer);
  s.Serialize(mesh.m_BorderTracking);
  s.Serialize(mesh.m_UserFlag);
}

// Takes the record's id back from the mesh, so a refused mesh does not go on carrying it, and
// returns false so that callers can log and leave in one statement.
bool Damaged(NavMesh& mesh) {
  Log(CodeDamagedRecord, "Attempting to load a damaged navmesh record.");
  mesh.m_MeshId = InvalidMeshId;
  return false;
}

bool InRange(int32_t index, uint32_t count) { return index >= 0 && static_cast<uint32_t>(index) < count; }

// The pairs belong to the library and wait in pending; the stitch lists belong to the mesh and go
// straight into it.
bool ReadMultiStateBlock(Serializer& s, NavMesh& mesh, PendingRecord& pending) {
  s.Serialize(mesh.m_MultiStateId);
  s.Serialize(mesh.m_MultiStateStage);
  // The answer depends on the fields just read, so they must come first. The writer branches on
  // the same test, which keeps both sides in step.
  if (mesh.IsInMultiState()) {
    uint32_t count = 0;
    SerializeSize(s, count);
    for (uint32_t i = 0; i < count; ++i) {
      MultiStatePair pair;
      s.Serialize(pair.m_MultiStateId);
      s.Serialize(pair.m_StageCount);
      if (!AppendRead(s, pending.pairs, pair)) return false;
    }
  }
  uint32_t lists = 0;
  s.Serialize(lists);
  for (uint32_t i = 0; i < lists; ++i) {
    uint16_t key = 0;
    s.Serialize(key);
    uint32_t count = 0;
    SerializeSize(s, count);
    // Stops before allocating a list for a key or count that was never really read.
    if (HasReadFailed(s)) return false;
    StitchSegments* segments = New<StitchSegments>(MemNavMesh, "MultiStateStitchBorders", MemNavMesh);
    if (!segments) return false;
    bool read = true;
    for (uint32_t k = 0; k < count && read; ++k) {
      StitchSegment segment;
      SerializeNavPoint(s, segment.m_Start);
      SerializeNavPoint(s, segment.m_End);
      read = AppendRead(s, *segments, segment);
    }
    // A repeated key replaces the earlier list.
    StitchSegments** existing = mesh.m_StitchBorders.Find(key);
    // The old pointer is fetched before Insert overwrites it, or the earlier list would be lost.
    StitchSegments* replaced = existing ? *existing : nullptr;
    // Until Insert succeeds the new list belongs to this function and must be deleted on failure.
    // The old one is deleted only after success, so a failed insert leaves the mesh with a list
    // that still exists.
    if (!read || !mesh.m_StitchBorders.Insert(key, segments)) {
      Delete(segments);
      return false;
    }
    Delete(replaced);
  }
  // Catches a failure that no append saw, for example in the list count itself or in a list with
  // no segments.
  return !HasReadFailed(s);
}

// Needs the triangles already read, because each index is checked against their count.
bool ReadBorderTriangles(Serializer& s, NavMesh& mesh, uint32_t version) {
  const uint32_t triangles = mesh.m_Triangles.GetCount();
  mesh.m_BorderTriangles.Resize(0);
  uint32_t count = 0;
  SerializeSize(s, count);
  if (version >= 132) {
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t tri = 0;
      s.Serialize(tri);
      if (tri >= triangles || !AppendRead(s, mesh.m_BorderTriangles, tri)) return false;
    }
    // With a count of 0 no element read was checked, so a failure at the count is left to the
    // check after the settings in ReadRecord.
    return true;
  }
  // Older records kept these in a 37-bucket table; they come back in its order.
  Tollix::SacHashMap<uint16_t, uint8_t> table(37, MemStackContainer);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t tri = 0;
    s.Serialize(tri);
    // The three ids of an old entry are read to step over them and are not kept.
    for (int e = 0; e < 3; ++e) {
      uint64_t linkedMesh = 0;
      s.Serialize(linkedMesh);
    }
    if (HasReadFailed(s) || tri >= triangles) return false;
    // A triangle listed twice is entered once; the value 0 is only a filler, as the keys are all
    // that is wanted.
    if (!table.Find(tri) && !table.Insert(tri, 0)) return false;
  }
  for (auto it = table.Begin(); !it.IsEnd(); table.Next(it)) {
    if (!AppendRead(s, mesh.m_BorderTriangles, it.GetKey())) return false;
  }
  return true;
}

bool BorderIsSound(const NavMesh& mesh, const NavMeshBorder& b) {
  // Free slots may hold stale values. They pass unchecked because ReadRecord also skips them when
  // it ties borders to triangles.
  if (b.m_Free) return true;
  const uint32_t vertices = mesh.GetVertexCount();
  if (!InRange(b.m_VertexA, vertices) || !InRange(b.m_VertexB, vertices) || b.m_Edge > 2) return false;
  // An owner element of 0xFFFF fails too: there are at most 0xFFFF triangles, so it is never below
  // the count.
  if (RefElementIndex(b.m_Owner) >= mesh.m_Triangles.GetCount()) return false;
  // Links inside this mesh must name one of its borders.
  const uint32_t borders = mesh.m_Borders.GetCount();
  for (BorderRef link : {b.m_Previous, b.m_Next}) {
    // Links into other meshes are let through, since their counts are not known here. A mesh with
    // no index of its own cannot tell the two kinds apart, so none of its links are tested.
    if (mesh.m_MeshIndex != InvalidMeshIndex && link != InvalidRef && RefMeshIndex(link) == mesh.m_MeshIndex &&
        RefElementIndex(link) >= borders) {
      return false;
    }
  }
  return true;
}

bool ReadBorders(Serializer& s, NavMesh& mesh, uint32_t version) {
  uint32_t count = 0;
  SerializeSize(s, count);
  // 0xFFFF borders use indices 0 to 0xFFFE, so none gets the value that means none.
  if (count > kRecordMaxSlots) return false;
  mesh.m_Borders.Resize(0);
  for (uint32_t i = 0; i < count; ++i) {
    NavMeshBorder b;
    if (version >= 133) {
      SerializeBorder(s, b);
    } else {
      ReadOldBorder(s, b);
    }
    if (!AppendRead(s, mesh.m_Borders, b)) return false;
  }
  // A second pass, because a border may name a next border that comes later in the record.
  for (const NavMeshBorder& b : mesh.m_Borders) {
    if (!BorderIsSound(mesh, b)) return false;
  }
  return true;
}

bool ReadTriangles(Serializer& s, NavMesh& mesh) {
  uint32_t count = 0;
  SerializeSize(s, count);
  if (count > kRecordMaxSlots) return false;
  mesh.m_Triangles.Resize(0);
  const uint32_t vertices = mesh.GetVertexCount();
  for (uint32_t i = 0; i < count; ++i) {
    NavTriangle t;
    SerializeTriangle(s, t);
    // Works only because the vertex pool was read first; with an empty pool any triangle is
    // refused.
    for (int32_t v : t.m_Vertices) {
      if (!InRange(v, vertices)) return false;
    }
    if (!AppendRead(s, mesh.m_Triangles, t)) return false;
  }
  // An internal link names a triangle of this mesh; external ones are
  // checked against their own mesh when they are followed.
  for (const NavTriangle& t : mesh.m_Triangles) {
    for (int e = 0; e < 3; ++e) {
      const uint16_t element = RefElementIndex(t.m_Neighbours[e]);
      if (!t.IsExternal(e) && element != 0xFFFF && element >= count) return false;
    }
  }
  return true;
}

// The record does not contain its version, so m_Version must be set before the call. The order
// also carries the checks: vertices before triangles, triangles before border triangles and
// borders. On false the mesh may be partly filled.
bool ReadRecord(Serializer& s, NavMesh& mesh) {
  MeshServices* services = GetMeshServices();
  const uint32_t version = mesh.m_Version;
  if (version < OldestNavMeshVersion) {
    Log(CodeVersionTooOld, "Attempting to load navmesh version that is no longer supported, navmesh needs rebuilding.");
    return false;
  }

  MeshId id = InvalidMeshId;
  s.Serialize(id);
  if (HasReadFailed(s)) return Damaged(mesh);
  // Must come before the mesh takes the id and before anything is registered, or the new mesh
  // would act under the id of one already loaded. Without services there is nothing to ask and the
  // test is skipped.
  if (id != InvalidMeshId && services && services->IsMeshLoaded(id)) {
    Log(CodeDuplicateId,
        "Try to load a NavMesh with an already registered MeshID. You have to destroy the NavMesh 0x%016llX before "
        "loading a new one with the same MeshID",
        static_cast<unsigned long long>(id));
    mesh.m_MeshId = InvalidMeshId;
    return false;
  }
  mesh.m_MeshId = id;
  uint32_t areaTypeSize = 0;
  s.Serialize(areaTypeSize);
  if (HasReadFailed(s)) return Damaged(mesh);
  // Each triangle stores its area type in one byte. Any other size would shift all the fields
  // after the first triangle's area.
  if (areaTypeSize != 1) {
    Log(CodeAreaTypeSize, "Attempting to load navmesh saved with a different areatype size.");
    mesh.m_MeshId = InvalidMeshId;
    return false;
  }
  // Set this early because BorderIsSound compares links with it. Without an id the mesh has no
  // index either.
  mesh.m_MeshIndex = id == InvalidMeshId ? InvalidMeshIndex : MeshIndexOfId(id);

  PendingRecord pending;
  uint32_t count = 0;
  s.Serialize(count);
  mesh.m_StitchedMeshIds.Resize(0);
  for (uint32_t i = 0; i < count; ++i) {
    MeshId stitched = 0;
    s.Serialize(stitched);
    if (!AppendRead(s, mesh.m_StitchedMeshIds, stitched)) return Damaged(mesh);
  }

  s.Serialize(mesh.m_TileSetId);
  // 0xFFFFFFFF means no tile set, and then the record has no grid or cell fields at all.
  if (mesh.m_TileSetId != 0xFFFFFFFFu) {
    TileGrid& grid = pending.grid;
    s.Serialize(grid.m_Columns);
    s.Serialize(grid.m_Rows);
    SerializeNavPoint(s, grid.m_Origin);
    s.Serialize(grid.m_CellSize);
    uint32_t column = 0, row = 0;
    s.Serialize(column);
    s.Serialize(row);
    if (HasReadFailed(s) || !grid.IsUsable()) return Damaged(mesh);
    pending.hasTileSet = true;
    // Cells are numbered row by row: with 10 columns, column 3 in row 2 gives 3 + 10 * 2 = 23. A
    // cell off the grid gives -1 and does not refuse the record.
    mesh.m_TileIndex =
        column < grid.m_Columns && row < grid.m_Rows ? static_cast<int32_t>(column + grid.m_Columns * row) : -1;
  }

  if (!ReadMultiStateBlock(s, mesh, pending)) return Damaged(mesh);
  if (!mesh.m_VertexPool->Serialize(s)) return Damaged(mesh);
  if (!ReadTriangles(s, mesh)) return Damaged(mesh);

  s.Serialize(count);
  for (uint32_t i = 0; i < count; ++i) {
    NavLink link;
    link.Serialize(s);
    // The store keeps eight client maps; a larger index would select none.
    if (link.m_ClientMapIndex >= NavLinkClientMapCount) return Damaged(mesh);
    if (!AppendRead(s, pending.links, link)) return Damaged(mesh);
  }
  // Comes after the triangles because the handler is given their final count.
  if (!mesh.m_DynamicHandler->Serialize(s, mesh.m_Triangles.GetCount())) return Damaged(mesh);

  s.Serialize(mesh.m_OwnerActorId);
  s.Serialize(mesh.m_SurfaceType);
  SerializeMatrix(s, mesh.m_LocalMatrix);
  // Records of version 130 lack this value, and the mesh keeps the one it had.
  if (version >= 131) s.Serialize(mesh.m_UserValue);
  if (!ReadBorderTriangles(s, mesh, version)) return Damaged(mesh);
  if (!ReadBorders(s, mesh, version)) return Damaged(mesh);

  SerializeMeshSettings(s, mesh);
  // The last look at the stream: it covers the settings and the earlier fields that had no check
  // of their own, before anything is built from them.
  if (HasReadFailed(s)) return Damaged(mesh);

  // The mesh's own structures.
  if (!mesh.BuildPartitioner()) return Damaged(mesh);
  // Needs the partitioner that was just built.
  mesh.InsertAllTriangles();
  // The per-triangle border lists are not in the record. They are cleared and rebuilt from the
  // borders' owners, which BorderIsSound has already held against the triangle count.
  mesh.ClearTriangleBorders();
  for (uint32_t i = 0; i < mesh.m_Borders.GetCount(); ++i) {
    const NavMeshBorder& b = mesh.m_Borders[i];
    if (!b.m_Free) mesh.AddTriangleBorder(static_cast<uint16_t>(i), RefElementIndex(b.m_Owner));
  }

  // Then the rest of the library, when there is one.
  if (!services) return true;
  if (pending.hasTileSet) services->FindOrCreateTileSet(mesh.m_TileSetId, pending.grid);
  if (mesh.IsInMultiState()) {
    // The pairs go in before the mesh joins its multistate; an empty list is not passed on.
    if (pending.pairs.GetCount() != 0) services->SetMultiStatePairs(pending.pairs);
    services->AddToMultiState(mesh.m_MeshId, mesh.m_MultiStateId, mesh.m_MultiStateStage);
  }
  for (const NavLink& link : pending.links) services->AddNavLink(mesh.m_MeshIndex, link);
  return true;
}

// Must match ReadRecord field for field. It always writes the newest layout, whatever m_Version
// says, so the version kept with the record has to be 133 or later for it to be read back.
void WriteRecord(Serializer& s, NavMesh& mesh) {
  MeshServices* services = GetMeshServices();
  s.Serialize(mesh.m_MeshId);
  uint32_t areaTypeSize = 1;
  s.Serialize(areaTypeSize);
  uint32_t count = mesh.m_StitchedMeshIds.GetCount();
  s.Serialize(count);
  for (MeshId& id : mesh.m_StitchedMeshIds) s.Serialize(id);

  s.Serialize(mesh.m_TileSetId);
  if (mesh.m_TileSetId != 0xFFFFFFFFu) {
    // A tile set the manager does not know has no grid to write.
    const TileGrid* known = services ? services->FindTileSet(mesh.m_TileSetId) : nullptr;
    // An unknown tile set still writes all its fields from a default grid, because the reader
    // expects them whenever the id is set.
    TileGrid grid = known ? *known : TileGrid{};
    s.Serialize(grid.m_Columns);
    s.Serialize(grid.m_Rows);
    SerializeNavPoint(s, grid.m_Origin);
    s.Serialize(grid.m_CellSize);
    TileCell cell = grid.CellOfIndex(static_cast<uint32_t>(mesh.m_TileIndex));
    s.Serialize(cell.m_Column);
    s.Serialize(cell.m_Row);
  }

  s.Serialize(mesh.m_MultiStateId);
  s.Serialize(mesh.m_MultiStateStage);
  if (mesh.IsInMultiState()) {
    // Without services the list stays empty and a count of 0 is written, which keeps the block's
    // shape.
    NavArray<MultiStatePair> pairs(MemStackContainer);
    if (services) services->GetMultiStatePairs(mesh.m_MultiStateId, pairs);
    count = pairs.GetCount();
    SerializeSize(s, count);
    for (MultiStatePair& pair : pairs) {
      s.Serialize(pair.m_MultiStateId);
      s.Serialize(pair.m_StageCount);
    }
  }
  count = mesh.m_StitchBorders.GetCount();
  s.Serialize(count);
  for (auto it = mesh.m_StitchBorders.Begin(); !it.IsEnd(); mesh.m_StitchBorders.Next(it)) {
    uint16_t key = it.GetKey();
    s.Serialize(key);
    StitchSegments& segments = *it.GetValue();
    count = segments.GetCount();
    SerializeSize(s, count);
    for (StitchSegment& segment : segments) {
      SerializeNavPoint(s, segment.m_Start);
      SerializeNavPoint(s, segment.m_End);
    }
  }

  mesh.m_VertexPool->Serialize(s);
  count = mesh.m_Triangles.GetCount();
  SerializeSize(s, count);
  for (NavTriangle& t : mesh.m_Triangles) SerializeTriangle(s, t);

  // A mesh without a slot (a copy) has no navlinks.
  count = mesh.m_MeshIndex == InvalidMeshIndex || !services ? 0 : services->GetNavLinkCount(mesh.m_MeshIndex);
  NavArray<NavLink*> links(MemStackContainer);
  for (uint32_t i = 0; i < count; ++i) {
    // Null entries are dropped, so the count written below is taken from this list and not from
    // the services. Otherwise the reader would expect more links than follow.
    if (NavLink* link = services->GetNavLink(mesh.m_MeshIndex, i)) links.Append(link);
  }
  count = links.GetCount();
  s.Serialize(count);
  for (NavLink* link : links) link->Serialize(s);
  mesh.m_DynamicHandler->Serialize(s, mesh.m_Triangles.GetCount());

  s.Serialize(mesh.m_OwnerActorId);
  s.Serialize(mesh.m_SurfaceType);
  SerializeMatrix(s, mesh.m_LocalMatrix);
  s.Serialize(mesh.m_UserValue);
  count = mesh.m_BorderTriangles.GetCount();
  SerializeSize(s, count);
  for (uint16_t& tri : mesh.m_BorderTriangles) s.Serialize(tri);
  count = mesh.m_Borders.GetCount();
  SerializeSize(s, count);
  for (NavMeshBorder& b : mesh.m_Borders) SerializeBorder(s, b);

  SerializeMeshSettings(s, mesh);
}

}  // namespace

// The serializer decides the direction. Writing returns true whatever happens to the stream, so a
// caller that cares about write errors must ask the serializer.
bool NavMesh::Serialize(Tollix::SerializerInterface& serializer) {
  if (!serializer.IsWriting()) return ReadRecord(serializer, *this);
  WriteRecord(serializer, *this);
  return true;
}

}  // namespace Sextan
