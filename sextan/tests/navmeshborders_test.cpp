/*
 * Exercises border records at two levels: a partitioner fed by hand, and whole meshes whose
 * borders are searched, released, reused, unlinked and walked as contours. The mesh tests load the
 * same one-triangle shape, so border i starts out on edge i and the three link to each other by
 * references made of mesh index and border index. A link is stored once in each neighbour, which
 * is why tests that edit links check both ends. The services object is declared before the meshes
 * and so outlives them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"
#include "sextan/navmesh/borderpartitioner.h"

namespace Sextan::testing {
namespace {

// One triangle whose three open edges are three borders chained in a loop.
MeshPtr TriangleMesh(FakeMeshServices& services, uint64_t id, float x = 0) {
  testsupport::NavRecordMesh m;
  m.meshId = id;
  m.vertices = {{x, 0, 0}, {x + 4, 0, 0}, {x, 4, 0}};
  m.triangles = {{0, 1, 2}};
  m.AddOpenEdgeBorders();
  return LoadBorderMesh(services, m);
}

TEST(BorderPartitionerTest, EdgesAreFiledByMidpointAndLength) {
  VertexPool pool;
  NavArray<NavMeshBorder> borders;
  auto add = [&](float ax, float ay, float bx, float by) {
    NavMeshBorder b;
    b.m_VertexA = static_cast<int32_t>(pool.AddVertex(MakeVector(ax, ay, 0), 1, true));
    b.m_VertexB = static_cast<int32_t>(pool.AddVertex(MakeVector(bx, by, 0), 1, true));
    borders.Append(b);
    return static_cast<uint16_t>(borders.GetCount() - 1);
  };
  OrientedBox bounds;
  bounds.half = MakeVector(10, 6, 1);
  // Built over empty arrays and later given only indices, the partitioner has to read the pool and
  // borders it received here, so a border must be in the array before InsertEdge names it.
  NavMeshBorderPartioner p(pool, borders, bounds);
  // The root is a square over the larger half extent, 10 rather than 6, so its side is 20.
  EXPECT_EQ(p.GetRoot()->m_Half, 10.0f);
  const uint16_t longEdge = add(-5, 0, 5, 0);  // half as long as the root's side
  const uint16_t shortEdge = add(3, 3, 3.5f, 3);
  const uint16_t outside = add(40, 0, 41, 0);  // beyond twice the half side
  EXPECT_TRUE(p.InsertEdge(longEdge));
  EXPECT_TRUE(p.InsertEdge(shortEdge));
  EXPECT_FALSE(p.InsertEdge(outside));
  EXPECT_EQ(p.GetRoot()->m_Edges.GetCount(), 1u);
  EXPECT_EQ(p.GetRoot()->m_Edges[0], longEdge);
  // The short edge is 0.5 long with its midpoint at (3.25, 3), so it sinks below the root into the
  // quadrant of positive x and y.
  const BorderNode* child = p.GetRoot()->m_Children[3];
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->m_Half, 5.0f);

  NavArray<uint16_t> found;
  // A zero radius finds nothing, though the point lies on the short edge. The second point is 0.1
  // from that edge and 3.1 from the long one, so 0.2 reaches just one.
  EXPECT_FALSE(p.QueryPoint(MakeVector(3.2f, 3, 0), 0.0f, found));
  EXPECT_TRUE(p.QueryPoint(MakeVector(3.2f, 3.1f, 0), 0.2f, found));
  EXPECT_EQ(found.GetCount(), 1u);
  QueryVolume volume;
  AxisBox box;
  box.Add(MakeVector(-1, -1, -1));
  box.Add(MakeVector(1, 1, 1));
  SetAxisBox(volume, box);
  found.Resize(0);
  EXPECT_TRUE(p.QueryInVolume(volume, found));
  EXPECT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found[0], longEdge);

  const uint32_t freeBefore = p.GetPool().GetFreeCount();
  // Removing the last edge of a branch returns its nodes to the pool, so child must not be used
  // after this.
  EXPECT_TRUE(p.RemoveEdge(shortEdge));
  EXPECT_EQ(p.GetRoot()->m_Children[3], nullptr);
  EXPECT_GT(p.GetPool().GetFreeCount(), freeBefore);
  EXPECT_FALSE(p.RemoveEdge(shortEdge));
  p.ClearEdges();
  EXPECT_EQ(p.GetRoot()->m_Edges.GetCount(), 0u);
}

TEST(NavMeshBorderTest, QueriesAppendReferencesOrLeaveTheListAlone) {
  FakeMeshServices services;
  MeshPtr mesh = TriangleMesh(services, 0x10);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->GetBorderCount(), 3);
  NavArray<BorderRef> found;
  // An entry put in beforehand shows that a failed search neither clears nor extends the list.
  found.Append(0x12345678);
  EndpointParams far;
  far.m_Position = MakeVector(50, 50, 0);
  far.m_Radius = 1;
  EXPECT_FALSE(mesh->FindBordersInSphere(far, found));
  EXPECT_EQ(found.GetCount(), 1u);
  EndpointParams near = far;
  near.m_Position = MakeVector(2, -0.2f, 0);
  EXPECT_TRUE(mesh->FindBordersInSphere(near, found));
  ASSERT_EQ(found.GetCount(), 2u);
  EXPECT_EQ(found[1], MakeRef(mesh->GetMeshIndex(), 0));

  NavArray<uint16_t> owned;
  EXPECT_TRUE(mesh->GetBordersOfEdges(0, 1, 2, owned));
  EXPECT_EQ(owned.GetCount(), 2u);
  owned.Resize(0);
  EXPECT_TRUE(mesh->GetBordersOfEdge(0, 0, owned));
  EXPECT_EQ(owned[0], 0);
  EXPECT_FALSE(mesh->GetBordersOfEdge(1, 0, owned));

  // The per-triangle index: collected per listed triangle, dropped whole.
  NavArray<uint16_t> triangles, collected;
  // Listing triangle 0 twice collects its three borders twice, 2 x 3 = 6; duplicates are not
  // filtered out.
  triangles.Append(0);
  triangles.Append(0);
  mesh->CollectTriangleBorders(triangles, collected);
  EXPECT_EQ(collected.GetCount(), 6u);
  mesh->RemoveTriangleBorder(1, 0);
  owned.Resize(0);
  mesh->GetBordersOfTriangle(0, owned);
  EXPECT_EQ(owned.GetCount(), 2u);
  mesh->DropTriangleBorders(0);
  EXPECT_FALSE(mesh->GetBordersOfTriangle(0, owned));
}

TEST(NavMeshBorderTest, ReleasedSlotsAreFreedUnlinkedAndReused) {
  FakeMeshServices services;
  MeshPtr mesh = TriangleMesh(services, 0x10);
  MeshPtr other = TriangleMesh(services, 0x20, 10);
  ASSERT_TRUE(mesh && other);
  const MeshIndex self = mesh->GetMeshIndex(), far = other->GetMeshIndex();
  // Border 0's previous border lies in the other mesh, which links back.
  mesh->GetBorder(0)->m_Previous = MakeRef(far, 2);
  other->GetBorder(2)->m_Next = MakeRef(self, 0);
  ASSERT_EQ(mesh->GetBorder(0)->m_Next, MakeRef(self, 1));
  ASSERT_EQ(mesh->GetBorder(1)->m_Previous, MakeRef(self, 0));

  LogRecorder log;
  // Releasing clears the slot's own links, and both neighbours lose their link to it and become
  // open. Nothing is logged because both link back.
  mesh->m_ReleasedBorders.Append(0);
  EXPECT_TRUE(mesh->ReleaseBorders());
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(mesh->GetBorder(0)->m_Free);
  EXPECT_EQ(mesh->GetBorder(0)->m_Previous, InvalidRef);
  EXPECT_EQ(mesh->GetBorder(0)->m_Next, InvalidRef);
  EXPECT_EQ(other->GetBorder(2)->m_Next, InvalidRef);
  EXPECT_TRUE(other->GetBorder(2)->m_Open);
  EXPECT_EQ(mesh->GetBorder(1)->m_Previous, InvalidRef);
  EXPECT_TRUE(mesh->GetBorder(1)->m_Open);
  EXPECT_FALSE(mesh->ReleaseBorders());  // already free
  // The index stays listed after the release, since AddBorder takes its free slots from this list.
  EXPECT_EQ(mesh->m_ReleasedBorders.GetCount(), 1u);

  NavMeshBorder data;
  data.m_VertexA = 2;
  data.m_VertexB = 0;
  data.m_Owner = MakeRef(self, 0);
  data.m_Edge = 2;
  // Slot 0 is reused before the array grows; once the list is empty, the next border is appended
  // as index 3.
  EXPECT_EQ(mesh->AddBorder(data, true), 0);
  EXPECT_FALSE(mesh->GetBorder(0)->m_Free);
  EXPECT_TRUE(mesh->GetBorder(0)->m_Side);
  EXPECT_EQ(mesh->m_ReleasedBorders.GetCount(), 0u);
  EXPECT_EQ(mesh->AddBorder(data, false), 3);
  NavArray<uint16_t> found;
  EndpointParams probe;
  probe.m_Position = MakeVector(0, 2, 0);
  probe.m_Radius = 0.1f;
  EXPECT_TRUE(mesh->FindBorderIndicesInSphere(probe, found));
  EXPECT_EQ(found.GetCount(), 3u);  // borders 0 and 3 on x = 0, and border 2 as loaded

  // Neighbours that do not link back are reported and left alone.
  NavMeshBorder& lonely = *mesh->GetBorder(1);
  lonely.m_Previous = MakeRef(far, 0);
  lonely.m_Next = MakeRef(far, 1);
  // The other mesh's borders still link among themselves, so neither end matches and each gives
  // one message. In the text, neighbor 0 means the previous border and neighbor 1 the next.
  mesh->UnlinkBorder(lonely, 1);
  ASSERT_EQ(log.Messages().size(), 2u);
  EXPECT_EQ(log.Messages()[0].code, 0x6E000000u);
  const std::string expected0 = "Unstitch a border (" + std::to_string(self) + ",1), but neighbor 0 (" +
                                std::to_string(far) + ",0) is not linked to this border";
  EXPECT_EQ(log.Messages()[0].text, expected0);
  EXPECT_NE(log.Messages()[1].text.find("neighbor 1 ("), std::string::npos);
  EXPECT_EQ(other->GetBorder(0)->m_Next, MakeRef(far, 1));
}

// Writes down the order of the callbacks so that a whole walk can be compared with one list. The
// low 16 bits of a key are the border index.
class RecordingVisitor : public BorderVisitor {
 public:
  void BeginMesh(NavMesh&) override { calls.push_back("mesh"); }
  void BeginContour(BorderRef key) override { calls.push_back("begin " + std::to_string(key & 0xFFFF)); }
  void VisitBorder(NavMesh&, BorderRef key, const NavMeshBorder&, int32_t words[2]) override {
    calls.push_back("visit " + std::to_string(key & 0xFFFF));
    m_Visited.Append(key);
    // The words belong to the visited border and outlast the walk, so a second visit would leave
    // 20 instead of 10.
    words[0] += 10;
  }
  void EndContour(BorderRef key) override { calls.push_back("end " + std::to_string(key & 0xFFFF)); }
  bool Finish() override {
    calls.push_back("finish");
    return true;
  }
  std::vector<std::string> calls;
};

TEST(NavMeshBorderTest, AContourIsVisitedOnce) {
  FakeMeshServices services;
  MeshPtr mesh = TriangleMesh(services, 0x10);
  ASSERT_TRUE(mesh);
  RecordingVisitor visitor;
  EXPECT_TRUE(mesh->VisitBorderContours(visitor));
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{"mesh", "begin 0", "visit 0", "visit 1", "visit 2", "end 0",
                                                     "finish"}));
  EXPECT_EQ(mesh->GetBorder(2)->m_VisitorWords[0], 10);

  // A chain broken open is walked forward, then backward from the start.
  mesh->GetBorder(0)->m_Next = InvalidRef;
  RecordingVisitor second;
  // Border 0 has no next, so the forward part ends at once; backward, 0 leads to 2 and 2 to 1,
  // whose previous is the start again.
  mesh->VisitBorderContours(second);
  EXPECT_EQ(second.calls, (std::vector<std::string>{"mesh", "begin 0", "visit 0", "visit 2", "visit 1", "end 0",
                                                    "finish"}));
}

}  // namespace
}  // namespace Sextan::testing
