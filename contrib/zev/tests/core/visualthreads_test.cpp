// What the world pushes to a visual instance through the renderer services
// while a render thread may be culling it: every change is carried on the
// command lists and applied, in the order it was pushed, on the thread that
// renders; the game thread never writes the instance itself. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "../visuals/visualsupport.h"
#include "core/frame/rendererservices.h"
#include "coresupport.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/hooks/usermanager.h"
#include "visuals/rendersources.h"
#include "core/base/servicehandles.h"

namespace zevcoretest {
namespace {

// The instance's box, read as the cull reads it.
mth::Vector3 VThreadBoxMax(const VisualInstance& instance) {
  BoxBounds box;
  if (!instance.mp_Volume) return mth::Vector3(-1, -1, -1);
  instance.mp_Volume->GetBounds(box);
  return box.t_Max;
}

// Reads, on the render thread, what culling reads of the instance: its box,
// pass byte and display flags.
class VThreadReader final : public zev::RenderCallback {
 public:
  explicit VThreadReader(const VisualInstance* instance) : mp_Instance(instance) {}
  void OnRenderFrame(uint32_t /*newFrame*/) override {
    const float seen = VThreadBoxMax(*mp_Instance).x;
    const uint32_t pass = mp_Instance->mu8_RenderPass;
    const uint32_t outside = mp_Instance->mu32_DisplayFlags & ViewOwner::kDisplayPassBit;
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Boxes.push_back(seen);
    m_Passes.push_back(pass);
    m_Outside.push_back(outside != 0);
  }
  void OnRenderView(uint32_t /*viewIndex*/) override {}

  const VisualInstance* mp_Instance;
  std::mutex m_Lock;
  std::vector<float> m_Boxes;
  std::vector<uint32_t> m_Passes;
  std::vector<bool> m_Outside;
};

class VisualThreads : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    m_Services.SetRenderer(m_Renderer);
    m_Visual.bounds = BoundingVolume::New<OOBox>(mth::Vector3(-1, -1, -1), mth::Vector3(1, 1, 1));
    ASSERT_NE(m_Visual.bounds, nullptr);
    m_Instance.SetVisual(&m_Visual);
  }
  void TearDown() override {
    m_Instance.SetSharedRef(nullptr);
    m_Instance.SetVisual(nullptr);
    if (m_Visual.bounds) m_Visual.bounds->Release();
    m_Visual.bounds = nullptr;
    RendererOnDevice::TearDown();
  }

  zev::RendererServices m_Services;
  zevvisualtest::ScriptedVisual m_Visual;
  VisualInstance m_Instance;
};

TEST_F(VisualThreads, SyncWaitsForTheListsThenAppliesInTheOrderPushed) {
  ASSERT_TRUE(Attach(0));
  m_Services.RefreshVisualInstance(zev::InstanceHandleOf(&m_Instance));
  m_Services.SetVisualRenderPass(zev::InstanceHandleOf(&m_Instance), 4, true);
  m_Services.SetVisualInstanceBounds(zev::InstanceHandleOf(&m_Instance), mth::Vector3(0, 0, 0), mth::Vector3(4, 6, 8));
  m_Services.InitVisualInstance(zev::InstanceHandleOf(&m_Instance));
  EXPECT_EQ(m_Instance.mp_Volume, nullptr) << "nothing written before the lists run";
  EXPECT_EQ(m_Instance.mu8_RenderPass, 3u);
  EXPECT_EQ(m_Instance.mu32_DisplayFlags & ViewOwner::kDisplayPassBit, 0u) << "the initial flags, untouched";
  EXPECT_FALSE(m_Instance.IsInitialised());

  // Requests for an instance destroyed before the frame are struck out.
  auto* gone = new VisualInstance;
  m_Services.SetVisualInstanceBounds(zev::InstanceHandleOf(gone), mth::Vector3(0, 0, 0), mth::Vector3(1, 1, 1));
  m_Services.RebuildVisualInstance(zev::InstanceHandleOf(gone));
  delete gone;

  m_Renderer->Render(0, 0);
  EXPECT_EQ(m_Instance.mu8_RenderPass, 4u);
  EXPECT_NE(m_Instance.mu32_DisplayFlags & ViewOwner::kDisplayPassBit, 0u);
  EXPECT_TRUE(m_Instance.IsInitialised());
  ASSERT_NE(m_Instance.mp_Volume, nullptr);
  EXPECT_NE(m_Instance.mp_Volume, m_Visual.bounds) << "the box set after the refresh wins";
  EXPECT_EQ(VThreadBoxMax(m_Instance), mth::Vector3(4, 6, 8));
  BoxBounds visual;
  m_Visual.bounds->GetBounds(visual);
  EXPECT_EQ(visual.t_Max, mth::Vector3(1, 1, 1)) << "the visual's box is not the instance's";

  // The other order: the refresh, pushed last, takes the visual's box back.
  m_Services.SetVisualInstanceBounds(zev::InstanceHandleOf(&m_Instance), mth::Vector3(0, 0, 0), mth::Vector3(9, 9, 9));
  m_Services.RefreshVisualInstance(zev::InstanceHandleOf(&m_Instance));
  m_Services.SetVisualRenderPass(zev::InstanceHandleOf(&m_Instance), 2, false);
  m_Services.SetVisualRenderPass(zev::InstanceHandleOf(&m_Instance), 7, true);  // out of range: pass 0
  m_Renderer->Render(0, 0);
  EXPECT_EQ(m_Instance.mp_Volume, m_Visual.bounds);
  EXPECT_EQ(m_Instance.mu8_RenderPass, 0u);
  EXPECT_NE(m_Instance.mu32_DisplayFlags & ViewOwner::kDisplayPassBit, 0u);
}

// The game thread keeps syncing while the render thread renders the frame
// before; each frame sees exactly what was pushed before its hand-over.
TEST_F(VisualThreads, TheGameThreadSyncsWhileTheRenderThreadReads) {
  ASSERT_TRUE(Attach(1));
  VThreadReader reader(&m_Instance);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&reader));
  constexpr uint32_t kFrames = 24;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    const float side = static_cast<float>(frame + 1);
    m_Services.SetVisualInstanceBounds(zev::InstanceHandleOf(&m_Instance), mth::Vector3(0, 0, 0), mth::Vector3(side, side, side));
    m_Services.SetVisualRenderPass(zev::InstanceHandleOf(&m_Instance), frame % 5, (frame & 1) != 0);
    m_Renderer->Render(0, 0);
    // Pushed while the frame renders: for the next frame, which overrides
    // them before its hand-over.
    m_Services.SetVisualInstanceBounds(zev::InstanceHandleOf(&m_Instance), mth::Vector3(0, 0, 0), mth::Vector3(1000, 1000, 1000));
    m_Services.RefreshVisualInstance(zev::InstanceHandleOf(&m_Instance));
    m_Services.SetVisualRenderPass(zev::InstanceHandleOf(&m_Instance), 3, false);
    m_Services.RebuildVisualInstance(zev::InstanceHandleOf(&m_Instance));
    m_Services.InitVisualInstance(zev::InstanceHandleOf(&m_Instance));
    m_Services.VisualMaterialChanged(zev::InstanceHandleOf(&m_Instance));
    m_Services.VisualGeometryChanged(zev::InstanceHandleOf(&m_Instance));
    // What the world reads back to decide what to push next.
    renderer::ServicesInterface::VisualInstanceState state;
    EXPECT_TRUE(m_Services.DescribeVisualInstance(zev::InstanceHandleOf(&m_Instance), &state));
    m_Renderer->WaitRender();
    // The initialisation pushed during the first frame lands with the next.
    EXPECT_EQ(m_Instance.IsInitialised(), frame > 0) << frame;
  }
  std::lock_guard<std::mutex> hold(reader.m_Lock);
  ASSERT_EQ(reader.m_Boxes.size(), kFrames);
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    EXPECT_EQ(reader.m_Boxes[frame], static_cast<float>(frame + 1)) << frame;
    EXPECT_EQ(reader.m_Passes[frame], frame % 5) << frame;
    EXPECT_EQ(reader.m_Outside[frame], (frame & 1) != 0) << frame;
  }
}

// "Camera Tracker" texture sources are made on the loading thread; the
// hand-over, on the main thread, registers their hooks.
TEST_F(VisualThreads, TheHandOverRegistersWaitingSourceHooks) {
  ASSERT_TRUE(Attach(0));
  TarskUserManagerImplementation users;
  com::Component* previous = g_pTarskUserManager.GetComponent();
  g_pTarskUserManager.Set(&users);
  m_Renderer->Render(0, 0);  // the renderer's own sources first
  const uint32_t before = users.GetUserCount();
  {
    zev::CameraTrackerSource tracker(nullptr);
    EXPECT_EQ(users.GetUserCount(), before);
    m_Renderer->Render(0, 0);
    ASSERT_EQ(users.GetUserCount(), before + 1);
    EXPECT_EQ(users.GetEntry(before)->m_pUser, &tracker.m_Hook);
  }
  EXPECT_EQ(users.GetUserCount(), before);
  g_pTarskUserManager.Set(previous);
}

}  // namespace
}  // namespace zevcoretest
