// Multistates: the meshes of the current stage are active and stitched to
// the meshes around them; switching the stage swaps them and queues their
// footprints; composite multistates switch with their components.
#include <gtest/gtest.h>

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
