// Multistates: the meshes of the current stage are active and stitched to
// the meshes around them; switching the stage swaps them and queues their
// footprints; composite multistates switch with their components.
#include <gtest/gtest.h>

#include <set>

#include "managerfixtures.h"
#include "sextan/dynamic/dynamicopmanager.h"
#include "sextan/multistate/multistatemanager.h"

namespace Sextan::testing {
namespace {

class MultiStateTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (g_NavMeshManager) Manager().GetDynamicOpManager()->DiscardQueue();
    ManagerTest::TearDown();
  }
  // A 2 x 2 floor of unit cells at x 0-2 for a stage of multistate 5; its
  // side x = 2 borders on meshes of no multistate.
  static testsupport::NavRecordMesh StageMesh(MeshId id, uint16_t stage) {
    testsupport::NavRecordMesh m = GridMesh(2, 2, 1.0f, id);
    m.multiStateId = 5;
    m.multiStateStage = stage;
    m.stitchLists = {{0, {{{2, 0, 0}, {2, 2, 0}}}}};
    return m;
  }
  // Edges of a whose neighbour lies in b.
  static int LinksInto(MeshId a, MeshId b) {
    NavMesh& from = Mesh(a);
    int count = 0;
    for (uint16_t t = 0; t < from.GetTriangleCount(); ++t) {
      for (TriangleRef n : from.GetTriangle(t)->m_Neighbours) {
        count += n != InvalidRef && RefMeshIndex(n) == Index(b) ? 1 : 0;
      }
    }
    return count;
  }
  static uint32_t Queued() { return Manager().GetDynamicOpManager()->GetQueuedCount(); }
  static bool Logged(uint32_t code) {
    for (const auto& m : LogRecorder::Messages()) {
      if (m.code == code) return true;
    }
    return false;
  }
};

TEST_F(MultiStateTest, SwitchingTheStageSwapsWhichMeshesAreWalkableAndStitched) {
  testsupport::NavRecordMesh client = MovedGrid(2, 2, 2.0f, 0.0f, 0x510);
  client.stitchLists = {{5, {{{2, 2, 0}, {2, 0, 0}}}}};
  ASSERT_EQ(Load(client), 0x510u);
  ASSERT_EQ(Load(StageMesh(0x501, 0)), 0x501u);
  ASSERT_EQ(Load(StageMesh(0x502, 1)), 0x502u);
  EXPECT_TRUE(Manager().MultiStateExists(5));
  EXPECT_FALSE(Manager().MultiStateExists(6));
  uint16_t stage = 0xFFFF;
  EXPECT_TRUE(Manager().GetMultiStateStage(5, stage));
  EXPECT_EQ(stage, 0);
  EXPECT_TRUE(Mesh(0x501).IsActive());
  EXPECT_FALSE(Mesh(0x502).IsActive());
  EXPECT_EQ(LinksInto(0x510, 0x501), 0);

  // Stitching the current stage links it edge for edge, both ways.
  EXPECT_TRUE(Manager().StitchMultiState(5, true));
  EXPECT_EQ(LinksInto(0x510, 0x501), 2);
  EXPECT_EQ(LinksInto(0x501, 0x510), 2);
  EXPECT_EQ(Queued(), 0u);

  struct Step {
    uint16_t stage;
    bool firstActive, secondActive;
    int firstLinks, secondLinks;
  };
  // Switching to the stage it has switches it off and on again.
  for (const Step& s : {Step{1, false, true, 0, 2}, Step{1, false, true, 0, 2}, Step{0, true, false, 2, 0}}) {
    const uint32_t before = Queued();
    EXPECT_TRUE(Manager().SetMultiStateStage(5, s.stage));
    EXPECT_EQ(Mesh(0x501).IsActive(), s.firstActive) << s.stage;
    EXPECT_EQ(Mesh(0x502).IsActive(), s.secondActive) << s.stage;
    EXPECT_EQ(LinksInto(0x510, 0x501), s.firstLinks) << s.stage;
    EXPECT_EQ(LinksInto(0x501, 0x510), s.firstLinks) << s.stage;
    EXPECT_EQ(LinksInto(0x510, 0x502), s.secondLinks) << s.stage;
    EXPECT_EQ(LinksInto(0x502, 0x510), s.secondLinks) << s.stage;
    // One footprint operation for the stage's one mesh.
    EXPECT_EQ(Queued(), before + 1) << s.stage;
  }

  // A stage without meshes cannot be activated, but the multistate exists.
  {
    LogRecorder log;
    EXPECT_TRUE(Manager().SetMultiStateStage(5, 3));
    EXPECT_TRUE(Logged(0x2800000d));
    EXPECT_TRUE(Logged(0x2800000e));
    EXPECT_FALSE(Mesh(0x501).IsActive());
    EXPECT_EQ(LinksInto(0x510, 0x501), 0);
    EXPECT_FALSE(Manager().SetMultiStateStage(77, 0));
    EXPECT_TRUE(Logged(0x2800000c));
  }

  // The multistate lives while a stitch client borders on it.
  EXPECT_TRUE(Manager().DestroyNavMesh(0x501, true));
  EXPECT_TRUE(Manager().DestroyNavMesh(0x502, true));
  EXPECT_TRUE(Manager().MultiStateExists(5));
  EXPECT_TRUE(Manager().DestroyNavMesh(0x510, true));
  EXPECT_FALSE(Manager().MultiStateExists(5));
}

// Keeps border records for the outline of the mesh, except along the
// vertical line x = seam (a stitch border), none of them linked yet.
testsupport::NavRecordMesh MultiStateTrackedOutline(testsupport::NavRecordMesh m, float seam) {
  m.borderTracking = true;
  m.AddOpenEdgeBorders();
  std::vector<testsupport::NavRecordBorder> kept;
  for (const testsupport::NavRecordBorder& b : m.borders) {
    if (m.vertices[b.vertexA].x == seam && m.vertices[b.vertexB].x == seam) continue;
    kept.push_back(b);
    kept.back().previous = kept.back().next = testsupport::NavRecordRef{};
    kept.back().open = true;
  }
  m.borders = kept;
  return m;
}

// Border chains of tracked meshes run on across the stitch border of the
// current stage: stitching links the outline of the stage mesh and its
// neighbour into one closed chain, and switching the stage moves the chain
// onto the new stage's mesh.
TEST_F(MultiStateTest, BorderChainsRunAcrossTheStitchedStage) {
  // The stitch border given edge for edge, in each side's own direction,
  // so its edges are external edges where a chain stops.
  testsupport::NavRecordMesh client = MovedGrid(2, 2, 2.0f, 0.0f, 0x540);
  client.stitchLists = {{5, {{{2, 2, 0}, {2, 1, 0}}, {{2, 1, 0}, {2, 0, 0}}}}};
  auto load = [](testsupport::NavRecordMesh m) {
    if (m.multiStateId == 5) m.stitchLists = {{0, {{{2, 0, 0}, {2, 1, 0}}, {{2, 1, 0}, {2, 2, 0}}}}};
    testsupport::NavByteSerializer reader(
        testsupport::NavMeshRecordWriter(false).Write(MultiStateTrackedOutline(m, 2.0f), NavMeshVersion), false);
    return Manager().LoadNavMesh(reader, true, true, true, false);
  };
  ASSERT_EQ(load(client), 0x540u);
  ASSERT_EQ(load(StageMesh(0x541, 0)), 0x541u);
  ASSERT_EQ(load(StageMesh(0x542, 1)), 0x542u);

  // The closed chain through the border, following next links across
  // meshes, with the meshes it passed; -1 when it breaks.
  auto chain = [](MeshId id, std::set<MeshId>& passed) {
    NavMesh* mesh = &Mesh(id);
    uint16_t at = 0;
    for (int count = 1; count <= 100; ++count) {
      passed.insert(mesh->GetMeshId());
      const NavMeshBorder* b = mesh->GetBorder(at);
      if (!b || b->m_Free || b->m_Next == InvalidRef) return -1;
      NavMesh* next = Manager().GetNavMesh(RefMeshIndex(b->m_Next));
      const NavMeshBorder* n = next ? next->GetBorder(RefElementIndex(b->m_Next)) : nullptr;
      if (!n || n->m_Previous != MakeRef(mesh->GetMeshIndex(), at)) return -1;
      const NavVector& joint = mesh->GetVertices()[b->m_VertexB].m_Position;
      const NavVector& start = next->GetVertices()[n->m_VertexA].m_Position;
      if (start.x != joint.x || start.y != joint.y) return -1;
      mesh = next;
      at = RefElementIndex(b->m_Next);
      if (mesh->GetMeshId() == id && at == 0) return count;
    }
    return -1;
  };
  std::set<MeshId> passed;
  EXPECT_EQ(chain(0x540, passed), -1);  // ends at the stitch border

  auto expectOneChainThrough = [&](MeshId stageMesh) {
    for (MeshId from : {MeshId{0x540}, stageMesh}) {
      passed.clear();
      EXPECT_EQ(chain(from, passed), 12) << std::hex << from;
      EXPECT_EQ(passed, (std::set<MeshId>{0x540, stageMesh})) << std::hex << from;
    }
  };
  EXPECT_TRUE(Manager().StitchMultiState(5, true));
  expectOneChainThrough(0x541);
  struct Step {
    uint16_t stage;
    MeshId stageMesh;
  };
  for (const Step& s : {Step{1, 0x542}, Step{0, 0x541}}) {
    SCOPED_TRACE(s.stage);
    EXPECT_TRUE(Manager().SetMultiStateStage(5, s.stage));
    expectOneChainThrough(s.stageMesh);
  }
}

// A mesh of stage 3 gives its new multistate four stages, the first three
// without meshes; a stitch border naming a multistate that does not exist is
// reported when the stage is stitched and links nothing.
TEST_F(MultiStateTest, StagesGrowToTheMeshStageAndUnknownNeighboursAreReported) {
  testsupport::NavRecordMesh m = StageMesh(0x530, 3);
  m.multiStateId = 12;
  m.stitchLists = {{42, {{{2, 0, 0}, {2, 2, 0}}}}};
  ASSERT_EQ(Load(m), 0x530u);
  const NavMeshMultiState* multiState = Manager().GetMultiStateManager()->FindMultiState(12);
  ASSERT_NE(multiState, nullptr);
  ASSERT_EQ(multiState->m_Stages.GetCount(), 4u);
  for (uint32_t stage = 0; stage < 3; ++stage) EXPECT_EQ(multiState->m_Stages[stage], nullptr) << stage;
  ASSERT_NE(multiState->m_Stages[3], nullptr);
  EXPECT_FALSE(Mesh(0x530).IsActive());  // stage 0 is current
  LogRecorder log;
  EXPECT_TRUE(Manager().SetMultiStateStage(12, 3));
  EXPECT_TRUE(Mesh(0x530).IsActive());
  EXPECT_TRUE(Logged(0x4800000a));
  EXPECT_EQ(Mesh(0x530).m_StitchedMeshIds.GetCount(), 0u);
}

// Composite 8 of components 8 (2 stages) and 9 (3 stages): its mesh of
// combined stage 5 becomes current when 8 is at 1 and 9 at 2.
TEST_F(MultiStateTest, ACompositeSwitchesWithItsComponents) {
  testsupport::NavRecordMesh m = GridMesh(1, 1, 1.0f, 0x520);
  m.multiStateId = 8;
  m.multiStateStage = 5;
  m.pairs = {{8, 2}, {9, 3}};
  ASSERT_EQ(Load(m), 0x520u);
  EXPECT_TRUE(Manager().MultiStateExists(9));
  EXPECT_FALSE(Mesh(0x520).IsActive());
  struct Switch {
    uint16_t id, stage;
    bool active;
  };
  for (const Switch& s : {Switch{8, 1, false}, Switch{9, 2, true}, Switch{9, 1, false}}) {
    EXPECT_TRUE(Manager().SetMultiStateStage(s.id, s.stage));
    EXPECT_EQ(Mesh(0x520).IsActive(), s.active) << s.id << ":" << s.stage;
    uint16_t stage = 0xFFFF;
    EXPECT_TRUE(Manager().GetMultiStateStage(s.id, stage));
    EXPECT_EQ(stage, s.stage);
  }
}

}  // namespace
}  // namespace Sextan::testing
