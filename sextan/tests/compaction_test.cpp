// Compaction: free triangle slots and unreferenced vertices are squeezed
// out with every reference remapped, so the compacted mesh answers queries
// as before; patched meshes are refused unless forced; a compacted copy is
// saved without touching the mesh.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/navlinks/navlink.h"

namespace Sextan::testing {
namespace {

using Corners = std::array<std::array<float, 2>, 3>;

Corners CornersOf(NavMesh& mesh, uint16_t t) {
  Corners c{};
  for (int k = 0; k < 3; ++k) {
    const NavVector p = mesh.GetVertexPool().GetVertex(static_cast<uint32_t>(mesh.GetTriangle(t)->m_Vertices[k])).m_Position;
    c[size_t(k)] = {p.x, p.y};
  }
  return c;
}

// Where each probe of a grid lands: the corners of the triangle found.
std::vector<Corners> Probe(NavMesh& mesh) {
  std::vector<Corners> found;
  for (float y = 0.25f; y < 3.0f; y += 0.5f) {
    for (float x = 0.25f; x < 3.0f; x += 0.5f) {
      EndpointParams p;
      p.m_Position = MakeVector(x, y, 0.5f);
      ProjectionResult r;
      if (mesh.ProjectPoint(p, r, false)) {
        found.push_back(CornersOf(mesh, static_cast<uint16_t>(r.m_Triangle & 0xFFFFu)));
      } else {
        found.push_back(Corners{});
      }
    }
  }
  return found;
}

// A 3 x 3 grid without its corner cell (vertex (0, 0) left unused) and
// without its middle cell: four free slots.
MeshPtr HoledGrid() {
  MeshPtr mesh = LoadRecord(GridMesh(3, 3));
  NavMeshDynamicHandler& handler = *mesh->GetDynamicHandler();
  NavMesh::IndexList removed;
  for (uint16_t t : {0, 1, 8, 9}) removed.Append(t);
  handler.RemoveTriangles(removed);
  return mesh;
}

TEST(CompactionTest, CompactedMeshAnswersQueriesAsBefore) {
  FakeMeshServices services;
  MeshPtr mesh = HoledGrid();
  services.Register(*mesh);
  const MeshIndex index = mesh->GetMeshIndex();
  NavLink link;
  link.m_Id = 77;
  link.m_Source.m_Triangle = MakeRef(index, 10);
  link.m_Destination.m_Triangle = MakeRef(index, 17);
  services.AddNavLink(index, link);
  const std::vector<Corners> before = Probe(*mesh);
  const Corners ten = CornersOf(*mesh, 10);

  ASSERT_TRUE(mesh->Compact(false));
  EXPECT_EQ(mesh->GetTriangleCount(), 14);
  EXPECT_EQ(mesh->GetVertexPool().GetVertexCount(), 15u);
  EXPECT_EQ(mesh->GetVertexPool().GetFreeSlots().GetCount(), 0u);
  NavArray<uint32_t> free;
  mesh->GetDynamicHandler()->CollectFreeSlots(free);
  EXPECT_EQ(free.GetCount(), 0u);
  EXPECT_EQ(Probe(*mesh), before);
  // Triangle 10 moved down past the four free slots below it, and so did its
  // navlink end; links stay symmetric.
  EXPECT_EQ(CornersOf(*mesh, 6), ten);
  EXPECT_EQ(services.GetNavLink(index, 0)->m_Source.m_Triangle, MakeRef(index, 6));
  EXPECT_EQ(services.GetNavLink(index, 0)->m_Destination.m_Triangle, MakeRef(index, 13));
  for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
    const NavTriangle& tri = *mesh->GetTriangle(t);
    EXPECT_FALSE(tri.IsFree());
    for (int e = 0; e < 3; ++e) {
      if (tri.m_Neighbours[e] == InvalidRef) continue;
      const NavTriangle& n = *mesh->GetTriangle(static_cast<uint16_t>(tri.m_Neighbours[e] & 0xFFFFu));
      bool back = false;
      for (int k = 0; k < 3; ++k) back = back || n.m_Neighbours[k] == MakeRef(index, t);
      EXPECT_TRUE(back) << t << " edge " << e;
    }
  }
  ASSERT_EQ(services.compacted.size(), 1u);
  EXPECT_EQ(services.compacted[0], index);
  EXPECT_EQ(services.replaced.size(), 1u);
  // Nothing left to do: still true, nothing reported.
  EXPECT_TRUE(mesh->Compact(false));
  EXPECT_EQ(services.compacted.size(), 1u);
}

TEST(CompactionTest, PatchedMeshIsRefusedUnlessForced) {
  MeshPtr mesh = HoledGrid();
  NavMeshDynamicHandler::ActorList actors;
  actors.Append(5);
  const int32_t v[3] = {1, 2, 5};
  const uint16_t patched = mesh->GetDynamicHandler()->AddPatchTriangle(v, actors, 1);
  EXPECT_EQ(patched, 9);
  LogRecorder log;
  EXPECT_FALSE(mesh->Compact(false));
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_EQ(log.Messages().back().code, 0x4E000002u);
  EXPECT_EQ(mesh->GetTriangleCount(), 18);
  EXPECT_TRUE(mesh->Compact(true));
  EXPECT_EQ(mesh->GetTriangleCount(), 15);
}

TEST(CompactionTest, CompactedCopyIsSavedAndLoadsBackEqual) {
  MeshPtr mesh = HoledGrid();
  testsupport::NavByteSerializer writer(false);
  ASSERT_TRUE(mesh->SaveCompactedCopy(&writer, false));
  // The mesh itself keeps its slots.
  EXPECT_EQ(mesh->GetTriangleCount(), 18);
  MeshPtr loaded = LoadMesh(writer.Bytes());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(mesh->Compact(false));
  ASSERT_EQ(loaded->GetTriangleCount(), mesh->GetTriangleCount());
  ASSERT_EQ(loaded->GetVertexPool().GetVertexCount(), mesh->GetVertexPool().GetVertexCount());
  for (uint16_t t = 0; t < mesh->GetTriangleCount(); ++t) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(loaded->GetTriangle(t)->m_Vertices[k], mesh->GetTriangle(t)->m_Vertices[k]);
      EXPECT_EQ(loaded->GetTriangle(t)->m_Neighbours[k] & 0xFFFFu, mesh->GetTriangle(t)->m_Neighbours[k] & 0xFFFFu);
    }
  }
  EXPECT_EQ(Probe(*loaded), Probe(*mesh));
}

}  // namespace
}  // namespace Sextan::testing
