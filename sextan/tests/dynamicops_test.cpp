// The dynamic-operation queue: actors queued for an update have their
// footprint cut into the meshes under them by the next processing step, and
// a removal gives the space back; the time budget is kept by prediction from
// the running averages (measured with a test clock).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "actorfixtures.h"
#include "navmeshfixtures.h"
#include "pathfixtures.h"
#include "sextan/core/actor.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/dynamic/dynamicopmanager.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/pathfinding/pathfinder.h"

namespace Sextan::testing {
namespace {


class StepClock : public OperationClock {
 public:
  uint64_t NowMicroseconds() override { return m_Now += m_Step; }
  uint64_t m_Now = 0;
  uint64_t m_Step = 10;
};

class DynamicOpsTest : public PathTest {
 protected:
  void TearDown() override {
    Ops().SetClock(nullptr);
    PathTest::TearDown();
  }
  static DynamicOpManager& Ops() { return *Manager().GetDynamicOpManager(); }

  // Live triangles: area sum, every link answered by the neighbour.
  static double CheckMesh(NavMesh& mesh) {
    double total = 0.0;
    for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) {
      const NavTriangle& tri = *mesh.GetTriangle(t);
      if (tri.IsFree()) continue;
      NavVector c[3];
      mesh.GetTriangleVertices(t, c, false);
      const float area = 0.5f * ((c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x));
      EXPECT_GT(area, 1e-6f) << t;
      total += area;
      for (int e = 0; e < 3; ++e) {
        if (tri.m_Neighbours[e] == InvalidRef || tri.IsExternal(e)) continue;
        const NavTriangle& n = *mesh.GetTriangle(static_cast<uint16_t>(tri.m_Neighbours[e] & 0xFFFFu));
        bool back = false;
        for (int k = 0; k < 3; ++k) back = back || (n.m_Neighbours[k] & 0xFFFFu) == t;
        EXPECT_TRUE(back && !n.IsFree()) << t << " edge " << e;
      }
    }
    return total;
  }

  // Edges that another live triangle holds reversed but that are not linked:
  // walls inside the floor that no area sum shows.
  static int UnlinkedShared(NavMesh& mesh) {
    int bad = 0;
    for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) {
      const NavTriangle& a = *mesh.GetTriangle(t);
      if (a.IsFree()) continue;
      for (int e = 0; e < 3; ++e) {
        if (a.m_Neighbours[e] != InvalidRef) continue;
        for (uint16_t u = 0; u < mesh.GetTriangleCount(); ++u) {
          const NavTriangle& b = *mesh.GetTriangle(u);
          if (b.IsFree() || u == t) continue;
          for (int k = 0; k < 3; ++k) {
            if (b.m_Vertices[k] == a.m_Vertices[(e + 1) % 3] && b.m_Vertices[(k + 1) % 3] == a.m_Vertices[e]) {
              ++bad;
            }
          }
        }
      }
    }
    return bad;
  }
  static float PathLength(std::vector<NavVector>* route = nullptr) {
    PathQuery q = Query(0.5f, 2.5f, 5.5f, 2.5f);
    q.m_Start.m_PatchType = 0xFE;
    q.m_Destination.m_PatchType = 0xFE;
    PathResult result;
    EXPECT_EQ(Finder().PathRequest(q, result, nullptr), PathFound);
    float l = 0.0f;
    const std::vector<NavVector> points = Points(result, &l);
    if (route) *route = points;
    return l;
  }
};

TEST_F(DynamicOpsTest, QueuedActorIsCutIntoTheMeshAndItsRemovalFreesTheWayAgain) {
  const MeshId id = Load(GridMesh(6, 5, 1.0f, 0x300));
  NavMesh& mesh = Mesh(id);
  BoxFootprintActor wall(7, 0.5f, 1.7f);
  wall.Place(3.0f, 2.5f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(wall));
  EXPECT_NEAR(PathLength(), 5.0f, 1e-3f);

  // Listeners learn of the triangles each processing step changed.
  uint32_t told = 0;
  ListenerDelegate listener;
  listener.m_Object = &told;
  listener.m_Function = [](void* object, const void* argument) {
    *static_cast<uint32_t*>(object) += static_cast<const NavMeshChangeRecord*>(argument)->m_ChangedTriangles.GetCount();
  };
  Manager().AddListener(&listener);

  // Nothing changes until the queue is worked off.
  Manager().QueueActorUpdate(7);
  EXPECT_NEAR(PathLength(), 5.0f, 1e-3f);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_FALSE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_EQ(wall.m_FootprintApplied, 1);
  EXPECT_TRUE(mesh.m_PatchActors.Contains(7));
  EXPECT_NEAR(CheckMesh(mesh), 30.0, 1e-3);
  EXPECT_EQ(UnlinkedShared(mesh), 0);
  uint32_t cutLive = 0;
  for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) cutLive += mesh.GetTriangle(t)->IsFree() ? 0 : 1;
  EXPECT_GT(cutLive, 60u);
  std::vector<NavVector> route;
  EXPECT_GT(PathLength(&route), 5.5f);
  for (const NavVector& p : route) {
    EXPECT_FALSE(p.x > 2.51f && p.x < 3.49f && p.y > 0.81f && p.y < 4.19f) << p.x << ", " << p.y;
  }
  EXPECT_NE(told, 0u);
  told = 0;

  // A second update removes the applied footprint before cutting it again.
  Manager().QueueActorUpdate(7);
  NavArray<DynamicOperation> queued;
  Ops().CopyQueue(queued);
  ASSERT_EQ(queued.GetCount(), 2u);
  EXPECT_EQ(queued[0].m_Kind, RemoveFootprint);
  EXPECT_EQ(queued[1].m_Kind, AddFootprint);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_GT(PathLength(), 5.5f);

  Manager().QueueActorRemoval(7);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_EQ(wall.m_FootprintApplied, 0);
  EXPECT_FALSE(mesh.m_PatchActors.Contains(7));
  EXPECT_NEAR(CheckMesh(mesh), 30.0, 1e-3);
  for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) {
    EXPECT_FALSE(!mesh.GetTriangle(t)->IsFree() && mesh.GetTriangle(t)->IsPatched()) << t;
  }
  EXPECT_EQ(UnlinkedShared(mesh), 0);
  EXPECT_NEAR(PathLength(), 5.0f, 1e-3f);
  EXPECT_NE(told, 0u);
  // The vertices the cut made inside the floor are gone again: the floor
  // is back to as many triangles as it had.
  uint32_t live = 0, patchVertices = 0;
  for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) live += mesh.GetTriangle(t)->IsFree() ? 0 : 1;
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const Vertex& vertex = mesh.GetVertex(v);
    patchVertices += (!vertex.IsFree() && !vertex.IsFixed()) ? 1 : 0;
  }
  EXPECT_EQ(live, 60u);
  EXPECT_EQ(patchVertices, 0u);
  Manager().RemoveListener(&listener);
  GetActorManager()->UnregisterActor(wall, false);
}

TEST_F(DynamicOpsTest, BudgetAndCoalescingDecideWhatRuns) {
  StepClock clock;
  Ops().SetClock(&clock);
  BoxFootprintActor a(7, 0.5f, 0.5f), b(8, 0.5f, 0.5f);
  a.Place(50.0f, 50.0f);
  b.Place(60.0f, 50.0f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(a));
  ASSERT_TRUE(GetActorManager()->RegisterActor(b));

  // An empty queue does nothing; an unknown actor queues nothing.
  EXPECT_FALSE(Manager().ProcessDynamicOperations(0, false));
  EXPECT_EQ(Ops().GetSampleCount(), 1u);
  Manager().QueueActorUpdate(99);
  EXPECT_EQ(Ops().GetQueuedCount(), 0u);

  // One add gives its kind an average (10 us per clock read).
  Manager().QueueActorUpdate(8);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(0, false));
  EXPECT_EQ(Ops().GetAverageOperationTime(AddFootprint), 10u);
  EXPECT_EQ(b.m_FootprintApplied, 1);

  // remove, add, remove, add of one actor and an update of another: the
  // second remove runs first; with no budget left nothing else may start.
  Manager().QueueActorRemoval(7);
  Manager().QueueActorUpdate(7);
  Manager().QueueActorRemoval(7);
  Manager().QueueActorUpdate(8);  // applied: remove then add
  Manager().QueueActorUpdate(7);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(0, false));
  NavArray<DynamicOperation> queued;
  Ops().CopyQueue(queued);
  // The remove of 7 gave removals an average, so the remove of 8 stops the
  // call; the last add of 7 stays queued behind the others, in order.
  ASSERT_EQ(queued.GetCount(), 3u);
  const int32_t expected[3][2] = {{8, RemoveFootprint}, {8, AddFootprint}, {7, AddFootprint}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queued[i].m_ActorId, expected[i][0]) << i;
    EXPECT_EQ(queued[i].m_Kind, expected[i][1]) << i;
  }
  EXPECT_EQ(a.m_FootprintApplied, 0);

  // A budget that fits runs the rest; force runs everything regardless.
  EXPECT_TRUE(Manager().ProcessDynamicOperations(25, false));
  EXPECT_EQ(Ops().GetQueuedCount(), 0u);
  EXPECT_EQ(a.m_FootprintApplied, 1);

  // Unregistration drops the actor's queued work and queues its removal.
  Manager().QueueActorUpdate(7);
  GetActorManager()->UnregisterActor(a, false);
  Ops().CopyQueue(queued);
  ASSERT_EQ(queued.GetCount(), 1u);
  EXPECT_EQ(queued[0].m_Kind, RemoveFootprint);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(-5, false));
  EXPECT_EQ(Ops().GetQueuedCount(), 0u);

  // The shared sample count stops at 100.
  for (int i = 0; i < 120; ++i) {
    Manager().QueueActorRemoval(8);
    Manager().ProcessDynamicOperations(0, true);
  }
  EXPECT_EQ(Ops().GetSampleCount(), 100u);
  GetActorManager()->UnregisterActor(b, false);
}

// Live triangles and the vertices in use that patching made.
void DynamicOpsCount(NavMesh& mesh, uint32_t& live, uint32_t& patchVertices) {
  live = patchVertices = 0;
  for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) live += mesh.GetTriangle(t)->IsFree() ? 0 : 1;
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const Vertex& vertex = mesh.GetVertex(v);
    patchVertices += (!vertex.IsFree() && !vertex.IsFixed() && vertex.m_RefCount > 0) ? 1 : 0;
  }
}

// Footprints inside the floor, across its outer border, over a corner and
// over two borders: taking them out again removes every vertex they made,
// also those on the straight outer border, and leaves the floor as it was.
TEST_F(DynamicOpsTest, RemovalRestoresTheFloorWhereverTheFootprintLay) {
  const MeshId id = Load(GridMesh(6, 5, 1.0f, 0x320));
  NavMesh& mesh = Mesh(id);
  struct Case {
    const char* name;
    float x, y, hx, hy;
  };
  const Case cases[] = {
      {"inside", 3.2f, 2.4f, 0.6f, 0.7f},
      {"across the bottom border", 3.3f, 0.0f, 0.6f, 0.4f},
      {"across the left border", 0.0f, 2.6f, 0.3f, 0.8f},
      {"over a corner", 6.0f, 5.0f, 0.7f, 0.6f},
      {"across the whole floor", 3.1f, 2.5f, 0.4f, 3.2f},
  };
  for (const Case& c : cases) {
    BoxFootprintActor box(11, c.hx, c.hy);
    box.Place(c.x, c.y);
    ASSERT_TRUE(GetActorManager()->RegisterActor(box)) << c.name;
    Manager().QueueActorUpdate(11);
    EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true)) << c.name;
    EXPECT_TRUE(mesh.m_PatchActors.Contains(11)) << c.name;
    uint32_t live = 0, made = 0;
    DynamicOpsCount(mesh, live, made);
    EXPECT_GT(made, 0u) << c.name;
    EXPECT_NEAR(CheckMesh(mesh), 30.0, 1e-3) << c.name;
    EXPECT_EQ(UnlinkedShared(mesh), 0) << c.name;

    Manager().QueueActorRemoval(11);
    EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true)) << c.name;
    DynamicOpsCount(mesh, live, made);
    EXPECT_EQ(live, 60u) << c.name;
    EXPECT_EQ(made, 0u) << c.name;
    EXPECT_NEAR(CheckMesh(mesh), 30.0, 1e-3) << c.name;
    EXPECT_EQ(UnlinkedShared(mesh), 0) << c.name;
    EXPECT_NEAR(PathLength(), 5.0f, 1e-3f) << c.name;
    GetActorManager()->UnregisterActor(box, false);
    Manager().ProcessDynamicOperations(1000, true);
  }
}

// A second footprint overlapping the first one: removing it takes out its
// vertices on the first one's straight sides too, each side keeping its own
// actors, so the first footprint is left as it was cut alone.
TEST_F(DynamicOpsTest, RemovingAnOverlappingFootprintLeavesTheOtherOne) {
  const MeshId id = Load(GridMesh(6, 5, 1.0f, 0x330));
  NavMesh& mesh = Mesh(id);
  BoxFootprintActor first(12, 1.0f, 1.0f);
  first.Place(2.5f, 2.5f);
  BoxFootprintActor second(13, 0.6f, 0.5f);
  second.Place(3.5f, 2.2f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(first));
  ASSERT_TRUE(GetActorManager()->RegisterActor(second));
  auto patchedArea = [&](int32_t actor) {
    double area = 0.0;
    for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) {
      if (mesh.GetTriangle(t)->IsFree() || !mesh.GetDynamicHandler()->HasActor(t, actor)) continue;
      NavVector c[3];
      mesh.GetTriangleVertices(t, c, false);
      area += 0.5 * ((c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x));
    }
    return area;
  };
  Manager().QueueActorUpdate(12);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  uint32_t live = 0, alone = 0;
  DynamicOpsCount(mesh, live, alone);
  const double area = patchedArea(12);
  EXPECT_NEAR(area, 4.0, 1e-3);

  Manager().QueueActorUpdate(13);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  uint32_t both = 0;
  DynamicOpsCount(mesh, live, both);
  EXPECT_GT(both, alone);
  EXPECT_NEAR(patchedArea(12), area, 1e-3);
  EXPECT_NEAR(patchedArea(13), 1.2, 1e-3);

  Manager().QueueActorRemoval(13);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  // What is left of the patch vertices lies on the first footprint's
  // outline (vertices in the middle of its straight sides may go too).
  uint32_t after = 0;
  DynamicOpsCount(mesh, live, after);
  EXPECT_LE(after, alone);
  for (uint32_t v = 0; v < mesh.GetVertexCount(); ++v) {
    const Vertex& vertex = mesh.GetVertex(v);
    if (vertex.IsFree() || vertex.IsFixed() || vertex.m_RefCount <= 0) continue;
    bool onFirst = false;
    for (uint16_t t = 0; t < mesh.GetTriangleCount(); ++t) {
      const NavTriangle& tri = *mesh.GetTriangle(t);
      if (tri.IsFree() || !mesh.GetDynamicHandler()->HasActor(t, 12)) continue;
      for (int32_t corner : tri.m_Vertices) onFirst = onFirst || corner == static_cast<int32_t>(v);
    }
    EXPECT_TRUE(onFirst) << v;
  }
  EXPECT_NEAR(patchedArea(12), area, 1e-3);
  EXPECT_NEAR(patchedArea(13), 0.0, 1e-6);
  EXPECT_NEAR(CheckMesh(mesh), 30.0, 1e-3);
  EXPECT_EQ(UnlinkedShared(mesh), 0);
  GetActorManager()->UnregisterActor(second, false);
  GetActorManager()->UnregisterActor(first, false);
  Manager().ProcessDynamicOperations(1000, true);
}

// Paths handed to the processing step learn whether the cut changed the
// triangles they run over; a path already known as changed stays so.
TEST_F(DynamicOpsTest, PathsOverChangedTrianglesAreMarkedChanged) {
  Load(GridMesh(6, 5, 1.0f, 0x340));
  BoxFootprintActor wall(14, 0.5f, 1.7f);
  wall.Place(3.0f, 2.5f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(wall));
  struct Case {
    float x0, y0, x1, y1;
    uint32_t before, after;
  };
  const Case cases[] = {
      {0.5f, 2.5f, 5.5f, 2.5f, PathResult::StatusValid, PathResult::StatusChanged},  // through the wall
      {0.5f, 4.7f, 1.5f, 4.7f, PathResult::StatusValid, PathResult::StatusValid},    // far from it
      {0.5f, 4.5f, 1.5f, 4.5f, PathResult::StatusChanged, PathResult::StatusChanged},
  };
  std::vector<std::unique_ptr<PathResult>> results;
  NavArray<PathResult*> paths;
  for (const Case& c : cases) {
    results.push_back(std::make_unique<PathResult>());
    ASSERT_EQ(Finder().PathRequest(Query(c.x0, c.y0, c.x1, c.y1), *results.back(), nullptr), PathFound);
    results.back()->m_Status = c.before;
    paths.Append(results.back().get());
  }
  Manager().QueueActorUpdate(14);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true, &paths));
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i]->m_Status, cases[i].after) << i;
  GetActorManager()->UnregisterActor(wall, false);
  Manager().ProcessDynamicOperations(1000, true);
}

// Walks a chain of border records forward from a border until it comes back;
// the number of borders met, or -1 when the chain breaks or runs too long.
int DynamicOpsChainLength(NavMesh& mesh, uint16_t first) {
  uint16_t at = first;
  for (int count = 1; count <= 1000; ++count) {
    const NavMeshBorder* b = mesh.GetBorder(at);
    if (!b || b->m_Free || b->m_Next == InvalidRef || RefMeshIndex(b->m_Next) != mesh.GetMeshIndex()) return -1;
    const NavMeshBorder* next = mesh.GetBorder(RefElementIndex(b->m_Next));
    if (!next || next->m_Previous != MakeRef(mesh.GetMeshIndex(), at) || next->m_VertexA != b->m_VertexB) return -1;
    at = RefElementIndex(b->m_Next);
    if (at == first) return count;
  }
  return -1;
}

// A floor that keeps border records: its outline is chained when it is
// loaded with relinking; a footprint adds a closed chain of patched-side
// borders around the cut, and its removal takes them away again.
TEST_F(DynamicOpsTest, BorderChainsFollowTheFootprint) {
  testsupport::NavRecordMesh m = GridMesh(6, 5, 1.0f, 0x310);
  m.borderTracking = true;
  m.AddOpenEdgeBorders();
  for (testsupport::NavRecordBorder& b : m.borders) {
    b.previous = b.next = testsupport::NavRecordRef{};
    b.open = true;
  }
  testsupport::NavByteSerializer reader(testsupport::NavMeshRecordWriter(false).Write(m, NavMeshVersion), false);
  const MeshId id = Manager().LoadNavMesh(reader, true, true, true, false);
  ASSERT_NE(id, InvalidMeshId);
  NavMesh& mesh = Mesh(id);
  ASSERT_EQ(mesh.GetBorderCount(), 22);
  EXPECT_EQ(DynamicOpsChainLength(mesh, 0), 22);

  struct Told : BorderListener {
    void OnBordersUpdated(uint8_t, NavMesh& m, const AxisBox&, const NavArray<uint16_t>&, const NavArray<uint16_t>&,
                          const NavArray<uint16_t>&, const NavArray<uint16_t>&) override {
      meshes.push_back(&m);
    }
    std::vector<NavMesh*> meshes;
  } told;
  Manager().SetBorderListener(&told);

  BoxFootprintActor wall(7, 0.5f, 1.0f);
  wall.Place(3.0f, 2.5f);
  ASSERT_TRUE(GetActorManager()->RegisterActor(wall));
  Manager().QueueActorUpdate(7);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_EQ(told.meshes, std::vector<NavMesh*>{&mesh});
  // One contour of patched-side borders goes round the cut.
  std::vector<uint16_t> side;
  for (uint16_t i = 0; i < mesh.GetBorderCount(); ++i) {
    const NavMeshBorder& b = *mesh.GetBorder(i);
    if (b.m_Free) continue;
    const NavTriangle& owner = *mesh.GetTriangle(RefElementIndex(b.m_Owner));
    EXPECT_FALSE(owner.IsFree()) << i;
    if (!b.m_Side) {
      EXPECT_EQ(DynamicOpsChainLength(mesh, i), 22) << i;
      continue;
    }
    side.push_back(i);
    EXPECT_TRUE(owner.IsPatched()) << i;
    EXPECT_FALSE(b.m_Open) << i;
  }
  EXPECT_GE(side.size(), 4u);
  for (uint16_t i : side) EXPECT_EQ(DynamicOpsChainLength(mesh, i), static_cast<int>(side.size())) << i;

  Manager().QueueActorRemoval(7);
  EXPECT_TRUE(Manager().ProcessDynamicOperations(1000, true));
  EXPECT_EQ(told.meshes.size(), 2u);
  uint32_t used = 0;
  for (uint16_t i = 0; i < mesh.GetBorderCount(); ++i) {
    const NavMeshBorder& b = *mesh.GetBorder(i);
    if (b.m_Free) continue;
    ++used;
    EXPECT_FALSE(b.m_Side) << i;
    EXPECT_EQ(DynamicOpsChainLength(mesh, i), 22) << i;
  }
  EXPECT_EQ(used, 22u);
  Manager().SetBorderListener(nullptr);
  GetActorManager()->UnregisterActor(wall, false);
}

}  // namespace
}  // namespace Sextan::testing
