// The renderer's view switches as the cull and the draw states see them:
// environment capture and mirroring change the visibility manager's display
// masks and the culled winding, and each rendered view keeps a copy of the
// manager's object bounds and eye cells.
#include <gtest/gtest.h>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "d3d9/testing.h"
#include "kernel/game/gamedescriptor.h"
#include "lighting/renderstatetables.h"
#include "visibilitysupport.h"

namespace {

using mth::Vector3;
using zevvistest::Recorder;
using zevvistest::TestOwner;

// Set on an owner, this display flag takes it out of the cull while environment capture is on. The
// initial flags leave it clear.
constexpr uint32_t kSwitchesCaptureHidden = 0x8000;
// Works the other way round: an owner must have this bit to pass the cull of a mirrored view, and
// the initial flags set it.
constexpr uint32_t kSwitchesReflected = 0x80000;

// Keeps every owner made through Owner() and deletes them before the base fixture is torn down, so
// tests never free one themselves.
class RendererSwitches : public zevvistest::VisibilityFixture {
 protected:
  void TearDown() override {
    for (TestOwner* owner : m_Owners) delete owner;
    m_Owners.clear();
    VisibilityFixture::TearDown();
  }
  TestOwner* Owner(const Vector3& min, const Vector3& max, uint16_t cell, uint32_t displayFlags) {
    TestOwner* owner = MakeOwner(min, max, cell, 0x20);
    // The cull reads the display flags as they stand; bounds were grown
    // with the initial ones, which hold the bounds bits either way.
    owner->mu32_DisplayFlags = displayFlags;
    m_Owners.push_back(owner);
    return owner;
  }
  std::vector<TestOwner*> m_Owners;
};

TEST_F(RendererSwitches, CaptureAndMirrorFilterTheCullAndComeBackOff) {
  m_Manager->ResetScene(0, 1);
  PlaceCamera(Vector3(0, 0, 0));
  const uint32_t initial = ViewOwner::kInitialDisplayFlags;
  ASSERT_NE(initial & kSwitchesReflected, 0u) << "owners are reflected unless told otherwise";
  ASSERT_EQ(initial & kSwitchesCaptureHidden, 0u);
  // The three owners share one box and one cell, so a difference in what the cull reports can only
  // come from their display flags.
  TestOwner* plain = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0, initial);
  TestOwner* notReflected = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0, initial & ~kSwitchesReflected);
  TestOwner* hiddenInCapture = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0, initial | kSwitchesCaptureHidden);
  const uint32_t required = m_Manager->mu32_RequiredDisplayFlags;
  const uint32_t excluded = m_Manager->mu32_ExcludedDisplayFlags;

  // Capture drops just the owner with 0x8000, mirroring just the one without 0x80000. With both
  // on, as in {1, 1}, only the plain owner is left.
  const struct {
    uint32_t capture, mirrored;
    bool plain, notReflected, hiddenInCapture;
  } cases[] = {
      {0, 0, true, true, true},
      {1, 0, true, true, false},
      {0, 1, true, false, true},
      {1, 1, true, false, false},
  };
  // One recorder serves all four cases, so a cull must not keep owners from the one before:
  // hiddenInCapture is seen in the first case and has to be missing in the second.
  Recorder recorder(0x20);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "capture " << c.capture << ", mirrored " << c.mirrored);
    m_Renderer->SetEnvironmentCapture(c.capture);
    m_Renderer->SetMirrored(c.mirrored);
    m_Renderer->SetMirrored(c.mirrored);  // a repeat changes nothing
    EXPECT_EQ((m_Renderer->GetState() & zev::Renderer::kStateEnvironmentCapture) != 0, c.capture != 0);
    EXPECT_EQ(m_Renderer->GetWinding(), c.mirrored);
    m_Manager->Cull(0, &recorder);
    EXPECT_EQ(recorder.Has(plain), c.plain);
    EXPECT_EQ(recorder.Has(notReflected), c.notReflected);
    EXPECT_EQ(recorder.Has(hiddenInCapture), c.hiddenInCapture);
    // Both switches go off before the next case, so each case starts from the masks saved above.
    m_Renderer->SetEnvironmentCapture(0);
    m_Renderer->SetMirrored(0);
    EXPECT_EQ(m_Manager->mu32_RequiredDisplayFlags, required) << "only the switch's own bit comes and goes";
    EXPECT_EQ(m_Manager->mu32_ExcludedDisplayFlags, excluded);
  }
}

TEST_F(RendererSwitches, MirroringSwapsTheWindingTheStateTablesCull) {
  ASSERT_TRUE(Attach(0));
  RenderStateTables* tables = m_Renderer->GetStateTables();
  ASSERT_NE(tables, nullptr);
  d3d9::IDirect3DDevice9* device = zev::g_pGfxDevice->GetD3DDevice();
  // Reads the cull mode the device last received, not what the tables believe they set.
  const auto culled = [&] { return d3d9::testing::State(device).renderStates[d3d9::D3DRS_CULLMODE]; };
  tables->SetCullMode(1, 0);
  EXPECT_EQ(culled(), static_cast<uint32_t>(d3d9::D3DCULL_CW));
  m_Renderer->SetMirrored(1);
  // The arguments stay 1 and 0 throughout. The mode is set again after each switch so that it
  // reaches the device under the new winding.
  tables->SetCullMode(1, 0);
  EXPECT_EQ(culled(), static_cast<uint32_t>(d3d9::D3DCULL_CCW)) << "a mirrored view culls the other faces";
  m_Renderer->SetMirrored(0);
  tables->SetCullMode(1, 0);
  EXPECT_EQ(culled(), static_cast<uint32_t>(d3d9::D3DCULL_CW));

  // Tables made again while a view is mirrored start mirrored.
  m_Renderer->SetMirrored(1);
  m_Renderer->Shutdown();
  ASSERT_TRUE(Attach(0));
  // The tables are fetched again because the earlier pointer belongs to the set made before the
  // shutdown.
  EXPECT_TRUE(m_Renderer->GetStateTables()->mb_Mirror);
  m_Renderer->SetMirrored(0);
  EXPECT_FALSE(m_Renderer->GetStateTables()->mb_Mirror);
}

TEST_F(RendererSwitches, EachViewKeepsTheCullsBoundsAndEyeCells) {
  ASSERT_TRUE(Attach(0));
  m_Manager->ResetScene(0, 2);
  m_Manager->CreateFlatCell(0, 1);
  m_Manager->SetCellBox(0, 1, Vector3(-50, -50, -50), Vector3(50, 50, 50));
  m_Manager->FinishScene(0);
  // Neither box gives the expected bounds alone; the two have to be merged.
  Owner(Vector3(-1, 20, -2), Vector3(3, 21, 1), 1, ViewOwner::kInitialDisplayFlags);
  Owner(Vector3(-4, 22, -1), Vector3(1, 23, 5), 1, ViewOwner::kInitialDisplayFlags);

  renderer::RenderView view;
  view.m_Viewport = zev::g_pViewportState->m_Main;
  ASSERT_TRUE(m_Renderer->QueueView(view));
  // Attached with 0, the renderer draws on the calling thread, so the results can be read without
  // a wait.
  m_Renderer->Render(0, 0);

  // The smallest and largest corner of both boxes: x is min(-1, -4) = -4 to max(3, 1) = 3, y is 20
  // to 23, z is -2 to 5.
  const mth::Vector4 expected[2] = {mth::Vector4(-4, 20, -2, 0), mth::Vector4(3, 23, 5, 0)};
  for (int corner = 0; corner < 2; ++corner)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m_Renderer->GetVisibilityBounds(corner)[k], expected[corner][k]) << corner;
  ASSERT_EQ(m_Renderer->GetEyeCellCount(), 1u) << "the camera stands in cell 1";
  EXPECT_EQ(m_Renderer->GetEyeCells()[0], 1u);
  // The manager moves on; the view's copy stays.
  m_Manager->FinishScene(0);
  EXPECT_NE(m_Manager->m_ObjectBoundsMin[0], -4.0f);
  EXPECT_EQ(m_Renderer->GetVisibilityBounds(0)[0], -4.0f);
}

TEST(RendererProjectKind, OnlyTheSecondProjectSelectedCounts) {
  // The list below lives on this test's stack, so the global pointer has to be put back before the
  // test returns.
  GameDescriptorList* saved = g_pGameDescriptorList;
  g_pGameDescriptorList = nullptr;
  EXPECT_FALSE(zev::Renderer::QueryProjectKind()) << "no list: the default project";
  GameDescriptorList list;
  g_pGameDescriptorList = &list;
  const struct {
    int32_t selected;
    bool expected;
  } cases[] = {{-1, false}, {0, false}, {1, true}, {2, false}};
  // Expectations that fail here do not end the test, so the restore after the loop is still
  // reached.
  for (const auto& c : cases) {
    list.Select(c.selected);
    EXPECT_EQ(zev::Renderer::QueryProjectKind(), c.expected) << c.selected;
  }
  g_pGameDescriptorList = saved;
}

}  // namespace
