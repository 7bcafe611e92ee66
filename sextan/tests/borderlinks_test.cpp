// Border chains: records made for triangles that need them, linked along the
// contour within a mesh and across meshes; external edges on tile sides end
// a chain where an empty cell lies beyond; clean-up of links into a mesh.
// Edge splitting, which stitching uses to match two sides of a border.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/borderlinks.h"

namespace Sextan::testing {
namespace {

// The used border of a triangle's edge with the side flag, or 0xFFFF.
uint16_t BorderOn(const NavMesh& mesh, uint16_t tri, uint32_t edge, bool side = false) {
  return mesh.FindTriangleBorder(tri, edge, side);
}

uint32_t UsedBorders(const NavMesh& mesh) {
  uint32_t used = 0;
  for (const NavMeshBorder& b : mesh.m_Borders) used += b.m_Free ? 0 : 1;
  return used;
}

// One triangle in cell (1, 1) of a 3 x 3 grid of 10-unit cells from the
// origin: edge 0 on the cell's bottom side, edge 1 inside the cell, edge 2 on
// its left side.
testsupport::NavRecordMesh BorderLinksCellTriangle(uint64_t id, uint32_t tileSet) {
  testsupport::NavRecordMesh m;
  m.meshId = id;
  m.vertices = {{10, 10, 0}, {20, 10, 0}, {10, 20, 0}};
  m.triangles = {{0, 1, 2}};
  m.tileSetId = tileSet;
  m.columns = 3;
  m.rows = 3;
  m.cellSize = 10;
  m.column = 1;
  m.row = 1;
  return m;
}

TEST(BorderLinksTest, OneTriangleGetsAClosedChainOfThree) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m;
  m.meshId = 0x51;
  m.vertices = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  m.triangles = {{0, 1, 2}};
  MeshPtr mesh = LoadBorderMesh(services, m);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->GetBorderCount(), 0);
  NavMeshBorderUpdater updater;
  NavArray<uint16_t> tris;
  tris.Append(0);
  AddBorderRecords(updater, *mesh, tris);
  ASSERT_EQ(mesh->GetBorderCount(), 3);
  const MeshIndex self = mesh->GetMeshIndex();
  for (uint32_t e = 0; e < 3; ++e) {
    const uint16_t b = BorderOn(*mesh, 0, e);
    ASSERT_NE(b, 0xFFFF) << e;
    const NavMeshBorder& border = *mesh->GetBorder(b);
    EXPECT_FALSE(border.m_Side);
    EXPECT_FALSE(border.m_Open) << e;
    EXPECT_EQ(border.m_VertexA, static_cast<int32_t>(e));
    EXPECT_EQ(border.m_Next, MakeRef(self, BorderOn(*mesh, 0, (e + 1) % 3))) << e;
    EXPECT_EQ(border.m_Previous, MakeRef(self, BorderOn(*mesh, 0, (e + 2) % 3))) << e;
  }
  // Asking again creates nothing new.
  AddBorderRecords(updater, *mesh, tris);
  EXPECT_EQ(mesh->GetBorderCount(), 3);
}

// The cell triangle's left neighbour cell is empty, the one below is not.
TEST(BorderLinksTest, ChainsStopAtEdgesFacingAnEmptyCellAndGoOnElsewhere) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = BorderLinksCellTriangle(0x52, 4);
  services.cells[{4, 1, 1, 0}] = std::make_unique<NavArray<MeshId>>();  // left: empty
  services.cells[{4, 1, 1, 3}] = std::make_unique<NavArray<MeshId>>();  // below: holds a mesh
  services.cells[{4, 1, 1, 3}]->Append(0x99);
  MeshPtr mesh = LoadBorderMesh(services, m);
  ASSERT_TRUE(mesh);

  std::unique_ptr<NavMeshExternalEdges, void (*)(NavMeshExternalEdges*)> edges(
      BuildExternalEdges(*mesh), [](NavMeshExternalEdges* e) { Delete(e); });
  ASSERT_TRUE(edges);
  ASSERT_EQ(edges->GetCount(), 2u);
  struct Expected {
    uint8_t edge, facing;
  };
  for (const Expected& want : {Expected{0, 1}, Expected{2, 0}}) {
    bool found = false;
    for (const ExternalEdge& e : *edges) {
      if (e.m_Triangle == 0 && e.m_Edge == want.edge) found = e.m_Facing == want.facing;
    }
    EXPECT_TRUE(found) << int{want.edge};
  }

  NavMeshBorderUpdater updater;
  NavArray<uint16_t> tris;
  tris.Append(0);
  AddBorderRecords(updater, *mesh, tris);
  // Only the inner edge needed a border; its chain made one on the bottom
  // side (a mesh lies beyond) and stops at the left side (nothing beyond).
  ASSERT_EQ(UsedBorders(*mesh), 2u);
  const uint16_t inner = BorderOn(*mesh, 0, 1), bottom = BorderOn(*mesh, 0, 0);
  ASSERT_NE(inner, 0xFFFF);
  ASSERT_NE(bottom, 0xFFFF);
  EXPECT_EQ(BorderOn(*mesh, 0, 2), 0xFFFF);
  const MeshIndex self = mesh->GetMeshIndex();
  EXPECT_EQ(mesh->GetBorder(inner)->m_Previous, MakeRef(self, bottom));
  EXPECT_EQ(mesh->GetBorder(inner)->m_Next, InvalidRef);
  EXPECT_EQ(mesh->GetBorder(bottom)->m_Next, MakeRef(self, inner));
  EXPECT_EQ(mesh->GetBorder(bottom)->m_Previous, InvalidRef);
  EXPECT_TRUE(mesh->GetBorder(inner)->m_Open);
  EXPECT_TRUE(mesh->GetBorder(bottom)->m_Open);
}

// Two triangles of two meshes sharing the edge (4, 0)-(0, 4): the outline
// is one contour of four borders, two in each mesh.
struct TwoMeshes {
  FakeMeshServices services;
  MeshPtr a, b;
  TwoMeshes() {
    testsupport::NavRecordMesh ma;
    ma.meshId = 0x61;
    ma.vertices = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
    ma.triangles = {{0, 1, 2}};
    testsupport::NavRecordMesh mb;
    mb.meshId = 0x62;
    mb.vertices = {{4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
    mb.triangles = {{0, 1, 2}};
    a = LoadBorderMesh(services, ma);
    b = LoadBorderMesh(services, mb);
    if (!a || !b) return;
    a->LinkEdge(0, 1, b->GetMeshIndex(), 0);  // a: (4,0)-(0,4); b: (0,4)-(4,0) is edge 2
    b->LinkEdge(0, 2, a->GetMeshIndex(), 0);
  }
};

TEST(BorderLinksTest, ChainsCrossIntoNeighbourMeshesAndCreateTheirBorders) {
  TwoMeshes w;
  ASSERT_TRUE(w.a && w.b);
  NavMeshBorderUpdater updater;
  NavArray<uint16_t> tris;
  tris.Append(0);
  AddBorderRecords(updater, *w.a, tris);
  // The stitched edge needs none; the walk went on into b and made its two.
  EXPECT_EQ(UsedBorders(*w.a), 2u);
  EXPECT_EQ(UsedBorders(*w.b), 2u);
  EXPECT_EQ(BorderOn(*w.a, 0, 1), 0xFFFF);
  EXPECT_EQ(BorderOn(*w.b, 0, 2), 0xFFFF);

  // Following next links goes once around the square through both meshes.
  std::vector<NavMesh*> meshes = {w.a.get(), w.b.get()};
  auto meshOf = [&](BorderRef ref) -> NavMesh* {
    for (NavMesh* m : meshes) {
      if (m->GetMeshIndex() == RefMeshIndex(ref)) return m;
    }
    return nullptr;
  };
  BorderRef at = MakeRef(w.a->GetMeshIndex(), BorderOn(*w.a, 0, 0));
  std::vector<BorderRef> seen;
  for (int step = 0; step < 8 && (seen.empty() || at != seen.front()); ++step) {
    seen.push_back(at);
    NavMesh* m = meshOf(at);
    ASSERT_NE(m, nullptr);
    const NavMeshBorder& border = *m->GetBorder(RefElementIndex(at));
    const BorderRef next = border.m_Next;
    ASSERT_NE(next, InvalidRef);
    // The link back matches.
    EXPECT_EQ(meshOf(next)->GetBorder(RefElementIndex(next))->m_Previous, at);
    at = next;
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(at, seen.front());
  // Borders whose chain leaves their mesh stay open; none stays closed here.
  for (NavMesh* m : meshes) {
    for (const NavMeshBorder& border : m->m_Borders) EXPECT_TRUE(border.m_Free || border.m_Open);
  }

  // Dropping the links into b keeps a's own link between its two borders.
  DropLinksToMesh(*w.a, w.b->GetMeshIndex());
  const NavMeshBorder& first = *w.a->GetBorder(BorderOn(*w.a, 0, 0));
  const NavMeshBorder& second = *w.a->GetBorder(BorderOn(*w.a, 0, 2));
  EXPECT_EQ(first.m_Next, InvalidRef);
  EXPECT_EQ(first.m_Previous, MakeRef(w.a->GetMeshIndex(), BorderOn(*w.a, 0, 2)));
  EXPECT_EQ(second.m_Next, MakeRef(w.a->GetMeshIndex(), BorderOn(*w.a, 0, 0)));
  EXPECT_EQ(second.m_Previous, InvalidRef);
  // b's links into a are untouched until b drops them itself.
  uint32_t intoA = 0;
  for (const NavMeshBorder& border : w.b->m_Borders) {
    for (BorderRef link : {border.m_Previous, border.m_Next}) {
      intoA += link != InvalidRef && RefMeshIndex(link) == w.a->GetMeshIndex() ? 1 : 0;
    }
  }
  EXPECT_EQ(intoA, 2u);
  DropForeignLinks(*w.b);
  for (const NavMeshBorder& border : w.b->m_Borders) {
    for (BorderRef link : {border.m_Previous, border.m_Next}) {
      EXPECT_TRUE(link == InvalidRef || RefMeshIndex(link) == w.b->GetMeshIndex());
    }
  }
  // Relinking both meshes restores the contour.
  NavArray<NavMesh*> both;
  both.Append(w.a.get());
  both.Append(w.b.get());
  RelinkMeshes(updater, both);
  for (NavMesh* m : meshes) {
    for (const NavMeshBorder& border : m->m_Borders) {
      EXPECT_NE(border.m_Previous, InvalidRef);
      EXPECT_NE(border.m_Next, InvalidRef);
    }
  }
  ResetLinks(*w.a);
  for (const NavMeshBorder& border : w.a->m_Borders) {
    EXPECT_EQ(border.m_Previous, InvalidRef);
    EXPECT_TRUE(border.m_Open);
  }
}

// Compaction renumbers a's borders: the chain through b is linked again
// under the new numbers, from both sides.
TEST(BorderLinksTest, CompactionRelinksChainsThatCrossIntoOtherMeshes) {
  TwoMeshes w;
  ASSERT_TRUE(w.a && w.b);
  // A border slot ahead of the chain's, freed before compaction.
  NavMeshBorder dummy;
  dummy.m_VertexA = 0;
  dummy.m_VertexB = 1;
  dummy.m_Owner = MakeRef(w.a->GetMeshIndex(), 0);
  const uint16_t freed = w.a->AddBorder(dummy, true);
  ASSERT_EQ(freed, 0);
  NavMeshBorderUpdater updater;
  NavArray<uint16_t> tris;
  tris.Append(0);
  AddBorderRecords(updater, *w.a, tris);
  ASSERT_EQ(w.a->FindTriangleBorder(0, 0, false), 1);
  w.a->m_ReleasedBorders.Append(freed);
  w.a->ReleaseBorders();
  ASSERT_TRUE(w.a->CompactBorders());
  ASSERT_EQ(w.a->GetBorderCount(), 2);
  std::vector<NavMesh*> meshes = {w.a.get(), w.b.get()};
  auto border = [&](BorderRef ref) -> NavMeshBorder* {
    for (NavMesh* m : meshes) {
      if (m->GetMeshIndex() == RefMeshIndex(ref)) return m->GetBorder(RefElementIndex(ref));
    }
    return nullptr;
  };
  BorderRef at = MakeRef(w.a->GetMeshIndex(), 0);
  for (int step = 0; step < 4; ++step) {
    NavMeshBorder* b = border(at);
    ASSERT_NE(b, nullptr) << step;
    ASSERT_FALSE(b->m_Free) << step;
    NavMeshBorder* next = border(b->m_Next);
    ASSERT_NE(next, nullptr) << step;
    EXPECT_EQ(next->m_Previous, at) << step;
    at = b->m_Next;
  }
  EXPECT_EQ(at, MakeRef(w.a->GetMeshIndex(), 0));
}

TEST(BorderLinksTest, PatchedSideGetsItsOwnChainAroundThePatch) {
  FakeMeshServices services;
  MeshPtr mesh = LoadBorderMesh(services, GridMesh(3, 3, 1.0f, 0x63));
  ASSERT_TRUE(mesh);
  // The middle cell's two triangles (8 and 9) are patched.
  NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
  NavMeshDynamicHandler::ActorList actors;
  actors.Append(5);
  for (uint16_t t : {uint16_t{8}, uint16_t{9}}) {
    handler.InsertActors(t, actors);
    mesh->m_Triangles[t].m_Flags |= NavTriangle::FlagPatched;
    mesh->m_ChangedTriangles.Append(t);
  }
  struct Told : BorderListener {
    void OnBordersUpdated(uint8_t, NavMesh& m, const AxisBox&, const NavArray<uint16_t>&,
                          const NavArray<uint16_t>& changed, const NavArray<uint16_t>&,
                          const NavArray<uint16_t>& borders) override {
      mesh = &m;
      changedCount = changed.GetCount();
      borderCount = borders.GetCount();
    }
    NavMesh* mesh = nullptr;
    uint32_t changedCount = 0, borderCount = 0;
  } told;
  mesh->UpdateBorders(nullptr, &told);
  EXPECT_EQ(told.mesh, mesh.get());
  EXPECT_EQ(told.changedCount, 2u);
  EXPECT_EQ(told.borderCount, 4u);
  EXPECT_EQ(mesh->m_ChangedTriangles.GetCount(), 0u);
  // Four patched-side borders around the middle cell, chained in a loop that
  // never leaves the patched triangles.
  std::vector<uint16_t> side;
  for (uint16_t i = 0; i < mesh->GetBorderCount(); ++i) {
    if (mesh->GetBorder(i)->m_Side) side.push_back(i);
  }
  ASSERT_EQ(side.size(), 4u);
  uint16_t at = side[0];
  for (int step = 0; step < 4; ++step) {
    const NavMeshBorder& b = *mesh->GetBorder(at);
    EXPECT_TRUE(b.m_Side);
    EXPECT_FALSE(b.m_Open);
    const uint16_t tri = RefElementIndex(b.m_Owner);
    EXPECT_TRUE(tri == 8 || tri == 9);
    ASSERT_NE(b.m_Next, InvalidRef);
    const NavMeshBorder& next = *mesh->GetBorder(RefElementIndex(b.m_Next));
    EXPECT_EQ(next.m_VertexA, b.m_VertexB);
    at = RefElementIndex(b.m_Next);
  }
  EXPECT_EQ(at, side[0]);
}

// Grid (0,0)-(1,1): triangle 0 = (0, 1, 3), triangle 1 = (0, 3, 2).
TEST(BorderLinksTest, SplittingAnEdgeHandsTheFarPartAndItsNeighbourToANewTriangle) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = GridMesh(1, 1, 1.0f, 0x64);
  m.AddOpenEdgeBorders();
  MeshPtr mesh = LoadBorderMesh(services, m);
  ASSERT_TRUE(mesh);
  const MeshIndex self = mesh->GetMeshIndex();
  const uint16_t right = BorderOn(*mesh, 0, 1);
  ASSERT_NE(right, 0xFFFF);
  // Edge 1 of triangle 0 runs (1, 0)-(1, 1); its neighbour across (1,1)-(0,0)
  // is triangle 1.
  const uint16_t added = mesh->SplitTriangleEdge(0, 1, MakeVector(1.0f, 0.5f, 0.0f), 7);
  ASSERT_EQ(added, 2);
  const NavTriangle& t = *mesh->GetTriangle(0);
  const NavTriangle& n = *mesh->GetTriangle(added);
  const int32_t p = t.m_Vertices[2];
  EXPECT_EQ(mesh->GetVertex(static_cast<uint32_t>(p)).m_Position.y, 0.5f);
  EXPECT_EQ((std::vector<int32_t>{t.m_Vertices[0], t.m_Vertices[1]}), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ((std::vector<int32_t>{n.m_Vertices[0], n.m_Vertices[1], n.m_Vertices[2]}),
            (std::vector<int32_t>{0, p, 3}));
  EXPECT_EQ(t.m_Neighbours[2], MakeRef(self, added));
  EXPECT_EQ(n.m_Neighbours[0], MakeRef(self, 0));
  EXPECT_EQ(n.m_Neighbours[2], MakeRef(self, 1));
  EXPECT_EQ(mesh->GetTriangle(1)->m_Neighbours[0], MakeRef(self, added));
  EXPECT_EQ(n.m_AreaType, t.m_AreaType);
  EXPECT_EQ(mesh->GetVertex(3).m_RefCount, 2);  // triangle 1 and the new one
  EXPECT_EQ(mesh->GetVertex(static_cast<uint32_t>(p)).m_RefCount, 2);
  // The split vertex belongs to the actor, the actor to the mesh's patches,
  // and the border of the split edge is released.
  NavArray<NavMeshDynamicHandler::ActorVertex>& pairs = mesh->GetDynamicHandler()->GetActorVertexPairs();
  ASSERT_EQ(pairs.GetCount(), 1u);
  EXPECT_EQ(pairs[0].actor, 7);
  EXPECT_EQ(pairs[0].vertex, static_cast<uint32_t>(p));
  EXPECT_TRUE(mesh->m_PatchActors.Contains(7));
  EXPECT_TRUE(mesh->m_ReleasedBorders.Contains(right));
  EXPECT_EQ(BorderOn(*mesh, 0, 1), 0xFFFF);
  // A free or missing triangle is not split.
  EXPECT_EQ(mesh->SplitTriangleEdge(40, 0, MakeVector(0, 0, 0), 7), 0xFFFF);
  EXPECT_EQ(mesh->SplitTriangleEdge(0, 3, MakeVector(0, 0, 0), 7), 0xFFFF);
}

// A contour square across the left side (x = 10) of cell (1, 1) of 10-unit
// cells gains points on the side; stitch segments at x = 10.5 add points
// too, one at x = 10.995 does not (within 0.01 of a contour point).
TEST(BorderLinksTest, ContoursGainPointsOnTileSidesAndStitchBorders) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = BorderLinksCellTriangle(0x65, 5);
  m.stitchLists = {{6, {{{10.5f, 12, 0}, {10.5f, 18, 0}}, {{10.995f, 12, 0}, {10.995f, 18, 0}}}}};
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  services.Register(*mesh);
  NavArray<NavVector> points;
  for (auto [x, y] : std::vector<std::pair<float, float>>{{9, 14}, {11, 14}, {11, 16}, {9, 16}}) {
    points.Append(MakeVector(x, y, 0.0f));
  }
  mesh->GetDynamicHandler()->AddBorderCrossings(points);
  const std::vector<std::pair<float, float>> expected = {{9, 14},  {10, 14}, {10.5f, 14}, {11, 14},
                                                         {11, 16}, {10.5f, 16}, {10, 16}, {9, 16}};
  ASSERT_EQ(points.GetCount(), expected.size());
  for (uint32_t i = 0; i < points.GetCount(); ++i) {
    EXPECT_NEAR(points[i].x, expected[i].first, 1e-4f) << i;
    EXPECT_NEAR(points[i].y, expected[i].second, 1e-4f) << i;
  }
  // A mesh in no tile cell and without stitch borders adds nothing.
  MeshPtr plain = LoadRecord(GridMesh(1, 1, 1.0f, 0x66));
  ASSERT_TRUE(plain);
  plain->GetDynamicHandler()->AddBorderCrossings(points);
  EXPECT_EQ(points.GetCount(), expected.size());
}

}  // namespace
}  // namespace Sextan::testing
