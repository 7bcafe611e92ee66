/*
 * Checks the geometric queries of a mesh: projecting a point along a probe, the fallback to the
 * nearest triangle, sphere and volume searches, and open edges. Most tests share a registered 4 x
 * 4 grid in which cell (i, j) owns triangles 2 * (4j + i) below its diagonal and the next number
 * above it, and the expected indices follow from that. A query passes through filters for surface,
 * activity, area and patch before geometry decides, so tests change one probe field at a time and
 * reuse the rest.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/core/geometry.h"

namespace Sextan::testing {
namespace {

// A 4 x 4 grid of unit cells at z = 0, registered.
class NavMeshQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::NavRecordMesh m = GridMesh(4, 4, 1.0f, 0x100);
    // Each triangle gets area 0x01 except number 9, the upper half of cell (0, 1), so that a mask
    // can single it out.
    m.areaTypes.assign(m.triangles.size(), 0x01);
    m.areaTypes[9] = 0x02;
    mesh = LoadRecord(m);
    ASSERT_TRUE(mesh);
    // The surface type is matched against the probe's mask, so it has to share a bit with it: 1
    // and 2 share none, while -1 has every bit set.
    mesh->m_SurfaceType = 1;
    services.Register(*mesh);
  }

  static EndpointParams Probe(float x, float y, float z) {
    EndpointParams p;
    p.m_Position = MakeVector(x, y, z);
    return p;
  }

  FakeMeshServices services;
  MeshPtr mesh;
};

TEST_F(NavMeshQueryTest, SurfaceMaskAndInactiveMeshRefuseEveryProjection) {
  ProjectionResult result;
  EndpointParams probe = Probe(1.3f, 1.6f, 0.5f);
  probe.m_Surface = 2;
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, true));
  EXPECT_FALSE(mesh->FindClosestLocation(probe, result));
  probe.m_Surface = -1;
  mesh->m_Active = false;
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, true));
  // With this flag the same probe succeeds although the mesh is still inactive.
  probe.m_Flags |= EndpointParams::AcceptInactiveMesh;
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
}

TEST_F(NavMeshQueryTest, AVerticalProbeReachesOneAboveAndTwoBelow) {
  // The mesh lies at z = 0; the probe starts 1 above the position and runs 3 down.
  const struct {
    float z;
    bool hit;
  } cases[] = {{-0.99f, true}, {-1.01f, false}, {0.5f, true}, {1.99f, true}, {2.01f, false}};
  // At z = 1.99 the probe runs from 2.99 down to -0.01 and just crosses the mesh; at 2.01 it ends
  // at 0.01, short of it. At -1.01 it already starts below. The distance counts from the start, so
  // z = 0.5 gives 1.5.
  for (const auto& c : cases) {
    ProjectionResult result;
    const bool hit = mesh->ProjectPoint(Probe(1.3f, 1.6f, c.z), result, false);
    EXPECT_EQ(hit, c.hit) << c.z;
    if (!hit) continue;
    EXPECT_EQ(result.m_Direct, 1);
    EXPECT_EQ(RefMeshIndex(result.m_Triangle), mesh->GetMeshIndex());
    EXPECT_EQ(RefElementIndex(result.m_Triangle), 11);  // cell (1, 1), above its diagonal
    EXPECT_NEAR(result.m_MeshPoint.z, 0.0f, 1e-5f);
    EXPECT_NEAR(result.m_WorldPoint.x, 1.3f, 1e-5f);
    EXPECT_NEAR(result.m_Distance, c.z + 1.0f, 1e-5f);
  }
}

TEST_F(NavMeshQueryTest, MinHeightAndBackfaces) {
  ProjectionResult result;
  EndpointParams probe = Probe(1.3f, 1.6f, 0.6f);
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
  // Despite its name the field acts as an upper limit on the distance from the start: that
  // distance is 1.6 here, so 0.5 refuses the hit and 1.7 accepts it.
  probe.m_MinHeight = 0.5f;
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, false));
  // Heights are measured from the probe's start, 1 above the position here.
  probe.m_MinHeight = 1.7f;
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
  probe.m_MinHeight = 0.7f;
  // Without the step back the probe starts at 0.6 itself, and that distance is within 0.7.
  probe.m_BackLength = 0.0f;
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));

  // Pointing upwards from below, the probe meets the underside of the triangles, which counts as a
  // hit until backfaces are rejected.
  EndpointParams up = Probe(1.3f, 1.6f, -0.5f);
  up.m_Direction = MakeVector(0, 0, 1);
  EXPECT_TRUE(mesh->ProjectPoint(up, result, false));
  up.m_Flags |= EndpointParams::RejectBackface;
  EXPECT_FALSE(mesh->ProjectPoint(up, result, false));
}

TEST_F(NavMeshQueryTest, AreaAndPatchMasksFilterTriangles) {
  ProjectionResult result;
  EndpointParams probe = Probe(0.3f, 1.6f, 0.5f);  // triangle 9, area 0x02
  probe.m_AreaType = 0x01;
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, false));
  probe.m_AreaType = 0xFF;
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
  EXPECT_EQ(RefElementIndex(result.m_Triangle), 9);
  NavTriangle& t = *mesh->GetTriangle(9);
  // The patch type is set together with the patched flag; 0x04 shares no bit with 0x03 but does
  // with 0x07.
  t.m_Flags |= NavTriangle::FlagPatched;
  t.m_PatchType = 0x04;
  probe.m_PatchType = 0x03;
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, false));
  probe.m_PatchType = 0x07;
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
}

TEST_F(NavMeshQueryTest, TheHintAndItsNeighboursComeFirst) {
  ProjectionResult result;
  EndpointParams probe = Probe(1.3f, 1.6f, 0.5f);
  probe.m_HintTriangle = MakeRef(mesh->GetMeshIndex(), 11);
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
  EXPECT_EQ(RefElementIndex(result.m_Triangle), 11);
  // A neighbour of the hint: triangle 11 lies across edge 1 of triangle 8.
  probe.m_HintTriangle = MakeRef(mesh->GetMeshIndex(), 8);
  // The side bits sit inside the flags, so the old value is masked out before edge 1 is written
  // and the other flags are kept.
  probe.m_Flags = static_cast<uint8_t>((probe.m_Flags & ~EndpointParams::HintTriSideMask) |
                                       (1 << EndpointParams::HintTriSideShift));
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
  EXPECT_EQ(RefElementIndex(result.m_Triangle), 11);
  EXPECT_NEAR(result.m_Distance, 1.5f, 1e-5f);

  // Across an external edge the neighbour is looked up in its own mesh.
  testsupport::NavRecordMesh m = GridMesh(1, 1, 1.0f, 0x200);
  for (auto& v : m.vertices) v.x += 4.0f;  // the cell to the right of the grid
  MeshPtr other = LoadRecord(m);
  ASSERT_TRUE(other);
  services.Register(*other);
  // Triangle 7 = cell (3, 0) upper half; link its right edge... cell (3, 0)'s
  // lower triangle 6 = (3, 4, 9): edge 1 runs along x = 4.
  mesh->LinkEdge(6, 1, other->GetMeshIndex(), 1);
  // The point lies beyond the grid's right side at x = 4, so a hit can only come through the link.
  // Assigning a new probe also resets the side bits set above.
  probe = Probe(4.2f, 0.7f, 0.5f);  // inside the other mesh's triangle 1
  probe.m_HintTriangle = MakeRef(mesh->GetMeshIndex(), 6);
  EXPECT_TRUE(mesh->ProjectPoint(probe, result, false));
  EXPECT_EQ(result.m_Triangle, MakeRef(other->GetMeshIndex(), 1));
  // The neighbour's own mesh is checked for activity too, not just the mesh that was asked.
  other->m_Active = false;
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, false));
}

TEST_F(NavMeshQueryTest, TheFallbackLandsJustInsideTheNearestTriangle) {
  ProjectionResult result;
  EndpointParams probe = Probe(4.3f, 2.2f, 0.0f);
  EXPECT_FALSE(mesh->ProjectPoint(probe, result, false));
  result = ProjectionResult{};
  ASSERT_TRUE(mesh->ProjectPoint(probe, result, true));
  EXPECT_EQ(result.m_Direct, 0);
  const NavVector edgePoint = MakeVector(4, 2.2f, 0);
  // The nearest edge point is (4, 2.2), and the result is moved 0.02 from there into the triangle,
  // so that it does not sit on the border.
  EXPECT_NEAR(std::sqrt(LengthSq4(result.m_MeshPoint - edgePoint)), 0.02f, 1e-5f);
  EXPECT_LT(result.m_MeshPoint.x, 4.0f);
  const NavTriangle& t = *mesh->GetTriangle(RefElementIndex(result.m_Triangle));
  EXPECT_TRUE(PointInTriangle(mesh->GetVertex(t.m_Vertices[0]).m_Position, mesh->GetVertex(t.m_Vertices[1]).m_Position,
                              mesh->GetVertex(t.m_Vertices[2]).m_Position, result.m_MeshPoint, 1e-6f));

  // Far from the mesh the direct projection gathers no candidate: the
  // fallback has nothing to choose from; the closest-location search does.
  EndpointParams far = Probe(10, 2, 0);
  EXPECT_FALSE(mesh->ProjectPoint(far, result, true));
  // A negative radius lifts the distance limit: the mesh is 6 away, which a radius of 0.5 refuses.
  far.m_Radius = -1.0f;
  ASSERT_TRUE(mesh->FindClosestLocation(far, result));
  EXPECT_NEAR(std::sqrt(LengthSq4(result.m_MeshPoint - MakeVector(4, 2, 0))), 0.02f, 1e-5f);
  EXPECT_LT(result.m_MeshPoint.x, 4.0f);
  far.m_Radius = 0.5f;
  EXPECT_FALSE(mesh->FindClosestLocation(far, result));
  EXPECT_TRUE(mesh->FindClosestLocation(probe, result));
}

TEST(NavMeshQuerySmallTest, NearACloseCentreTheFallbackGoesHalfway) {
  FakeMeshServices services;
  testsupport::NavRecordMesh m;
  m.meshId = 0x300;
  m.vertices = {{0, 0, 0}, {0.05f, 0, 0}, {0, 0.05f, 0}};
  m.triangles = {{0, 1, 2}};
  MeshPtr mesh = LoadRecord(m);
  ASSERT_TRUE(mesh);
  mesh->m_SurfaceType = 1;
  EndpointParams probe;
  probe.m_Position = MakeVector(0.02f, -0.3f, 0);
  ProjectionResult result;
  ASSERT_TRUE(mesh->ProjectPoint(probe, result, true));
  const NavVector edgePoint = MakeVector(0.02f, 0, 0);
  // The centre is near (0.0167, 0.0167), only about 0.017 from the edge point, so the usual step
  // of 0.02 would overshoot it. Half the way is taken instead, ending near (0.0183, 0.0083).
  const NavVector halfway = edgePoint + (mesh->GetTriangle(0)->m_Centre - edgePoint) * 0.5f;
  EXPECT_FLOAT_EQ(result.m_MeshPoint.x, halfway.x);
  EXPECT_FLOAT_EQ(result.m_MeshPoint.y, halfway.y);
}

TEST_F(NavMeshQueryTest, SphereAndVolumeQueries) {
  NavArray<TriangleRef> found;
  EndpointParams sphere = Probe(1, 1, 0);
  sphere.m_Radius = 0.1f;
  EXPECT_TRUE(mesh->FindTrianglesInSphere(sphere, found));
  // The diagonals of cells (0, 0) and (1, 1) end at this vertex, giving two triangles each, and
  // cells (1, 0) and (0, 1) add one each. Triangle 9 is not among them, so the area mask 0x02
  // finds nothing.
  EXPECT_EQ(found.GetCount(), 6u);  // every triangle around vertex (1, 1)
  found.Resize(0);
  sphere.m_AreaType = 0x02;
  EXPECT_FALSE(mesh->FindTrianglesInSphere(sphere, found));

  QueryVolume volume;
  AxisBox box;
  box.Add(MakeVector(0.1f, 0.1f, -1));
  box.Add(MakeVector(0.4f, 0.2f, 1));
  SetAxisBox(volume, box);
  EXPECT_TRUE(mesh->FindTrianglesInVolume(volume, found));
  ASSERT_EQ(found.GetCount(), 2u);
  // Masking drops the mesh index and the lowest bit, so either order of the two triangles passes.
  EXPECT_EQ(found[0] & 0xFFFE, 0u);  // triangles 0 and 1
  // The same region as an oriented box, turned a little about z.
  found.Resize(0);
  OrientedBox turned;
  const NavVector axes[3] = {MakeVector(0.96f, 0.28f, 0), MakeVector(-0.28f, 0.96f, 0), MakeVector(0, 0, 1)};
  turned.Set(MakeVector(3.5f, 3.5f, 0), axes, MakeVector(0.1f, 0.1f, 1));
  SetOrientedBox(volume, turned);
  // The kind chooses which shape is read, so it changes along with the box and goes back to 0 for
  // the axis box below.
  volume.m_Kind = 1;
  EXPECT_TRUE(mesh->FindTrianglesInVolume(volume, found));
  for (TriangleRef ref : found) EXPECT_GE(RefElementIndex(ref), 30);  // cell (3, 3)

  // A placed mesh answers in world space.
  mesh->m_SurfaceType = 2;
  // Row 3 holds the translation, 100 along x. Queries now take world positions, while m_MeshPoint
  // stays in mesh space at 1.3 and m_WorldPoint gives 101.3.
  mesh->m_LocalMatrix.row[3] = MakeVector(100, 0, 0, 1);
  found.Resize(0);
  // Add only grows a box, so without the reset it would still reach back to the old corner at 0.1.
  box.Reset();
  box.Add(MakeVector(100.1f, 0.1f, -1));
  box.Add(MakeVector(100.4f, 0.2f, 1));
  SetAxisBox(volume, box);
  volume.m_Kind = 0;
  EXPECT_TRUE(mesh->FindTrianglesInVolume(volume, found));
  EXPECT_EQ(found.GetCount(), 2u);
  found.Resize(0);
  sphere = Probe(101, 1, 0);
  sphere.m_Radius = 0.1f;
  EXPECT_TRUE(mesh->FindTrianglesInSphere(sphere, found));
  EXPECT_EQ(found.GetCount(), 6u);
  ProjectionResult result;
  ASSERT_TRUE(mesh->ProjectPoint(Probe(101.3f, 1.6f, 0.5f), result, false));
  EXPECT_NEAR(result.m_MeshPoint.x, 1.3f, 1e-5f);
  EXPECT_NEAR(result.m_WorldPoint.x, 101.3f, 1e-4f);
}

TEST_F(NavMeshQueryTest, OpenEdges) {
  NavArray<OpenEdge> edges;
  mesh->CollectOpenEdges(0, edges);
  EXPECT_EQ(edges.GetCount(), 0u);
  mesh->CollectOpenEdges(0xFF, edges);
  // Four sides of four cells make 16; edges shared by two triangles are not open.
  ASSERT_EQ(edges.GetCount(), 16u);
  EXPECT_EQ(edges[0].m_StartVertex, 0);  // triangle 0, edge 0: (0, 0) -> (1, 0)
  EXPECT_EQ(edges[0].m_EndVertex, 1);
  EXPECT_EQ(edges[0].m_Triangle, MakeRef(mesh->GetMeshIndex(), 0));
  EXPECT_EQ(edges[0].m_End.x, 1.0f);

  edges.Resize(0);
  EndpointParams sphere = Probe(0, 2, 0);
  sphere.m_Radius = 0.3f;
  EXPECT_TRUE(mesh->CollectOpenEdgesInSphere(sphere, edges));
  EXPECT_EQ(edges.GetCount(), 2u);  // the two left-side edges that meet at (0, 2)
  for (const OpenEdge& e : edges) EXPECT_EQ(e.m_Start.x, 0.0f);

  edges.Resize(0);
  QueryVolume volume;
  AxisBox box;
  // The box stays clear of both ends of the edge from (4, 2) to (4, 3), where the next open edges
  // would touch it.
  box.Add(MakeVector(3.9f, 2.4f, -1));
  box.Add(MakeVector(4.1f, 2.6f, 1));
  SetAxisBox(volume, box);
  EXPECT_TRUE(mesh->CollectOpenEdgesInVolume(volume, edges));
  ASSERT_EQ(edges.GetCount(), 1u);
  EXPECT_EQ(edges[0].m_Start.x, 4.0f);
  EXPECT_EQ(edges[0].m_End.x, 4.0f);
}

}  // namespace
}  // namespace Sextan::testing
