// The game's navigation walker on a 6 x 6 grid mesh: it walks to its goal
// along the paths it asks for, and round an obstacle that is cut into the
// mesh on its way while it walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "game/navigationwalker.h"
#include "kernel/stream/memorystream.h"
#include "navigation/bridge.h"
#include "testsupport/nav/navmodifierwriter.h"
#include "tollix/core/initializer.h"
#include "world/gao.h"

namespace {

// A 1 x 1 x 2 block whose place the test sets.
class Block final : public navigation::ActorSource {
 public:
  void FillFootprint(navigation::ActorFootprint* out) override {
    out->maf_Matrix[3][0] = m_At.x;
    out->maf_Matrix[3][1] = m_At.y;
    out->m_Min = mth::Vector3(-0.5f, -0.5f, -1.0f);
    out->m_Max = mth::Vector3(0.5f, 0.5f, 1.0f);
    out->mu8_PatchType = navigation::kObstaclePatchType;
  }
  uint16_t GetActorNumber() override { return 9; }
  uint32_t GetState() override { return 0; }
  mth::Vector3 m_At;
};

class NavigationWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tollix::StartUp();
    m_Runtime = std::make_unique<navigation::Implementation>();
    m_Editor = std::make_unique<navigation::EditorImplementation>();
    navigation::g_pInterface.Set(m_Runtime.get());
    navigation::g_pEditor.Set(m_Editor.get());
    std::vector<uint8_t> stream =
        testsupport::WriteNavMeshStream({testsupport::NavGridRecord(6, 6, 1.0f, 0, 0, 0, 0x5100)}, 3, false);
    MemoryStream meshes(stream.data(), static_cast<uint32_t>(stream.size()));
    ASSERT_TRUE(m_Editor->LoadNavMeshes(&meshes, false, nullptr));
  }
  void TearDown() override {
    m_Editor->UnregisterActor(&m_Block, false);
    navigation::g_pEditor.Set(nullptr);
    navigation::g_pInterface.Set(nullptr);
    m_Editor.reset();
    m_Runtime.reset();
    Tollix::Shutdown();
  }
  // Places the block and cuts it into the mesh.
  void PutBlock(const mth::Vector3& at) {
    m_Block.m_At = at;
    const float matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {at.x, at.y, at.z, 1}};
    if (m_Editor->FindActor(&m_Block) == nullptr)
      ASSERT_TRUE(m_Editor->RegisterActor(&m_Block));
    else
      m_Editor->SetActorTransform(&m_Block, matrix);
    m_Editor->QueueActorUpdate(&m_Block);
    m_Editor->UpdatePatches(1.0f, true);
  }
  // Walks in steps of 0.1 s until the walker arrives (at most 200 steps),
  // calling during(step) before each; the walker's closest pass by the
  // block's centre after the block was put, and the steps taken.
  float Walk(morvan::NavigationWalker& walker, const morvan::NavigationWalker::Settings& settings,
             const std::function<void(int)>& during, int* steps) {
    float closest = 1e9f;
    for (*steps = 0; *steps < 200 && !walker.HasArrived(); ++*steps) {
      during(*steps);
      walker.Walk(&m_Walker, m_Goal, settings, 0.1f);
      if (m_Editor->FindActor(&m_Block) != nullptr) {
        const mth::Vector3 at = m_Walker.GetGlobalPos();
        closest = std::min(closest, std::hypot(at.x - m_Block.m_At.x, at.y - m_Block.m_At.y));
      }
    }
    return closest;
  }

  std::unique_ptr<navigation::Implementation> m_Runtime;
  std::unique_ptr<navigation::EditorImplementation> m_Editor;
  Block m_Block;
  Gao m_Walker;
  const mth::Vector3 m_Goal{5.5f, 3.0f, 0.0f};
};

TEST_F(NavigationWalkerTest, ItWalksToItsGoalRoundAnObstacleCutInOnItsWay) {
  morvan::NavigationWalker::Settings settings;
  settings.mf_Speed = 1.0f;
  settings.mf_Replan = 0.5f;
  // A clear floor: the straight way, 5 m at 1 m/s.
  {
    morvan::NavigationWalker walker;
    m_Walker.SetPos({0.5f, 3.0f, 0.0f});
    int steps = 0;
    Walk(walker, settings, [](int) {}, &steps);
    ASSERT_TRUE(walker.HasArrived());
    EXPECT_NEAR(steps, 50, 1);
    EXPECT_NEAR(m_Walker.GetGlobalPos().x, 5.5f, 1e-3f);
    EXPECT_NEAR(m_Walker.GetGlobalPos().y, 3.0f, 1e-3f);
  }
  // The block comes onto the way at (3, 3) a second into the walk, when
  // the walker is 1.5 m short of it: the next path goes round it.
  morvan::NavigationWalker walker;
  m_Walker.SetPos({0.5f, 3.0f, 0.0f});
  int steps = 0;
  const float closest = Walk(walker, settings, [&](int step) {
    if (step == 10) PutBlock({3.0f, 3.0f, 0.0f});
  }, &steps);
  ASSERT_TRUE(walker.HasArrived()) << "stuck at " << m_Walker.GetGlobalPos().x << ", " << m_Walker.GetGlobalPos().y;
  EXPECT_NEAR(m_Walker.GetGlobalPos().x, 5.5f, 1e-3f);
  EXPECT_NEAR(m_Walker.GetGlobalPos().y, 3.0f, 1e-3f);
  EXPECT_GE(closest, 0.49f) << "the walker went through the block";
  EXPECT_GE(walker.GetPathRequestCount(), 3u);
}

// Without a navigation bridge (or a path) the walker stays where it is.
TEST_F(NavigationWalkerTest, WithoutAPathTheWalkerStays) {
  morvan::NavigationWalker::Settings settings;
  morvan::NavigationWalker walker;
  m_Walker.SetPos({0.5f, 3.0f, 0.0f});
  navigation::g_pInterface.Set(nullptr);
  walker.Walk(&m_Walker, m_Goal, settings, 0.1f);
  navigation::g_pInterface.Set(m_Runtime.get());
  EXPECT_EQ(m_Walker.GetGlobalPos().x, 0.5f);
  // A goal off every mesh: no path is found.
  walker.Walk(&m_Walker, mth::Vector3(40.0f, 40.0f, 0.0f), settings, 0.1f);
  EXPECT_EQ(m_Walker.GetGlobalPos().x, 0.5f);
  EXPECT_FALSE(walker.HasArrived());
}

}  // namespace
