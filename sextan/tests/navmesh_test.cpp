/*
 * Follows a mesh from its defaults through loading, placement, geometry queries, copying and
 * saving. Most cases describe a small grid with GridMesh, adjust that record and turn it into a
 * live mesh with LoadRecord; others start from NewMesh and set fields directly. A FakeMeshServices
 * declared at the top of a case stands in for the manager that knows mesh slots, actors, tile
 * sets, navlinks and multistates, and it comes before the mesh so that it is there during the load
 * and outlives it. One case runs with no services and relies on the earlier fakes having gone.
 */
#include <gtest/gtest.h>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navmesh/trianglepartitioner.h"

namespace Sextan::testing {
namespace {

bool SameMatrix(const NavMatrix& a, const NavMatrix& b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (Abs(a.row[r][c] - b.row[r][c]) > 1e-5f) return false;
    }
  }
  return true;
}

NavMatrix Translation(float x, float y, float z) {
  NavMatrix m = g_IdentityMatrix;
  m.row[3] = MakeVector(x, y, z, 1);
  return m;
}

// Unset fields do not share one marker: the slot and stage use 0xFFFF, the tile set and user value
// use all ones and the owner uses -1, while 0 stands for no multistate.
TEST(NavMeshTest, ANewMeshHasTheDefaults) {
  MeshPtr mesh = NewMesh();
  EXPECT_TRUE(mesh->IsActive());
  EXPECT_EQ(mesh->GetMeshIndex(), 0xFFFF);
  EXPECT_EQ(mesh->GetMeshId(), InvalidMeshId);
  EXPECT_EQ(mesh->m_TileSetId, 0xFFFFFFFFu);
  EXPECT_FALSE(mesh->IsInTileCell());
  EXPECT_EQ(mesh->m_MultiStateId, 0);
  EXPECT_EQ(mesh->m_MultiStateStage, 0xFFFF);
  EXPECT_EQ(mesh->GetOwnerActorId(), -1);
  EXPECT_EQ(mesh->GetUserValue(), 0xFFFFFFFFu);
  EXPECT_EQ(mesh->GetSurfaceType(), 0);
  EXPECT_EQ(mesh->m_Version, 137u);
  EXPECT_TRUE(mesh->GetPatchCleanup());
  EXPECT_FALSE(mesh->IsTransformed());
  NavMatrix world;
  mesh->GetWorldMatrix(world);
  EXPECT_TRUE(SameMatrix(world, g_IdentityMatrix));
  EXPECT_FALSE(mesh->GetPartitioner());
  EXPECT_FALSE(mesh->HasPatches());
  EXPECT_EQ(mesh->GetTriangle(0), nullptr);
}

TEST(NavMeshTest, PlacementByOwnerAndSurfaceType) {
  FakeMeshServices services;
  services.actorMatrices[5] = Translation(100, 0, 0);
  // One placement to try. Surface types 2 and 4 apply the local matrix, types 1 and 6 ignore it,
  // and a known owner adds its own matrix on top: surface 2 with owner 5 lands at 10 + 100 = 110,
  // surface 6 with owner 5 at 100.
  struct Case {
    int32_t surface;
    int32_t owner;
    bool transformed;
    float worldX;  // where the mesh origin lands
  };
  // Local matrix: translation by 10 in x.
  const Case cases[] = {{0, -1, false, 0},  {1, -1, false, 0}, {2, -1, true, 10}, {4, -1, true, 10},
                        {6, -1, false, 0},  {6, 5, true, 100}, {2, 5, true, 110}, {1, 5, true, 100},
                        {2, 9, true, 10}};  // an actor the manager does not know places like none
  for (const Case& c : cases) {
    // The loop repeats the same checks for each row, so a failure needs the surface and owner to
    // tell which row it was.
    SCOPED_TRACE(::testing::Message() << "surface " << c.surface << " owner " << c.owner);
    MeshPtr mesh = NewMesh();
    mesh->m_SurfaceType = c.surface;
    mesh->m_OwnerActorId = c.owner;
    mesh->m_LocalMatrix = Translation(10, 0, 0);
    EXPECT_EQ(mesh->IsTransformed(), c.transformed);
    NavMatrix world;
    mesh->GetWorldMatrix(world);
    EXPECT_FLOAT_EQ(TransformPoint(world, MakeVector(0, 0, 0)).x, c.worldX);
  }
}

TEST(NavMeshTest, AccessorsRefuseIndicesPastTheEnd) {
  FakeMeshServices services;
  // Two cells in a row give 6 vertices, 0 to 2 along y = 0 and 3 to 5 along y = 1, and 4
  // triangles. Triangle 0 is (0, 1, 4) and triangle 1 is (0, 4, 3).
  testsupport::NavRecordMesh m = GridMesh(2, 1);
  m.AddOpenEdgeBorders();
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetTriangle(4), nullptr);
  EXPECT_NE(mesh->GetTriangle(3), nullptr);
  const uint16_t borders = mesh->GetBorderCount();
  EXPECT_EQ(mesh->GetBorder(borders), nullptr);
  EXPECT_FALSE(mesh->SetBorderVisitorWords(borders, 1, 2));
  EXPECT_TRUE(mesh->SetBorderVisitorWords(borders - 1, 1, 2));
  EXPECT_EQ(mesh->GetBorder(borders - 1)->m_VisitorWords[1], 2);
  // Starts at 0, a real vertex number, so the -1 pair below proves that the call writes its
  // refusal into the array.
  int32_t edge[2] = {0, 0};
  mesh->GetEdgeVertices(4, 0, edge);
  EXPECT_EQ(edge[0], -1);
  EXPECT_EQ(edge[1], -1);
  mesh->GetEdgeVertices(0, 2, edge);
  EXPECT_EQ(edge[0], 4);  // (a, b, c) = (0, 1, 4): edge 2 runs c -> a
  EXPECT_EQ(edge[1], 0);
  MeshIndex neighbourMesh = 0;
  uint16_t neighbour = 0;
  EXPECT_FALSE(mesh->GetNeighbour(4, 0, neighbourMesh, neighbour));
  // Edge 2 of triangle 0 runs from 4 to 0, the same side as edge 0 of triangle 1, so the neighbour
  // is 1 in this very mesh.
  EXPECT_TRUE(mesh->GetNeighbour(0, 2, neighbourMesh, neighbour));
  EXPECT_EQ(neighbour, 1);
  EXPECT_EQ(neighbourMesh, mesh->GetMeshIndex());

  // A tile index of columns x rows is no cell.
  mesh->m_TileSetId = 1;
  services.FindOrCreateTileSet(1, TileGrid{2, 2, MakeVector(0, 0, 0), 4.0f});
  mesh->m_TileIndex = 4;
  int32_t column = 0, row = 0;
  // The result only says whether the tile set is known. An index past the grid still returns true,
  // with -1 for column and row, so a caller has to check the cell as well.
  EXPECT_TRUE(mesh->GetTileCell(column, row));
  EXPECT_EQ(column, -1);
  EXPECT_EQ(row, -1);
  // The last cell of the 2 by 2 grid: 3 = 1 * 2 + 1.
  mesh->m_TileIndex = 3;
  EXPECT_TRUE(mesh->GetTileCell(column, row));
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 1);
  mesh->m_TileSetId = 2;  // unknown to the manager
  EXPECT_FALSE(mesh->GetTileCell(column, row));
}

TEST(NavMeshTest, TriangleGeometryAndEdgeTests) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = GridMesh(2, 1);
  m.externalLinks[{1, 2}] = {0x99, 7};
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  services.Register(*mesh);
  NavVector normal;
  // The corners (0, 0), (1, 0), (1, 1) run counterclockwise seen from above, which makes the
  // normal point up.
  mesh->GetTriangleNormal(normal, 0);
  EXPECT_NEAR(normal.z, 1.0f, 1e-5f);
  NavVector corners[3];
  mesh->GetTriangleVertices(1, corners, true);
  EXPECT_EQ(corners[1].x, 1.0f);
  EXPECT_EQ(corners[1].y, 1.0f);

  // Triangle 1 = (0, 4, 3): edge 0 to triangle 0, edge 1 open, edge 2 to mesh 0x99.
  EXPECT_TRUE(mesh->IsVertexOnOpenEdge(4, 1));   // edges 0 and 1 meet at vertex 4
  EXPECT_FALSE(mesh->IsVertexOnOpenEdge(0, 1));  // edges 2 and 0: both linked
  // One matching edge is enough: vertex 0 lies on edge 0, which stays inside the mesh, and on edge
  // 2, which leaves it.
  EXPECT_TRUE(mesh->IsVertexOnExternalEdge(0, 1));
  EXPECT_FALSE(mesh->IsVertexOnExternalEdge(4, 1));
  EXPECT_TRUE(mesh->IsVertexOnForeignEdge(3, 1));
  EXPECT_FALSE(mesh->IsVertexOnForeignEdge(4, 1));
  EXPECT_FALSE(mesh->IsVertexOnOpenEdge(2, 1));  // not a vertex of the triangle

  float t = 0, u = 0;
  // The path drops from y = 0.3 to y = -1 and meets edge 0 at y = 0, so u, the fraction of the
  // path covered, is 0.3 / 1.3. The second path ends inside the triangle and crosses nothing,
  // hence -1.
  EXPECT_EQ(mesh->CrossedEdge(0, MakeVector(0.7f, 0.3f, 0), MakeVector(0.7f, -1, 0), t, u), 0);
  EXPECT_NEAR(u, 0.3f / 1.3f, 1e-5f);
  EXPECT_EQ(mesh->CrossedEdge(0, MakeVector(0.7f, 0.3f, 0), MakeVector(0.8f, 0.4f, 0), t, u), -1);

  // A radius of 0.4 is 1.6 steps of 0.25. The result is 3 steps, one more than plain rounding up,
  // which would give 0.5.
  mesh->m_AgentRadius = 0.4f;
  mesh->m_RadiusStep = 0.25f;
  EXPECT_FLOAT_EQ(mesh->GetRoundedRadius(), 0.75f);
}

TEST(NavMeshTest, LocalBoundsCoverTheLiveVerticesWithMargins) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = GridMesh(2, 1, 1.0f, 0x10, 3.0f);
  m.vertices.push_back({50, 50, 50});
  // The count of -1 marks vertex 6 as free. It must stay out of the bounds, or its position at 50
  // would stretch them far past the grid.
  m.refCounts = {1, 1, 1, 1, 1, 1, -1};
  m.freeVertices = {6};
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  mesh->m_AgentRadius = 0.5f;
  mesh->m_HeightMargin = 2.0f;
  // The live vertices span x 0 to 2, y 0 to 1 and z 3. The radius widens the sides and the height
  // margin widens z, so the halves are 1 + 0.5, 0.5 + 0.5 and 0 + 2.
  const OrientedBox bounds = mesh->ComputeLocalBounds();
  EXPECT_FLOAT_EQ(bounds.centre.x, 1.0f);
  EXPECT_FLOAT_EQ(bounds.centre.y, 0.5f);
  EXPECT_FLOAT_EQ(bounds.centre.z, 3.0f);
  EXPECT_FLOAT_EQ(bounds.half.x, 1.5f);
  EXPECT_FLOAT_EQ(bounds.half.y, 1.0f);
  EXPECT_FLOAT_EQ(bounds.half.z, 2.0f);
  mesh->SetLocalBounds(bounds);
  EXPECT_FLOAT_EQ(mesh->GetLocalBox().maximum.x, 2.5f);

  // A placed mesh's world box follows its matrix; the change box grows by
  // the vertices of listed triangles that exist.
  AxisBox world;
  mesh->GetWorldBox(world);
  EXPECT_FLOAT_EQ(world.maximum.x, 2.5f);
  // Surface type 2 brings the local matrix into play, so the same box moves by 10 and its far side
  // goes from 2.5 to 12.5.
  mesh->m_SurfaceType = 2;
  mesh->m_LocalMatrix.row[3] = MakeVector(10, 0, 0, 1);
  mesh->GetWorldBox(world);
  EXPECT_NEAR(world.maximum.x, 12.5f, 1e-5f);  // the carried axes are normalised by estimate
  NavArray<uint16_t> changed;
  // Triangle 3 lies in the second cell, x 1 to 2. The grid has no triangle 200, so that entry must
  // be skipped.
  changed.Append(3);
  changed.Append(200);
  mesh->GrowChangeBox(changed);
  EXPECT_TRUE(mesh->m_ChangeBox.valid);
  EXPECT_EQ(mesh->m_ChangeBox.minimum.x, 1.0f);
  EXPECT_EQ(mesh->m_ChangeBox.maximum.x, 2.0f);

  // Without vertices the bounds are zero, not an inverted box left over from an empty search.
  MeshPtr empty = NewMesh();
  const OrientedBox none = empty->ComputeLocalBounds();
  EXPECT_EQ(none.half.x, 0.0f);
  EXPECT_EQ(none.centre.x, 0.0f);
}

TEST(NavMeshTest, ACopyKeepsIndicesButNotActorListsOrLinks) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m = GridMesh(2, 2, 1.0f, 0x55);
  m.vertices.push_back({9, 9, 9});
  // The 3 by 3 grid vertices are in use and the tenth is free, which gives the copy a hole to
  // carry over.
  m.refCounts.assign(9, 1);
  m.refCounts.push_back(-1);
  m.freeVertices = {9};
  m.freeTriangleSlots = {7};
  m.triangleActors = {{2, {4}}};
  m.stitchLists = {{3, {{{0, 0, 0}, {1, 0, 0}}}}};
  testsupport::NavRecordLink link;
  link.sourceMeshId = link.destinationMeshId = 0x55;
  m.links = {link};
  m.userValue = 12;
  m.AddOpenEdgeBorders();
  MeshPtr source = LoadRecord(m);
  ASSERT_TRUE(source);
  services.Register(*source);
  source->m_UserFloat = 2.5f;
  ASSERT_EQ(source->GetNavLinkCount(), 1u);

  MeshPtr copy = NewMesh();
  ASSERT_TRUE(copy->CopyFrom(*source));
  // The copy keeps the mesh id but holds no slot, so the source remains the registered mesh for
  // 0x55.
  EXPECT_EQ(copy->GetMeshIndex(), 0xFFFF);
  EXPECT_EQ(copy->GetMeshId(), 0x55u);
  EXPECT_EQ(copy->GetVertexCount(), 10u);
  // Vertex 9 keeps its place and its free mark, so the indices in the triangles stay valid, yet
  // the copy's free list does not name it.
  EXPECT_TRUE(copy->GetVertex(9).IsFree());
  EXPECT_EQ(copy->GetVertexPool().GetFreeSlots().GetCount(), 0u);
  EXPECT_EQ(copy->GetVertex(4).m_Position.x, 1.0f);
  EXPECT_EQ(copy->GetTriangleCount(), 8);
  EXPECT_EQ(copy->GetTriangle(5)->m_Vertices[1], source->GetTriangle(5)->m_Vertices[1]);
  EXPECT_FALSE(copy->HasPatches());
  EXPECT_TRUE(source->HasPatches());
  EXPECT_EQ(copy->GetDynamicHandler()->GetFreeTriangleSlots()[0], 7);
  EXPECT_EQ(copy->GetNavLinkCount(), 0u);
  EXPECT_EQ(copy->GetBorderCount(), source->GetBorderCount());
  EXPECT_EQ(copy->m_StitchBorders.GetCount(), 1u);
  // Both meshes have an entry for triangle 3, but the stored values differ: the copy has a stitch
  // list of its own.
  EXPECT_NE(*copy->m_StitchBorders.Find(3), *source->m_StitchBorders.Find(3));
  EXPECT_EQ(copy->GetUserValue(), 12u);
  EXPECT_EQ(copy->GetUserFloat(), 2.5f);
  ASSERT_TRUE(copy->GetPartitioner());
  NavArray<uint16_t> found;
  EXPECT_TRUE(copy->GetPartitioner()->Query(0.5f, 0.5f, 0.1f, 0.1f, found));
  ASSERT_TRUE(copy->GetBorderPartitioner());
  // A copy written out is the source's record without its navlinks.
  m.links.clear();
  // The record has to be brought in line with the copy before comparing: actor lists are not
  // copied, and the user float was set on the source only after loading.
  m.triangleActors.clear();
  m.freeVertices.clear();  // the copy's pool starts with an empty free list
  m.userFloat = 2.5f;
  const auto saved = SaveMesh(*copy);
  const auto expected = testsupport::NavMeshRecordWriter(false).Write(m, 137);
  // Equal sizes are required first, so the byte loop cannot read past the end of expected.
  ASSERT_EQ(saved.size(), expected.size());
  for (size_t i = 0; i < saved.size(); ++i) ASSERT_EQ(saved[i], expected[i]) << i;
}

// With no services installed every question gets "none": the record still
// loads and saves, links into other meshes name no slot, the tile set, the
// owner and the multistate are unknown.
TEST(NavMeshTest, WithoutServicesAMeshStandsOnItsOwn) {
  ASSERT_EQ(GetMeshServices(), nullptr);
  testsupport::NavRecordMesh m = GridMesh(2, 1, 1.0f, 0x10);
  m.externalLinks[{1, 2}] = {0x99, 7};
  // The tile set, multistate and owner set here are references that only a manager could resolve.
  m.tileSetId = 3;
  m.columns = m.rows = 2;
  m.cellSize = 4.0f;
  m.column = m.row = 1;
  m.multiStateId = 2;
  m.multiStateStage = 1;
  m.pairs = {{2, 3}};
  m.ownerActorId = 5;
  m.surfaceType = 2;
  // Element 12 of the 16 is the first of row 3, the x translation, which surface type 2 applies.
  m.matrix[12] = 7.0f;
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetMeshIndex(), InvalidMeshIndex);
  EXPECT_EQ(RefMeshIndex(mesh->GetTriangle(1)->m_Neighbours[2]), InvalidMeshIndex);
  EXPECT_EQ(mesh->GetNavLinkCount(), 0u);
  EXPECT_EQ(mesh->GetNavLink(0), nullptr);
  EXPECT_EQ(mesh->FindNavLink(MakeNavLinkId(0, 0, 1)), nullptr);
  NavArray<MeshId> ids;
  EXPECT_EQ(mesh->CollectLinkedMeshIds(ids), 0u);
  EXPECT_FALSE(mesh->CollectStitchCandidates(ids));
  int32_t column = 0, row = 0;
  EXPECT_FALSE(mesh->GetTileCell(column, row));
  EXPECT_EQ(mesh->GetOwnerActor(), nullptr);
  NavMatrix world;
  mesh->GetWorldMatrix(world);  // an unknown owner places by the local matrix alone
  EXPECT_TRUE(SameMatrix(world, Translation(7, 0, 0)));
  // The new owner is stored even though nobody can be told of the change.
  mesh->SetOwnerActor(6);
  EXPECT_EQ(mesh->GetOwnerActorId(), 6);
  EXPECT_FALSE(mesh->IsCurrentStage());
  mesh->LeaveMultiState();
  EXPECT_FALSE(mesh->IsInMultiState());
  EXPECT_FALSE(SaveMesh(*mesh).empty());
}

TEST(NavMeshTest, LinkedMeshIdsOwnerAndMultiState) {
  FakeMeshServices services;
  MeshPtr mesh = LoadRecord(GridMesh(1, 1, 1.0f, 0x10));
  ASSERT_TRUE(mesh);
  services.Register(*mesh);
  const MeshIndex self = mesh->GetMeshIndex();
  const MeshIndex a = services.AcquireMeshIndex(0xA0), b = services.AcquireMeshIndex(0xB0);
  // Four links: one pair occurs twice, one link arrives from b, and the last joins the mesh to
  // itself.
  for (auto [src, dst] : {std::pair{self, a}, std::pair{b, self}, std::pair{self, a}, std::pair{self, self}}) {
    NavLink link;
    link.m_Id = MakeNavLinkId(src, dst, 1);
    services.AddNavLink(self, link);
  }
  NavArray<MeshId> ids;
  ids.Append(0xB0);
  // The list ends as 0xB0, 0xA0, 0x10. No id is entered twice, though 0xB0 was there beforehand
  // and two links name 0xA0, and the result is the length of the list, not the 2 ids added.
  EXPECT_EQ(mesh->CollectLinkedMeshIds(ids), 3u);
  EXPECT_EQ(ids[1], 0xA0u);
  EXPECT_EQ(ids[2], 0x10u);
  EXPECT_EQ(mesh->GetNavLink(4), nullptr);
  EXPECT_EQ(mesh->FindNavLink(MakeNavLinkId(b, self, 1)), mesh->GetNavLink(1));

  services.actorMatrices[3] = Translation(5, 0, 0);
  // Set directly, so that the call to SetOwnerActor is the only change reported.
  mesh->m_OwnerActorId = 3;
  mesh->SetOwnerActor(4);
  ASSERT_EQ(services.replaced.size(), 1u);
  // The matrix handed over is the placement under the old owner, actor 3 at x = 5. Actor 4 has no
  // matrix here, so one taken after the switch could not show 5.
  EXPECT_EQ(services.replaced[0].second.row[3].x, 5.0f);
  EXPECT_EQ(mesh->GetOwnerActorId(), 4);

  mesh->m_MultiStateId = 2;
  mesh->m_MultiStateStage = 1;
  EXPECT_FALSE(mesh->IsCurrentStage());
  services.currentStages[2] = 1;
  EXPECT_TRUE(mesh->IsCurrentStage());
  // The manager still has stage 1 current for multistate 2, so it is the mesh's own membership
  // that ends here. The manager is told the id that was left, 2, not the cleared one.
  mesh->LeaveMultiState();
  EXPECT_FALSE(mesh->IsInMultiState());
  EXPECT_FALSE(mesh->IsCurrentStage());
  ASSERT_EQ(services.removedMembers.size(), 1u);
  EXPECT_EQ(services.removedMembers[0].second, 2);
}

}  // namespace
}  // namespace Sextan::testing
