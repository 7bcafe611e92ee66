#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "managerfixtures.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/multistate/stitching.h"
#include "actorfixtures.h"
#include "sextan/core/sextan.h"

namespace Sextan::testing {
namespace {

using testsupport::NavTileSetDesc;
using testsupport::TileCellMesh;

constexpr uint32_t Subdivisions = 4;

MeshId TileId(uint32_t column, uint32_t row) { return 0x1000 + column * 16 + row; }

class TiledWorldTest : public ManagerTest {
 protected:
  // Cell (column, row) of the 3 x 3 set, optionally at another height.
  static MeshId LoadTile(uint32_t column, uint32_t row, bool stitch = true, uint32_t n = Subdivisions,
                         float height = 0.0f) {
    return Load(TileCellMesh(set, column, row, n, TileId(column, row), height), stitch);
  }
  void LoadWorld(bool stitch = true) {
    for (uint32_t row = 0; row < 3; ++row) {
      for (uint32_t column = 0; column < 3; ++column) ASSERT_EQ(LoadTile(column, row, stitch), TileId(column, row));
    }
  }

  struct EdgeLinks {
    int linked = 0;  // edges whose neighbour lies in another mesh, checked both ways
    int open = 0;
    std::map<MeshId, int> perNeighbour;
  };
  // Walks every edge of a mesh: an external edge must lead to a triangle of
  // the other mesh that holds the same two points in the other direction and
  // links back.
  static EdgeLinks CheckEdges(MeshId id) {
    EdgeLinks links;
    NavMesh& mesh = Mesh(id);
    for (uint16_t tri = 0; tri < mesh.GetTriangleCount(); ++tri) {
      if (mesh.GetTriangle(tri)->IsFree()) continue;  // a free slot keeps its old words
      for (uint32_t e = 0; e < 3; ++e) {
        const TriangleRef self = MakeRef(mesh.GetMeshIndex(), tri);
        const TriangleRef n = Manager().GetTriangleNeighbour(self, e);
        if (n == InvalidRef) {
          ++links.open;
          continue;
        }
        if (RefMeshIndex(n) == mesh.GetMeshIndex()) continue;
        ++links.linked;
        ++links.perNeighbour[Manager().GetMeshId(RefMeshIndex(n))];
        NavVector a, b, c, d;
        EXPECT_TRUE(Manager().GetEdgePositions(self, e, a, b));
        EXPECT_TRUE(Manager().GetSharedEdgePositions(n, self, c, d)) << "no link back";
        EXPECT_TRUE(NearlyEqual(a, d) && NearlyEqual(b, c)) << "edge " << tri << ":" << e;
      }
    }
    return links;
  }

  inline static NavTileSetDesc set;
};

// One mesh holds at most 65,535 triangles, so a large world is tiled: the
// meshes of side cells are stitched edge for edge as they register.
TEST_F(TiledWorldTest, SideNeighboursAreStitchedEdgeForEdge) {
  LoadWorld();
  const NavMeshTileSet* tileSet = Manager().FindTileSet(set.id);
  ASSERT_NE(tileSet, nullptr);
  EXPECT_EQ(tileSet->m_MeshCount, 9u);
  int linked = 0, open = 0;
  for (uint32_t row = 0; row < 3; ++row) {
    for (uint32_t column = 0; column < 3; ++column) {
      const EdgeLinks links = CheckEdges(TileId(column, row));
      linked += links.linked;
      open += links.open;
      // Each shared side carries one link per subdivision; corners none.
      std::map<MeshId, int> expected;
      if (column > 0) expected[TileId(column - 1, row)] = Subdivisions;
      if (column < 2) expected[TileId(column + 1, row)] = Subdivisions;
      if (row > 0) expected[TileId(column, row - 1)] = Subdivisions;
      if (row < 2) expected[TileId(column, row + 1)] = Subdivisions;
      EXPECT_EQ(links.perNeighbour, expected) << column << "," << row;
      EXPECT_EQ(Mesh(TileId(column, row)).m_StitchedMeshIds.GetCount(), expected.size());
    }
  }
  EXPECT_EQ(linked, 12 * 2 * static_cast<int>(Subdivisions));  // 12 inner sides, both ways
  EXPECT_EQ(open, 12 * static_cast<int>(Subdivisions));        // the world's outline

  // A destroyed tile leaves no link behind in its neighbours.
  ASSERT_TRUE(Manager().DestroyNavMesh(TileId(1, 1), false));
  EXPECT_EQ(tileSet->m_MeshCount, 8u);
  EXPECT_EQ(CheckEdges(TileId(0, 1)).perNeighbour.count(TileId(1, 1)), 0u);
  EXPECT_EQ(CheckEdges(TileId(1, 0)).open, 2 * static_cast<int>(Subdivisions));
  EXPECT_FALSE(Mesh(TileId(1, 2)).m_StitchedMeshIds.Contains(TileId(1, 1)));
  // Loaded again, it is stitched again.
  ASSERT_EQ(LoadTile(1, 1), TileId(1, 1));
  EXPECT_EQ(CheckEdges(TileId(1, 1)).linked, 4 * static_cast<int>(Subdivisions));
}

TEST_F(TiledWorldTest, OnlyMatchingActiveNeighboursOfOneLayerAreStitched) {
  // Without stitching nothing is linked until the cell is connected.
  ASSERT_EQ(LoadTile(0, 0, false), TileId(0, 0));
  ASSERT_EQ(LoadTile(1, 0, false), TileId(1, 0));
  EXPECT_EQ(CheckEdges(TileId(0, 0)).linked, 0);
  Manager().FindTileSet(set.id)->ConnectCell(0, TileCell{1, 0});
  EXPECT_EQ(CheckEdges(TileId(0, 0)).linked, static_cast<int>(Subdivisions));

  // Another subdivision meets the side at other points: no exact pairs.
  ASSERT_EQ(LoadTile(0, 1, true, 3), TileId(0, 1));
  EXPECT_EQ(CheckEdges(TileId(0, 1)).linked, 0);
  // Borders at other heights are paired by all their coordinates.
  ASSERT_EQ(LoadTile(2, 0, true, Subdivisions, 0.5f), TileId(2, 0));
  EXPECT_EQ(CheckEdges(TileId(2, 0)).linked, 0);

  // Another layer, or an inactive neighbour, is never stitched.
  testsupport::NavRecordMesh upper = TileCellMesh(set, 1, 1, Subdivisions, TileId(1, 1));
  upper.layer = 1;
  ASSERT_EQ(Load(upper), TileId(1, 1));
  EXPECT_EQ(CheckEdges(TileId(1, 1)).linked, 0);
  Manager().SetNavMeshActive(Index(TileId(1, 0)), false);
  ASSERT_EQ(LoadTile(1, 2), TileId(1, 2));
  ASSERT_TRUE(Manager().DestroyNavMesh(TileId(1, 1), false));
  ASSERT_EQ(LoadTile(1, 1), TileId(1, 1));
  const EdgeLinks links = CheckEdges(TileId(1, 1));
  EXPECT_EQ(links.perNeighbour.count(TileId(1, 0)), 0u);
  EXPECT_EQ(links.perNeighbour.at(TileId(1, 2)), static_cast<int>(Subdivisions));
}

TEST_F(TiledWorldTest, TileBorderEdgesFaceTheNeighbourAtAnyHeight) {
  testsupport::NavRecordMesh a = TileCellMesh(set, 2, 1, 2, 0xA);
  for (auto& v : a.vertices) v.z = v.x * 0.25f;  // a slope: heights do not matter for the side
  ASSERT_EQ(Load(a, false), 0xAu);
  ASSERT_EQ(Load(TileCellMesh(set, 1, 1, 2, 0xB), false), 0xBu);
  NavArray<BorderEdgeRef> edges;
  CollectTileBorderEdges(Mesh(0xA), Mesh(0xB), edges);
  ASSERT_EQ(edges.GetCount(), 2u);  // the two edges along x = 20
  for (const BorderEdgeRef& e : edges) {
    NavVector p, q;
    ASSERT_TRUE(Manager().GetEdgePositions(MakeRef(Index(0xA), e.m_Triangle), e.m_Edge, p, q));
    EXPECT_EQ(p.x, 20.0f);
    EXPECT_EQ(q.x, 20.0f);
  }
  edges.Resize(0);
  CollectTileBorderEdges(Mesh(0xB), Mesh(0xA), edges);
  ASSERT_EQ(edges.GetCount(), 2u);
}

TEST_F(TiledWorldTest, TileSetsLiveWithTheirMeshes) {
  LogRecorder log;
  // The first descriptor wins; a mesh placed by another one whose cell lies
  // outside the set's grid is filed in the organizer instead of writing
  // past the cells.
  ASSERT_EQ(LoadTile(2, 2), TileId(2, 2));
  NavTileSetDesc larger = set;
  larger.columns = 5;
  ASSERT_EQ(Load(TileCellMesh(larger, 4, 4, 2, 0x5555)), 0x5555u);
  const NavMeshTileSet* tileSet = Manager().FindTileSet(set.id);
  ASSERT_NE(tileSet, nullptr);
  EXPECT_EQ(tileSet->GetGrid().m_Columns, 3u);
  EXPECT_EQ(tileSet->m_MeshCount, 1u);
  EXPECT_EQ(Manager().GetTileSetIdOfNavMesh(0x5555), set.id);
  EXPECT_EQ(Manager().GetTileSetIdOfNavMesh(0x9999), 0xFFFFFFFFu);
  ASSERT_TRUE(Manager().DestroyNavMesh(0x5555, true));

  // Three meshes in one cell go newest first; with destroyEmptyTileSet and
  // no other mesh the set goes too.
  ASSERT_TRUE(Manager().DestroyNavMesh(TileId(2, 2), false));
  for (MeshId id : {0x21, 0x22, 0x23}) {
    testsupport::NavRecordMesh m = TileCellMesh(set, 0, 0, 1, id);
    m.layer = static_cast<uint8_t>(id - 0x20);
    ASSERT_EQ(Load(m), id);
  }
  struct Seen {
    std::vector<MeshIndex> order;
  } seen;
  ListenerDelegate listener;
  listener.m_Object = &seen;
  listener.m_Function = [](void* object, const void* argument) {
    const auto& record = *static_cast<const NavMeshChangeRecord*>(argument);
    auto& order = static_cast<Seen*>(object)->order;
    order.insert(order.end(), record.m_ChangedMeshes.begin(), record.m_ChangedMeshes.end());
  };
  Manager().AddListener(&listener);
  EXPECT_FALSE(Manager().DestroyNavMeshesInTile(set.id, TileCell{3, 0}, true));  // column = column count
  EXPECT_EQ(Manager().GetNavMeshCount(), 3);
  EXPECT_TRUE(Manager().DestroyNavMeshesInTile(set.id, TileCell{0, 0}, true));
  EXPECT_EQ(seen.order, (std::vector<MeshIndex>{Index(0x23), Index(0x22), Index(0x21)}));
  EXPECT_EQ(Manager().FindTileSet(set.id), nullptr);
  Manager().RemoveListener(&listener);

  // Emptying the whole set can keep it.
  LoadWorld();
  EXPECT_TRUE(Manager().DestroyNavMeshesOfTileSet(set.id, false));
  EXPECT_EQ(Manager().GetNavMeshCount(), 0);
  ASSERT_NE(Manager().FindTileSet(set.id), nullptr);
  EXPECT_EQ(Manager().FindTileSet(set.id)->m_MeshCount, 0u);

  log.Messages().clear();
  EXPECT_TRUE(Manager().DestroyTileSet(set.id));
  EXPECT_FALSE(Manager().DestroyTileSet(set.id));
  EXPECT_FALSE(Manager().DestroyNavMeshesOfTileSet(77, false));
  EXPECT_FALSE(Manager().DestroyNavMeshesInTile(77, TileCell{0, 0}, false));
  EXPECT_EQ(log.Codes(), (std::vector<uint32_t>{0x4E000005, 0x4E00000B, 0x4E00000C}));
  EXPECT_EQ(log.Messages()[0].text, "Tried to destroy a navmesh tile set with an invalid ID.");
  EXPECT_EQ(log.Messages()[1].text, "Tried to destroy navmeshes of an invalid tile set (tile set ID:77).");
  EXPECT_EQ(log.Messages()[2].text, "Tried to destroy navmeshes in tile of invalid tile set");
}

// An id in a cell that no destruction removes is dropped, so emptying the
// cell ends.
TEST_F(TiledWorldTest, ACellIdThatCannotBeDestroyedDoesNotStallTheCell) {
  ASSERT_EQ(LoadTile(1, 1), TileId(1, 1));
  NavMeshTileSet* tileSet = Manager().FindTileSet(set.id);
  const int32_t cell = 1 + 3 * 1;
  ASSERT_TRUE(tileSet->AddMeshToCell(0, 0xDEAD, cell, false));
  ASSERT_TRUE(tileSet->AddMeshToCell(0, InvalidMeshId, cell, false));
  EXPECT_TRUE(Manager().DestroyNavMeshesInTile(set.id, TileCell{1, 1}, false));
  EXPECT_EQ(tileSet->GetCell(cell)->GetCount(), 0u);
  EXPECT_EQ(Manager().GetNavMeshCount(), 0);
}

TEST_F(TiledWorldTest, CellsAndNeighbours) {
  LoadWorld(false);
  const NavMeshTileSet& tileSet = *Manager().FindTileSet(set.id);
  for (uint32_t direction : {0u, 4u, 7u}) EXPECT_EQ(tileSet.GetNeighbourCell(TileCell{0, 1}, direction), nullptr);
  EXPECT_EQ(tileSet.GetNeighbourCell(TileCell{0, 1}, 8), nullptr);
  const NavArray<MeshId>* corner = tileSet.GetNeighbourCell(TileCell{1, 1}, 5);
  ASSERT_NE(corner, nullptr);
  ASSERT_EQ(corner->GetCount(), 1u);
  EXPECT_EQ((*corner)[0], TileId(2, 2));

  NavMeshTileSet& writable = *Manager().FindTileSet(set.id);
  EXPECT_FALSE(writable.AddMeshToCell(0, 0x77, -1, true));
  EXPECT_FALSE(writable.AddMeshToCell(0, 0x77, 9, true));
  EXPECT_FALSE(writable.RemoveMeshFromCell(0, 0x77, -1));
  EXPECT_FALSE(writable.RemoveMeshFromCell(0, 0x77, 4));

  // The stitch candidates of a tile mesh are the ids of its eight neighbours.
  NavArray<MeshId> candidates;
  EXPECT_TRUE(Mesh(TileId(1, 1)).CollectStitchCandidates(candidates));
  EXPECT_EQ(candidates.GetCount(), 8u);
  EXPECT_FALSE(candidates.Contains(TileId(1, 1)));

  // A second set: the cells of both come in one list.
  NavTileSetDesc other;
  other.id = 2;
  other.cellSize = 5.0f;
  ASSERT_EQ(Load(TileCellMesh(other, 0, 0, 1, 0x2000)), 0x2000u);
  NavArray<TileCell> cells;
  AxisBox box;
  box.Add(MakeVector(1, 1, 0));
  box.Add(MakeVector(6, 2, 0));
  Manager().CollectTileCellsInBox(cells, box);
  ASSERT_EQ(cells.GetCount(), 3u);
  uint32_t inFirst = 0, inSecond = 0;
  for (const TileCell& c : cells) (c.m_Column == 0 && c.m_Row == 0 ? inFirst : inSecond) += 1;
  EXPECT_EQ(inFirst, 2u);   // (0, 0) of each set
  EXPECT_EQ(inSecond, 1u);  // (1, 0) of the 5-unit set
  EXPECT_TRUE(Manager().HasTileSets());
}

// A footprint cut next to a tile side replaces the triangles along it; the
// neighbours are stitched to the new triangles again, and again when the
// footprint goes.
TEST_F(TiledWorldTest, PatchedTileIsStitchedAgainToItsNeighbours) {
  LoadWorld();
  BoxFootprintActor crate(5, 0.5f, 0.5f);
  crate.Place(11.0f, 15.0f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(crate));
  for (const bool remove : {false, true}) {
    if (remove) {
      Manager().QueueActorRemoval(5);
    } else {
      Manager().QueueActorUpdate(5);
    }
    EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
    EXPECT_EQ(Mesh(TileId(1, 1)).m_PatchActors.Contains(5), !remove);
    EXPECT_EQ(CheckEdges(TileId(1, 1)).linked, 4 * static_cast<int>(Subdivisions)) << remove;
    EXPECT_EQ(CheckEdges(TileId(0, 1)).perNeighbour[TileId(1, 1)], static_cast<int>(Subdivisions)) << remove;
  }
  GetActorManager()->UnregisterActor(crate, false);
  Manager().ProcessDynamicOperations(1000, true);
}

// Cell (1, 1) cut in 2 x 2 quads meets cell (2, 1) cut in one: along x = 20
// one side has edges of 5 and 5, the other one edge of 10.
TEST_F(TiledWorldTest, SplitPairingMatchesSidesOfDifferentSubdivision) {
  ASSERT_EQ(LoadTile(1, 1, false, 2), TileId(1, 1));
  ASSERT_EQ(LoadTile(2, 1, false, 1), TileId(2, 1));
  NavMesh& fine = Mesh(TileId(1, 1));
  NavMesh& coarse = Mesh(TileId(2, 1));
  const uint16_t coarseTriangles = coarse.GetTriangleCount();

  // Without an actor only exact matches are linked: nothing here.
  StitchMeshes(fine, coarse, -1);
  EXPECT_EQ(CheckEdges(TileId(1, 1)).linked, 0);
  EXPECT_EQ(coarse.GetTriangleCount(), coarseTriangles);

  // For an actor the long edge is split at the middle vertex and both halves
  // are linked; the new vertex is recorded for the actor.
  StitchMeshes(fine, coarse, 7);
  EXPECT_EQ(coarse.GetTriangleCount(), coarseTriangles + 1);
  EXPECT_EQ(CheckEdges(TileId(1, 1)).perNeighbour[TileId(2, 1)], 2);
  EXPECT_EQ(CheckEdges(TileId(2, 1)).perNeighbour[TileId(1, 1)], 2);
  NavArray<NavMeshDynamicHandler::ActorVertex>& pairs = coarse.GetDynamicHandler()->GetActorVertexPairs();
  ASSERT_EQ(pairs.GetCount(), 1u);
  EXPECT_EQ(pairs[0].actor, 7);
  const NavVector& middle = coarse.GetVertex(pairs[0].vertex).m_Position;
  EXPECT_EQ(middle.x, 20.0f);
  EXPECT_EQ(middle.y, 15.0f);
  EXPECT_TRUE(coarse.m_PatchActors.Contains(7));
  EXPECT_EQ(fine.GetTriangleCount(), 8);

  // The same split the other way round: the coarse mesh is the first one.
  ASSERT_EQ(LoadTile(1, 2, false, 1), TileId(1, 2));
  NavMesh& above = Mesh(TileId(1, 2));
  StitchMeshes(above, fine, 9);
  EXPECT_EQ(CheckEdges(TileId(1, 2)).perNeighbour[TileId(1, 1)], 2);
  EXPECT_EQ(CheckEdges(TileId(1, 1)).perNeighbour[TileId(1, 2)], 2);
  EXPECT_EQ(above.GetTriangleCount(), 3);
}

// A footprint across the side x = 10 of the middle cell: both cells are
// cut, the contour has vertices on the side, the sides are paired again by
// splitting and no edge of the middle cell stays open; its removal gives
// both cells back their plain subdivision of the side.
TEST_F(TiledWorldTest, AFootprintAcrossATileSideIsCutIntoBothCells) {
  LoadWorld();
  BoxFootprintActor crate(8, 0.5f, 0.6f);
  crate.Place(10.0f, 15.3f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(crate));
  Manager().QueueActorUpdate(8);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  for (MeshId id : {TileId(1, 1), TileId(0, 1)}) {
    NavMesh& mesh = Mesh(id);
    EXPECT_TRUE(mesh.m_PatchActors.Contains(8)) << std::hex << id;
    int onSide = 0;
    for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
      const Vertex& vertex = mesh.GetVertex(v);
      if (vertex.IsFree() || vertex.IsFixed() || vertex.m_RefCount <= 0) continue;
      onSide += std::fabs(vertex.m_Position.x - 10.0f) < 1e-4f ? 1 : 0;
    }
    EXPECT_GE(onSide, 2) << std::hex << id;
  }
  EXPECT_EQ(CheckEdges(TileId(1, 1)).open, 0);
  EXPECT_EQ(CheckEdges(TileId(0, 1)).perNeighbour[TileId(1, 1)], CheckEdges(TileId(1, 1)).perNeighbour[TileId(0, 1)]);

  Manager().QueueActorRemoval(8);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_EQ(CheckEdges(TileId(1, 1)).open, 0);
  EXPECT_EQ(CheckEdges(TileId(1, 1)).linked, 4 * static_cast<int>(Subdivisions));
  EXPECT_EQ(CheckEdges(TileId(0, 1)).perNeighbour[TileId(1, 1)], static_cast<int>(Subdivisions));
  GetActorManager()->UnregisterActor(crate, false);
  Manager().ProcessDynamicOperations(1000, true);
}

}  // namespace
}  // namespace Sextan::testing
