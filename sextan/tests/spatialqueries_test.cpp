#include <gtest/gtest.h>

#include <vector>

#include "managerfixtures.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan::testing {
namespace {

using testsupport::NavTileSetDesc;
using testsupport::TileCellMesh;

// A probe that reaches from 1 above its position to 3 below it.
EndpointParams Deep(float x, float y, float z, float radius) {
  EndpointParams p;
  p.m_Position = MakeVector(x, y, z);
  p.m_Length = 3.0f;
  p.m_Radius = radius;
  return p;
}

// P straddles the world's centre plane x = 0 (so the organizer lists it
// first) and lies 2 below the probe: a direct hit at squared distance 4.
// Q lies beside the probe at its height: only its nearest triangle, at a
// squared distance below 1.
TEST_F(ManagerTest, ClosestLocationWeighsDirectHitsAgainstNearestTriangles) {
  ASSERT_EQ(Load(MovedGrid(2, 1, -1, 0, 0x1)), 0x1u);
  ASSERT_EQ(Load(MovedGrid(1, 1, 1.2f, 0, 0x2, 2.0f)), 0x2u);
  const EndpointParams probe = Deep(0.5f, 0.5f, 2.0f, 1.0f);

  ProjectionResult result;
  ASSERT_TRUE(Manager().FindClosestLocation(probe, result, false));
  EXPECT_EQ(RefMeshIndex(result.m_Triangle), Index(0x1));
  EXPECT_EQ(result.m_Direct, 1);
  EXPECT_NEAR(LengthSq4(result.m_WorldPoint - probe.m_Position), 4.0f, 1e-4f);

  // With acceptNearest the nearer triangle wins, and it is no direct hit
  // even though the candidate before it was one.
  ASSERT_TRUE(Manager().FindClosestLocation(probe, result, true));
  EXPECT_EQ(RefMeshIndex(result.m_Triangle), Index(0x2));
  EXPECT_EQ(result.m_Direct, 0);
  EXPECT_LT(LengthSq4(result.m_WorldPoint - probe.m_Position), 1.0f);

  MeshPosition position;
  ASSERT_TRUE(Manager().LocateMeshPosition(probe, position, false));
  EXPECT_EQ(position.m_Triangle, MakeRef(Index(0x1), RefElementIndex(position.m_Triangle)));
  EXPECT_NEAR(position.m_Point.x, 0.5f, 1e-5f);
  EXPECT_NEAR(position.m_Point.z, 0.0f, 1e-5f);
  EXPECT_EQ(position.m_Words[0], -1);
  EXPECT_EQ(position.m_Words[1], -1);
  EXPECT_EQ(position.m_Word, 0);
  EXPECT_EQ(position.m_OwnerActorId, -1);
  EXPECT_EQ(position.m_SurfaceType, 1u);

  // Nothing near: false, and the result is left as it was.
  ProjectionResult untouched;
  untouched.m_Distance = 123.0f;
  EXPECT_FALSE(Manager().FindClosestLocation(Deep(500, 500, 0, 1.0f), untouched, true));
  EXPECT_EQ(untouched.m_Distance, 123.0f);
  EXPECT_EQ(untouched.m_Triangle, InvalidRef);
  EXPECT_FALSE(Manager().LocateMeshPosition(Deep(500, 500, 0, 1.0f), position, true));
}

TEST_F(ManagerTest, AHintMeshThatProjectsDirectlyAnswersAlone) {
  ASSERT_EQ(Load(MovedGrid(4, 1, -1, 0, 0x1)), 0x1u);
  ASSERT_EQ(Load(MovedGrid(2, 1, 2, 0, 0x2, -0.5f)), 0x2u);
  EndpointParams probe = Deep(2.5f, 0.5f, 2.0f, 0.5f);
  ProjectionResult result;
  ASSERT_TRUE(Manager().FindClosestLocation(probe, result, true));
  EXPECT_EQ(RefMeshIndex(result.m_Triangle), Index(0x1));  // the nearer one
  probe.m_HintTriangle = MakeRef(Index(0x2), 0);
  ASSERT_TRUE(Manager().FindClosestLocation(probe, result, true));
  EXPECT_EQ(RefMeshIndex(result.m_Triangle), Index(0x2));
  EXPECT_EQ(result.m_Direct, 1);
  EXPECT_NEAR(result.m_WorldPoint.z, -0.5f, 1e-5f);
}

// Tile cells may list one mesh twice: the hint mesh is still moved to the
// end of the candidates only once, so the walk ends.
TEST_F(ManagerTest, AHintListedTwiceIsHandledOnce) {
  NavTileSetDesc set;
  ASSERT_EQ(Load(TileCellMesh(set, 0, 0, 2, 0x10)), 0x10u);
  ASSERT_EQ(Load(TileCellMesh(set, 1, 0, 2, 0x11)), 0x11u);
  NavMeshTileSet* tileSet = Manager().FindTileSet(set.id);
  ASSERT_TRUE(tileSet->AddMeshToCell(0, 0x10, 0, false));
  // Over the second mesh, hinted at the first, which it does not hit.
  EndpointParams probe = Deep(15, 5, 0.5f, 12.0f);
  probe.m_HintTriangle = MakeRef(Index(0x10), 0);
  ProjectionResult result;
  ASSERT_TRUE(Manager().FindClosestLocation(probe, result, true));
  EXPECT_EQ(RefMeshIndex(result.m_Triangle), Index(0x11));
  EXPECT_EQ(result.m_Direct, 1);
  tileSet->DropCellEntry(0, 1);
}

TEST_F(ManagerTest, AccessorsByReference) {
  testsupport::NavRecordMesh m = GridMesh(2, 1, 1.0f, 0xA);
  m.borderTracking = true;
  m.AddOpenEdgeBorders();
  ASSERT_EQ(Load(m), 0xAu);
  const MeshIndex a = Index(0xA);
  const uint16_t borders = Mesh(0xA).GetBorderCount();
  ASSERT_EQ(borders, 6);
  EXPECT_NE(Manager().GetBorder(MakeRef(a, borders - 1)), nullptr);
  EXPECT_EQ(Manager().GetBorder(MakeRef(a, borders)), nullptr);
  EXPECT_EQ(Manager().GetBorder(MakeRef(7, 0)), nullptr);
  EXPECT_EQ(Manager().GetTriangle(MakeRef(a, 4)), nullptr);
  EXPECT_EQ(Manager().GetTriangle(MakeRef(a, 3)), Mesh(0xA).GetTriangle(3));
  EXPECT_EQ(Manager().GetTriangleNeighbour(MakeRef(a, 0), 2), MakeRef(a, 1));
  EXPECT_EQ(Manager().GetTriangleNeighbour(MakeRef(a, 0), 0), InvalidRef);
  EXPECT_EQ(Manager().GetTriangleNeighbour(MakeRef(9, 0), 0), InvalidRef);

  // Triangle 0 = (0, 1, 4): edge 1 runs from (1, 0) to (1, 1), shared with 3.
  NavVector p, q;
  ASSERT_TRUE(Manager().GetSharedEdgePositions(MakeRef(a, 0), MakeRef(a, 3), p, q));
  EXPECT_TRUE(NearlyEqual(p, MakeVector(1, 0, 0)) && NearlyEqual(q, MakeVector(1, 1, 0)));
  EXPECT_FALSE(Manager().GetSharedEdgePositions(MakeRef(a, 0), MakeRef(a, 2), p, q));
  float t = 0, u = 0;
  ASSERT_TRUE(
      Manager().IntersectEdgeWithSegment(MakeRef(a, 0), 1, MakeVector(0, 0.25f, 0), MakeVector(2, 0.25f, 0), t, u));
  EXPECT_NEAR(t, 0.25f, 1e-6f);
  EXPECT_NEAR(u, 0.5f, 1e-6f);
  EXPECT_FALSE(Manager().IntersectEdgeWithSegment(MakeRef(9, 0), 1, p, q, t, u));

  // Visitor words by reference, one at a time or from a map.
  ASSERT_TRUE(Manager().SetBorderVisitorWords(MakeRef(a, 2), BorderVisitorWords{{7, 8}}));
  EXPECT_EQ(Manager().GetBorder(MakeRef(a, 2))->m_VisitorWords[1], 8);
  EXPECT_FALSE(Manager().SetBorderVisitorWords(MakeRef(9, 2), BorderVisitorWords{{7, 8}}));
  Tollix::SacHashMap<uint32_t, BorderVisitorWords> words;
  words.Insert(MakeRef(a, 0), BorderVisitorWords{{1, 2}});
  words.Insert(MakeRef(a, borders), BorderVisitorWords{{3, 4}});  // past the borders: skipped
  words.Insert(MakeRef(5, 0), BorderVisitorWords{{5, 6}});        // no such mesh
  Manager().ApplyBorderVisitorWords(words);
  EXPECT_EQ(Manager().GetBorder(MakeRef(a, 0))->m_VisitorWords[0], 1);

  // Borders in a sphere come from every candidate mesh, with their slot.
  NavArray<BorderRef> found;
  EXPECT_TRUE(Manager().FindBordersInSphere(Probe(0.0f, 0.5f, 0.0f, 0.2f), found));
  for (BorderRef ref : found) EXPECT_EQ(RefMeshIndex(ref), a);
}

TEST_F(ManagerTest, ListsAreEmptiedOnlyByTheMeshCollections) {
  ASSERT_EQ(Load(GridMesh(2, 2, 1.0f, 0xA)), 0xAu);
  NavArray<NavMesh*> meshes;
  meshes.Append(nullptr);
  EXPECT_TRUE(Manager().CollectNavMeshesInSphere(Probe(1, 1, 0), meshes));
  ASSERT_EQ(meshes.GetCount(), 1u);
  EXPECT_EQ(meshes[0], &Mesh(0xA));
  EXPECT_FALSE(Manager().CollectNavMeshesInSphere(Probe(100, 100, 0), meshes));
  EXPECT_EQ(meshes.GetCount(), 0u);

  QueryVolume volume;
  AxisBox box;
  box.Add(MakeVector(0.2f, 0.2f, -1));
  box.Add(MakeVector(0.4f, 0.3f, 1));
  SetAxisBox(volume, box);
  NavArray<TriangleRef> triangles;
  triangles.Append(0xDEAD);
  EXPECT_TRUE(Manager().FindTrianglesInVolume(volume, triangles));
  EXPECT_EQ(triangles[0], 0xDEADu);
  EXPECT_GT(triangles.GetCount(), 1u);
  EXPECT_TRUE(Manager().CollectNavMeshesInVolume(volume, meshes));
  EXPECT_EQ(meshes.GetCount(), 1u);
}

bool TriangleLiesLeft(const NavMeshManager& manager, const OpenEdge& edge) {
  const NavTriangle* t = manager.GetTriangle(edge.m_Triangle);
  const NavMesh* mesh = manager.GetNavMeshOfTriangle(edge.m_Triangle);
  return t && mesh && Cross(edge.m_End - edge.m_Start, t->m_Centre - edge.m_Start).z > 0.0f;
}

TEST_F(ManagerTest, FloodsCollectTheOutlineAcrossStitchedMeshes) {
  ASSERT_EQ(Load(MovedGrid(1, 1, 40, 40, 0xA)), 0xAu);
  NavArray<OpenEdge> edges;
  ProjectionResult where;
  ASSERT_TRUE(Manager().FloodOpenEdgesAroundPoint(Probe(40.5f, 40.5f, 0.5f, 2.0f), where, edges));
  ASSERT_EQ(edges.GetCount(), 4u);
  for (const OpenEdge& e : edges) EXPECT_TRUE(TriangleLiesLeft(Manager(), e));

  // A 3 x 3 tiled floor: the flood crosses the stitched sides and finds
  // only the world's outline, 2 edges per cell side.
  NavTileSetDesc set;
  for (uint32_t row = 0; row < 3; ++row) {
    for (uint32_t column = 0; column < 3; ++column) {
      ASSERT_NE(Load(TileCellMesh(set, column, row, 2, 0x100 + row * 3 + column)), InvalidMeshId);
    }
  }
  edges.Resize(0);
  ASSERT_TRUE(Manager().FloodOpenEdgesAroundPoint(Probe(15, 15, 0.5f, 100.0f), where, edges));
  EXPECT_EQ(RefMeshIndex(where.m_Triangle), Index(0x104));
  ASSERT_EQ(edges.GetCount(), 24u);
  for (const OpenEdge& e : edges) {
    const bool outline = (e.m_Start.x == 0 && e.m_End.x == 0) || (e.m_Start.x == 30 && e.m_End.x == 30) ||
                         (e.m_Start.y == 0 && e.m_End.y == 0) || (e.m_Start.y == 30 && e.m_End.y == 30);
    EXPECT_TRUE(outline) << e.m_Start.x << "," << e.m_Start.y;
    EXPECT_TRUE(TriangleLiesLeft(Manager(), e));
  }
  // A small radius keeps the flood near the point.
  edges.Resize(0);
  ASSERT_TRUE(Manager().FloodOpenEdgesAroundPoint(Probe(2, 2, 0.5f, 2.0f), where, edges));
  EXPECT_EQ(edges.GetCount(), 2u);  // the two edges at the world's corner

  // The volume flood answers true when it found no open edge.
  QueryVolume volume;
  AxisBox box;
  box.Add(MakeVector(12, 12, -1));
  box.Add(MakeVector(18, 18, 1));
  SetAxisBox(volume, box);
  edges.Resize(0);
  EXPECT_TRUE(Manager().FloodOpenEdgesInVolume(volume, edges));
  EXPECT_EQ(edges.GetCount(), 0u);
  box.Reset();
  box.Add(MakeVector(200, 200, -1));
  box.Add(MakeVector(210, 210, 1));
  SetAxisBox(volume, box);
  EXPECT_TRUE(Manager().FloodOpenEdgesInVolume(volume, edges));
  box.Reset();
  box.Add(MakeVector(-1, 12, -1));
  box.Add(MakeVector(3, 18, 1));
  SetAxisBox(volume, box);
  EXPECT_FALSE(Manager().FloodOpenEdgesInVolume(volume, edges));
  EXPECT_GE(edges.GetCount(), 2u);
  for (const OpenEdge& e : edges) EXPECT_EQ(e.m_Start.x, 0.0f);
}

}  // namespace
}  // namespace Sextan::testing
