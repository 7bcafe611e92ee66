#include <gtest/gtest.h>

#include <vector>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"

namespace Sextan::testing {
namespace {

std::vector<uint16_t> BorderTriangles(const NavMesh& mesh) {
  return std::vector<uint16_t>(mesh.m_BorderTriangles.begin(), mesh.m_BorderTriangles.end());
}

TEST(NavMeshEdgeTest, LinkingKeepsTheBorderTriangleList) {
  FakeMeshServices services;
  MeshPtr mesh = LoadRecord(GridMesh(2, 1, 1.0f, 0x10));
  MeshPtr other = LoadRecord(GridMesh(1, 1, 1.0f, 0x20));
  ASSERT_TRUE(mesh && other);
  services.Register(*mesh);
  services.Register(*other);
  const MeshIndex self = mesh->GetMeshIndex(), far = other->GetMeshIndex();

  // Triangle 2 = (1, 2, 5): edge 0 along y = 0, edge 1 along x = 2.
  mesh->LinkEdge(2, 0, far, 0);
  EXPECT_EQ(BorderTriangles(*mesh), std::vector<uint16_t>{2});
  EXPECT_TRUE(mesh->GetTriangle(2)->IsExternal(0));
  mesh->LinkEdge(2, 1, far, 1);
  EXPECT_EQ(BorderTriangles(*mesh), std::vector<uint16_t>{2});
  mesh->LinkEdge(2, 0, InvalidMeshIndex, 0xFFFF);
  EXPECT_EQ(mesh->GetTriangle(2)->m_Neighbours[0], InvalidRef);
  EXPECT_EQ(BorderTriangles(*mesh), std::vector<uint16_t>{2});
  mesh->LinkEdge(2, 1, self, 3);  // into the mesh itself: no longer external
  EXPECT_FALSE(mesh->GetTriangle(2)->IsExternal(1));
  EXPECT_TRUE(BorderTriangles(*mesh).empty());

  // Stitching records the other mesh once; unstitching takes every link back.
  NavArray<uint32_t> edges;
  edges.Append(NavMesh::EdgeKey(2, 1));
  edges.Append(NavMesh::EdgeKey(3, 1));
  NavArray<uint16_t> partners;
  partners.Append(1);
  partners.Append(0);
  mesh->StitchWith(*other, edges, partners);
  mesh->StitchWith(*other, edges, partners);
  ASSERT_EQ(mesh->m_StitchedMeshIds.GetCount(), 1u);
  EXPECT_EQ(mesh->m_StitchedMeshIds[0], 0x20u);
  EXPECT_EQ(mesh->GetTriangle(3)->m_Neighbours[1], MakeRef(far, 0));
  EXPECT_EQ(BorderTriangles(*mesh), (std::vector<uint16_t>{2, 3}));
  mesh->UnstitchFrom(*other);
  EXPECT_EQ(mesh->GetTriangle(3)->m_Neighbours[1], InvalidRef);
  EXPECT_TRUE(BorderTriangles(*mesh).empty());
  EXPECT_EQ(mesh->m_StitchedMeshIds.GetCount(), 0u);

  // A new slot is written into the internal links, external ones stay.
  mesh->LinkEdge(0, 0, far, 1);
  mesh->m_MeshIndex = 40;
  mesh->AssignMeshIndex();
  EXPECT_EQ(mesh->GetTriangle(0)->m_Neighbours[2], MakeRef(40, 1));
  EXPECT_EQ(mesh->GetTriangle(0)->m_Neighbours[0], MakeRef(far, 1));
  EXPECT_EQ(mesh->GetTriangle(0)->m_Neighbours[1], MakeRef(40, 3));
}

// One triangle with an edge along x = d, in cell (1, 1) of a grid of
// 10-unit cells from (-10, -10): the cell's side 0 runs along x = 0.
MeshPtr TileMesh(FakeMeshServices& services, float d, uint64_t id) {
  testsupport::NavRecordMesh m;
  m.meshId = id;
  m.vertices = {{d, 2, 0}, {5, 3, 0}, {d, 5, 0}};
  m.triangles = {{0, 1, 2}};
  m.tileSetId = 1;
  m.columns = 3;
  m.rows = 3;
  m.origin = {-10, -10, 0};
  m.cellSize = 10;
  m.column = 1;
  m.row = 1;
  m.stitchLists = {{6, {{{d, 5, 0}, {d, 2, 0}}}}};
  MeshPtr mesh = LoadRecord(m);
  if (mesh) services.Register(*mesh);
  return mesh;
}

TEST(NavMeshEdgeTest, TileSidesAndStitchSegments) {
  FakeMeshServices services;
  MeshPtr on = TileMesh(services, 0.009f, 0x30);
  MeshPtr off = TileMesh(services, 0.011f, 0x31);
  ASSERT_TRUE(on && off);
  TileCell across;
  EXPECT_TRUE(on->IsEdgeOnTileBorder(0, 2, &across));
  EXPECT_EQ(across.m_Column, 0u);
  EXPECT_EQ(across.m_Row, 1u);
  EXPECT_FALSE(off->IsEdgeOnTileBorder(0, 2, &across));
  EXPECT_FALSE(across.IsValid());
  EXPECT_FALSE(on->IsEdgeOnTileBorder(0, 0));

  NavArray<int32_t> vertices;
  vertices.Append(99);
  EXPECT_TRUE(on->CollectTileBorderVertices(vertices));
  EXPECT_EQ(std::vector<int32_t>(vertices.begin(), vertices.end()), (std::vector<int32_t>{2, 0}));
  EXPECT_FALSE(off->CollectTileBorderVertices(vertices));
  EXPECT_EQ(vertices.GetCount(), 0u);
  EXPECT_TRUE(on->IsVertexOnTileBorder(0, 0));
  EXPECT_FALSE(on->IsVertexOnTileBorder(1, 0));
  EXPECT_FALSE(off->IsVertexOnTileBorder(0, 0));

  // The stitch segment runs in the edge's direction; reversed it does not match.
  EXPECT_TRUE(on->IsEdgeOnStitchBorder(0, 2));
  EXPECT_FALSE(on->IsEdgeOnStitchBorder(0, 0));
  StitchSegment& segment = (**on->m_StitchBorders.Find(6))[0];
  std::swap(segment.m_Start, segment.m_End);
  EXPECT_FALSE(on->IsEdgeOnStitchBorder(0, 2));

  // Candidates: the meshes of the eight cells around, then the multistates'.
  auto ids = std::make_unique<NavArray<MeshId>>();
  ids->Append(0x40);
  services.cells[{1, 1, 1, 5}] = std::move(ids);
  NavArray<MeshId> candidates;
  EXPECT_TRUE(on->CollectStitchCandidates(candidates));
  ASSERT_EQ(candidates.GetCount(), 1u);
  EXPECT_EQ(candidates[0], 0x40u);
  on->m_TileSetId = 7;
  Delete(*on->m_StitchBorders.Find(6));
  on->m_StitchBorders.Erase(6);
  candidates.Resize(0);
  EXPECT_FALSE(on->CollectStitchCandidates(candidates));
}

}  // namespace
}  // namespace Sextan::testing
