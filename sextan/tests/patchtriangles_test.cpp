// The dynamic handler's triangle primitives: slots freed and reused last
// first, removal that unlinks neighbours and keeps vertex counts right, and
// a tessellated hole patched back into a mesh with every edge linked again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "navmeshfixtures.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/tessellator/tessellator.h"

namespace Sextan::testing {
namespace {

uint16_t Tri(TriangleRef ref) { return static_cast<uint16_t>(ref & 0xFFFFu); }

// Every link of a live triangle is answered by a link back across the same
// two vertices.
void ExpectLinksSymmetric(NavMesh& mesh) {
  for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) {
    const NavTriangle& tri = *mesh.GetTriangle(t);
    if (tri.IsFree()) continue;
    for (int e = 0; e < 3; ++e) {
      if (tri.m_Neighbours[e] == InvalidRef) continue;
      const NavTriangle* n = mesh.GetTriangle(Tri(tri.m_Neighbours[e]));
      ASSERT_NE(n, nullptr);
      EXPECT_FALSE(n->IsFree()) << t << " links a free slot";
      bool back = false;
      for (int k = 0; k < 3; ++k) {
        back = back || (Tri(n->m_Neighbours[k]) == t && n->m_Vertices[k] == tri.m_Vertices[(e + 1) % 3] &&
                        n->m_Vertices[(k + 1) % 3] == tri.m_Vertices[e]);
      }
      EXPECT_TRUE(back) << "triangle " << t << " edge " << e;
    }
  }
}

int32_t RefCount(NavMesh& mesh, int32_t v) { return mesh.GetVertexPool().GetVertex(static_cast<uint32_t>(v)).m_RefCount; }

TEST(PatchTrianglesTest, RemovedSlotsAreFreedAndReusedLastFirst) {
  MeshPtr mesh = LoadRecord(GridMesh(2, 2));
  ASSERT_TRUE(mesh);
  NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
  const NavTriangle before = *mesh->GetTriangle(3);
  const int32_t corner = before.m_Vertices[0];
  const int32_t countBefore = RefCount(*mesh, corner);
  EXPECT_TRUE(handler.RemoveTriangle(3));
  const NavTriangle& removed = *mesh->GetTriangle(3);
  EXPECT_TRUE(removed.IsFree());
  EXPECT_FALSE(removed.IsPatched());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(removed.m_Vertices[i], before.m_Vertices[i]);
  EXPECT_EQ(RefCount(*mesh, corner), countBefore - 1);
  int formerNeighbours = 0;
  for (int e = 0; e < 3; ++e) {
    if (before.m_Neighbours[e] == InvalidRef) continue;
    ++formerNeighbours;
    const NavTriangle& n = *mesh->GetTriangle(Tri(before.m_Neighbours[e]));
    for (int k = 0; k < 3; ++k) EXPECT_NE(n.m_Neighbours[k], MakeRef(mesh->GetMeshIndex(), 3));
  }
  EXPECT_GT(formerNeighbours, 0);
  ExpectLinksSymmetric(*mesh);

  handler.RemoveTriangle(5);
  NavArray<uint32_t> free;
  handler.CollectFreeSlots(free);
  ASSERT_EQ(free.GetCount(), 2u);
  EXPECT_EQ(free[0] & 0xFFFFu, 3u);
  EXPECT_EQ(free[1] & 0xFFFFu, 5u);

  NavMeshDynamicHandler::ActorList actors;
  actors.Append(42);
  const int32_t v[3] = {0, 1, 4};
  EXPECT_EQ(handler.AddPatchTriangle(v, actors, 3), 5);
  EXPECT_EQ(handler.AddPatchTriangle(v, actors, 3), 3);
  EXPECT_EQ(handler.AddPatchTriangle(v, NavMeshDynamicHandler::ActorList{}, 3), 8);
  EXPECT_EQ(mesh->GetTriangleCount(), 9);
  const NavTriangle& added = *mesh->GetTriangle(5);
  EXPECT_FALSE(added.IsFree());
  EXPECT_TRUE(added.IsPatched());
  EXPECT_EQ(added.m_AreaType, 3);
  EXPECT_TRUE(handler.HasActor(5, 42));
  EXPECT_FALSE(mesh->GetTriangle(8)->IsPatched());
  EXPECT_TRUE(mesh->m_NewTriangles.Contains(5));
  EXPECT_TRUE(mesh->m_NewTriangles.Contains(8));
}

// A 3 x 3 grid loses the two triangles of its middle cell; the cell's
// outline is tessellated and the result patched back in and linked.
TEST(PatchTrianglesTest, TessellatedHoleIsPatchedAndLinkedBack) {
  for (bool duringOperation : {true, false}) {
    SCOPED_TRACE(duringOperation);
    MeshPtr mesh = LoadRecord(GridMesh(3, 3));
    ASSERT_TRUE(mesh);
    NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
    handler.SetOperationActive(duringOperation);
    NavMesh::IndexList hole;
    hole.Append(8);
    hole.Append(9);
    handler.RemoveTriangles(hole);
    if (duringOperation) {
      EXPECT_EQ(handler.GetCandidateNeighbours().GetCount(), 4u);
    }

    // Vertex (i, j) is j * 4 + i; the cell's outline clockwise in x-y.
    NavArray<NavVector> contour;
    NavArray<int32_t> ids;
    for (int32_t id : {5, 9, 10, 6}) {
      ids.Append(id);
      contour.Append(mesh->GetVertexPool().GetVertex(static_cast<uint32_t>(id)).m_Position);
    }
    Tessellator tess;
    NavArray<int32_t> triangles, neighbours;
    ASSERT_TRUE(tess.TessellateContour(contour, ids, triangles, neighbours, mesh.get()));
    ASSERT_EQ(triangles.GetCount(), 8u);
    NavMesh::IndexList created;
    NavMeshDynamicHandler::ActorList actors;
    actors.Append(7);
    for (uint32_t t = 0; t < 2; ++t) {
      const int32_t v[3] = {triangles[t * 4], triangles[t * 4 + 1], triangles[t * 4 + 2]};
      created.Append(handler.AddPatchTriangle(v, actors, 1));
    }
    EXPECT_EQ(created[0], 9);  // the slot freed last
    EXPECT_EQ(created[1], 8);
    handler.LinkNewTriangles(created, neighbours);
    ExpectLinksSymmetric(*mesh);
    // Each new triangle is linked on all three edges: one to the other new
    // triangle, two to the cells around.
    for (uint16_t t : created) {
      int links = 0;
      for (int e = 0; e < 3; ++e) links += mesh->GetTriangle(t)->m_Neighbours[e] != InvalidRef ? 1 : 0;
      EXPECT_EQ(links, 3) << t;
      EXPECT_TRUE(handler.HasActor(t, 7));
    }
    // Every vertex is counted once per live triangle that uses it.
    for (int32_t v = 0; v < 16; ++v) {
      int32_t uses = 0;
      for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
        const NavTriangle& tri = *mesh->GetTriangle(t);
        if (tri.IsFree()) continue;
        for (int32_t c : tri.m_Vertices) uses += c == v ? 1 : 0;
      }
      EXPECT_EQ(RefCount(*mesh, v), uses) << v;
    }
  }
}

TEST(PatchTrianglesTest, FanAroundAVertexAndRelinking) {
  MeshPtr mesh = LoadRecord(GridMesh(2, 2));
  ASSERT_TRUE(mesh);
  NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
  // The middle vertex (1, 1) = 4 has six triangles around it. Find one whose
  // edge starts there and walk the fan.
  uint16_t start = 0xFFFF;
  uint32_t edge = 0;
  std::set<uint16_t> around;
  for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
    for (uint32_t e = 0; e < 3; ++e) {
      if (mesh->GetTriangle(t)->m_Vertices[e] != 4) continue;
      around.insert(t);
      if (start == 0xFFFF) {
        start = t;
        edge = e;
      }
    }
  }
  ASSERT_EQ(around.size(), 6u);
  NavMesh::IndexList fan;
  handler.CollectFan(start, edge, fan);
  std::set<uint16_t> walked(fan.begin(), fan.end());
  walked.insert(start);
  EXPECT_EQ(walked, around);
  EXPECT_EQ(fan.GetCount(), 5u);

  // Unlink two neighbours by hand; relinking the pair restores the link.
  const NavTriangle& a = *mesh->GetTriangle(0);
  int linkedEdge = -1;
  for (int e = 0; e < 3; ++e) {
    if (a.m_Neighbours[e] != InvalidRef) linkedEdge = e;
  }
  ASSERT_GE(linkedEdge, 0);
  const uint16_t b = Tri(a.m_Neighbours[linkedEdge]);
  const TriangleRef saved = a.m_Neighbours[linkedEdge];
  for (int e = 0; e < 3; ++e) {
    if (mesh->GetTriangle(b)->m_Neighbours[e] != InvalidRef && Tri(mesh->GetTriangle(b)->m_Neighbours[e]) == 0) {
      mesh->LinkEdge(b, static_cast<uint32_t>(e), InvalidMeshIndex, 0xFFFF);
    }
  }
  mesh->LinkEdge(0, static_cast<uint32_t>(linkedEdge), InvalidMeshIndex, 0xFFFF);
  NavMesh::IndexList pair;
  pair.Append(0);
  pair.Append(b);
  handler.RelinkCandidates(pair);
  EXPECT_EQ(mesh->GetTriangle(0)->m_Neighbours[linkedEdge], saved);
  ExpectLinksSymmetric(*mesh);
}

// Loads the mesh with vertex 0 movable and triangles [first, end) covered
// by the actor, as a footprint cut leaves them.
MeshPtr PatchTrianglesCovered(const testsupport::NavRecordMesh& m, uint16_t first, uint16_t end, int32_t actor) {
  MeshPtr mesh = LoadRecord(m);
  if (!mesh) return mesh;
  mesh->GetVertex(0).m_Fixed = 0;
  NavMeshDynamicHandler::ActorList actors;
  actors.Append(actor);
  for (uint16_t t = first; t < end; ++t) {
    mesh->GetDynamicHandler()->InsertActors(t, actors);
    mesh->m_Triangles[t].m_Flags |= NavTriangle::FlagPatched;
  }
  return mesh;
}

// Twice the signed area of a triangle seen from above (positive when
// counter-clockwise).
float PatchTrianglesCross(NavMesh& mesh, uint16_t t) {
  NavVector p[3];
  mesh.GetTriangleVertices(t, p, false);
  return (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
}

// A fan around a movable vertex whose links are damaged; every triangle is
// covered by one actor. A walk that meets a triangle twice is reported with
// the triangles it met. When they go all the way round the vertex, the
// vertex goes and its fan is re-triangulated; when they are only part of
// the fan, or a walk skipped a triangle of it, the vertex and every
// triangle stay. Either way the actor leaves the lists and the covered area
// stays whole, without overlaps.
TEST(PatchTrianglesTest, DamagedFanLinksRetriangulateOnlyAWholeUnbrokenFan) {
  struct Case {
    const char* name;
    std::vector<testsupport::NavRecordVec3> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::pair<uint16_t, int> damagedEdge;
    uint16_t linkedTo;
    int met;            // triangles listed by the report (0: no report)
    uint32_t live;      // live triangles afterwards
    bool vertexStays;
    float area;
  };
  const std::vector<Case> cases = {
      {"whole fan met", {{1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}},
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}, {1, 0}, 2, 4, 2, false, 4.0f},
      {"half the fan met", {{1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {0, 2, 0}, {0, 1, 0}},
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 1}}, {4, 0}, 5, 3, 6, true, 4.0f},
      // On the straight outer border: the walk round skips a triangle.
      {"a triangle skipped", {{2, 0, 0}, {0, 0, 0}, {0, -2, 0}, {2, -2, 0}, {4, -2, 0}, {4, 0, 0}},
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}, {1, 2}, 3, 0, 4, true, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::NavRecordMesh m;
    m.meshId = 0x81;
    m.vertices = c.vertices;
    m.triangles = c.triangles;
    m.internalLinks = {{c.damagedEdge, c.linkedTo}};
    MeshPtr mesh = PatchTrianglesCovered(m, 0, static_cast<uint16_t>(c.triangles.size()), 3);
    ASSERT_TRUE(mesh);
    NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
    Tessellator tess;
    LogRecorder log;
    handler.RemovePatchOfActor(3, tess);
    const std::vector<uint32_t> codes = log.Codes();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0x46000003u) != codes.end(), c.met != 0);
    int listed = 0;
    for (const auto& message : LogRecorder::Messages()) listed += message.text.find("    Tri: ") == 0 ? 1 : 0;
    EXPECT_EQ(listed, c.met);
    uint32_t live = 0;
    bool usesVertex = false;
    float area = 0.0f;
    for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
      const NavTriangle& tri = *mesh->GetTriangle(t);
      if (tri.IsFree()) continue;
      ++live;
      EXPECT_FALSE(tri.IsPatched()) << t;
      const float cross = PatchTrianglesCross(*mesh, t);
      EXPECT_GT(cross, 0.0f) << t;
      area += 0.5f * cross;
      for (int32_t v : tri.m_Vertices) usesVertex = usesVertex || v == 0;
    }
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(usesVertex, c.vertexStays);
    EXPECT_NEAR(area, c.area, 1e-4f);
    if (!c.vertexStays) ExpectLinksSymmetric(*mesh);
  }
}

// A contour vertex the actor's cut left where it covered nothing (a vertex
// pair) goes with the actor when it is movable; a fixed vertex the contour
// met exactly belongs to the mesh and stays.
TEST(PatchTrianglesTest, PairedVerticesGoWithTheActorUnlessFixed) {
  testsupport::NavRecordMesh m;
  m.meshId = 0x83;
  m.vertices = {{1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  m.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed);
    MeshPtr mesh = PatchTrianglesCovered(m, 0, 0, 6);
    ASSERT_TRUE(mesh);
    mesh->GetVertex(0).m_Fixed = fixed ? 1 : 0;
    NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
    handler.GetActorVertexPairs().Append({6, 0});
    handler.GetActorVertexPairs().Append({7, 0});
    Tessellator tess;
    handler.RemovePatchOfActor(6, tess);
    ASSERT_EQ(handler.GetActorVertexPairs().GetCount(), 1u);  // the other actor's pair stays
    EXPECT_EQ(handler.GetActorVertexPairs()[0].actor, 7);
    uint32_t live = 0, usingVertex = 0;
    float area = 0.0f;
    for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (mesh->GetTriangle(t)->IsFree()) continue;
      ++live;
      area += 0.5f * PatchTrianglesCross(*mesh, t);
      for (int32_t v : mesh->GetTriangle(t)->m_Vertices) usingVertex += v == 0 ? 1 : 0;
    }
    EXPECT_EQ(live, fixed ? 4u : 2u);
    EXPECT_EQ(usingVertex, fixed ? 4u : 0u);
    EXPECT_NEAR(area, 4.0f, 1e-4f);
    ExpectLinksSymmetric(*mesh);
  }
}

// A vertex shared by two pieces of one mesh that touch only there: a
// diamond standing on it (first in the mesh, not covered) and below it a
// strip the actor covers, whose straight outer border runs through it.
// The removal starts from a triangle the actor covered, so the strip loses
// the vertex and the diamond keeps it.
TEST(PatchTrianglesTest, ARemovalStartsFromATriangleTheActorCovered) {
  testsupport::NavRecordMesh m;
  m.meshId = 0x82;
  m.vertices = {{2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {1, 1, 0}, {0, -2, 0}, {4, -2, 0}, {4, 0, 0}, {0, 0, 0}};
  m.triangles = {{0, 1, 2}, {0, 2, 3}, {4, 5, 0}, {5, 6, 0}, {4, 0, 7}};
  MeshPtr mesh = PatchTrianglesCovered(m, 2, 5, 4);
  ASSERT_TRUE(mesh);
  NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
  const NavTriangle diamond[2] = {*mesh->GetTriangle(0), *mesh->GetTriangle(1)};
  Tessellator tess;
  handler.RemovePatchOfActor(4, tess);
  ASSERT_EQ(handler.GetRemovalVertices().GetCount(), 1u);
  EXPECT_EQ(handler.GetRemovalStartTriangles()[0], 2);
  EXPECT_EQ(handler.GetRemovalNextVertex(), 1);
  for (uint16_t t = 0; t < 2; ++t) {
    const NavTriangle& tri = *mesh->GetTriangle(t);
    EXPECT_FALSE(tri.IsFree());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(tri.m_Vertices[k], diamond[t].m_Vertices[k]) << t;
  }
  uint32_t strip = 0;
  float area = 0.0f;
  for (uint16_t t = 2; t < mesh->GetTriangleCount(); ++t) {
    const NavTriangle& tri = *mesh->GetTriangle(t);
    if (tri.IsFree()) continue;
    ++strip;
    EXPECT_FALSE(tri.IsPatched()) << t;
    for (int32_t v : tri.m_Vertices) EXPECT_NE(v, 0) << t;
    area += 0.5f * PatchTrianglesCross(*mesh, t);
  }
  EXPECT_EQ(strip, 2u);
  EXPECT_NEAR(area, 8.0f, 1e-4f);
  ExpectLinksSymmetric(*mesh);
}

}  // namespace
}  // namespace Sextan::testing
