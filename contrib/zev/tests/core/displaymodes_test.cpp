// Display modes listed from the system, and the environment-light cube
// pool: least-recent use, cube creation on acquisition, releases, the dirty
// marks and the refresh command.
#include "coresupport.h"
#include "core/base/displaymodes.h"
#include "core/frame/envlightcubepool.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/texture.h"
#include "win32/windowsystem.h"

namespace zevcoretest {
namespace {

win32::DEVMODEA ModeOf(uint32_t w, uint32_t h, uint32_t bits, uint32_t rate) {
  win32::DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmBitsPerPel = bits;
  mode.dmPelsWidth = w;
  mode.dmPelsHeight = h;
  mode.dmDisplayFrequency = rate;
  return mode;
}

// The system's modes for one test; SDL's afterwards.
class ModesFromTest {
 public:
  // Both tests build this inside the same block as their list, so the settings last until the list
  // has been checked and are dropped before the next block installs its own.
  ModesFromTest(const std::vector<win32::DEVMODEA>& modes, const win32::DEVMODEA& current) {
    win32::SetDisplayModesForTesting(modes.data(), static_cast<win32::DWORD>(modes.size()), &current);
  }
  ~ModesFromTest() { win32::SetDisplayModesForTesting(nullptr, 0, nullptr); }
};

TEST(DisplayModeListTest, EnumerateFindAndGetWithTheCurrentMode) {
  const std::vector<win32::DEVMODEA> modes = {ModeOf(800, 600, 32, 60), ModeOf(1280, 720, 32, 60),
                                              ModeOf(1920, 1080, 32, 60)};
  {
    // The second entry is passed as the current mode, so the current index must come out as 1.
    ModesFromTest system(modes, modes[1]);
    zev::DisplayModeList list;
    // Nothing has been enumerated yet, so there is no current mode or first mode to fall back on
    // and Get gives null.
    EXPECT_EQ(list.Find({800, 600, 32, 60}), -1) << "empty list";
    EXPECT_EQ(list.Get(0), nullptr);
    ASSERT_EQ(list.Enumerate(), 1u);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.Get(2)->mu32_Width, 1920u);
    EXPECT_EQ(list.Find({1280, 720, 32, 60}), 1);
    // Only the rate differs from the listed entry, 59 against 60, and that is enough for no match.
    EXPECT_EQ(list.Find({1280, 720, 32, 59}), -1) << "all four values count";
    EXPECT_EQ(list.GetCurrentIndex(), 1);
    EXPECT_EQ(list.Get(5), list.Get(1)) << "out of range: the current mode";
    EXPECT_EQ(list.Get(-1), list.Get(1));
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
  }
  {
    // The current mode is not among the listed ones.
    ModesFromTest system(modes, ModeOf(2560, 1440, 32, 144));
    zev::DisplayModeList list;
    ASSERT_EQ(list.Enumerate(), 1u);
    // With no match the index stays -1, so Get cannot use it as a position and falls back to the
    // first entry instead.
    EXPECT_EQ(list.GetCurrentIndex(), -1);
    ASSERT_NE(list.Get(7), nullptr);
    EXPECT_EQ(list.Get(7), list.Get(0)) << "the first mode stands in";
  }
}

class CubePoolTest : public RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_Targets = m_Renderer->GetTargetManager();
    ASSERT_NE(m_Targets, nullptr);
  }
  zev::RenderTargetManager* m_Targets = nullptr;
};

TEST_F(CubePoolTest, AcquisitionByLeastRecentUseMakesCubesOnce) {
  // A local pool, separate from the renderer's own, but its cubes are registered in the same
  // target manager that the entry count below reads.
  zev::EnvLightCubePool pool(*m_Renderer);
  ASSERT_TRUE(pool.CreateSlots());
  // Acquire stamps the slot with this counter, so the test sets it by hand to control which slot
  // is oldest.
  m_Renderer->SetFrameCounter(10);
  zev::EnvLightCubeSlot* first = pool.Acquire();
  ASSERT_EQ(first, pool.GetSlot(0));
  ASSERT_NE(first->mp_Cube, nullptr);
  EXPECT_TRUE(first->mp_Cube->IsCube());
  EXPECT_EQ(first->mp_Cube->m_width, 128);
  EXPECT_STREQ(m_Targets->FindEntry(first->mp_Cube)->mp_Name, "RenderTargetID_EnvLightCubeTexture");
  EXPECT_EQ(first->mu32_UseCount, 0u) << "a new cube starts the count at 0";
  EXPECT_EQ(first->mu32_Dirty, 1u);
  EXPECT_EQ(first->mu32_LastUse, 10u);
  EXPECT_EQ(pool.Acquire(), pool.GetSlot(1));
  // After this loop each slot owns a cube and carries stamp 10, so age alone no longer separates
  // them.
  for (uint32_t i = 2; i < zev::EnvLightCubePool::kSlots; ++i) EXPECT_EQ(pool.Acquire(), pool.GetSlot(i));
  // All used at frame 10: the lowest index wins again, same cube, count 1.
  Texture* cube = first->mp_Cube;
  m_Renderer->SetFrameCounter(11);
  // Slot 0 now carries 11 and the others 10, so slot 1 is the lowest index among the oldest. It
  // already has a cube, so its count goes from 0 to 1.
  pool.Touch(pool.GetSlot(0));
  EXPECT_EQ(pool.Acquire(), pool.GetSlot(1)) << "slot 0 was touched";
  EXPECT_EQ(pool.GetSlot(1)->mu32_UseCount, 1u);
  EXPECT_EQ(first->mp_Cube, cube);

  // ReleaseAll keeps counts; the next acquisition makes a cube and resets
  // the count to 0.
  first->mu32_Dirty = 0;
  pool.ReleaseAll();
  for (uint32_t i = 0; i < zev::EnvLightCubePool::kSlots; ++i) EXPECT_EQ(pool.GetSlot(i)->mp_Cube, nullptr);
  EXPECT_EQ(pool.GetSlot(1)->mu32_UseCount, 1u);
  EXPECT_EQ(first->mu32_Dirty, 0u);
  zev::EnvLightCubeSlot* again = pool.Acquire();
  ASSERT_NE(again->mp_Cube, nullptr);
  EXPECT_EQ(again->mu32_UseCount, 0u);
  // The released cubes went back to the pool: no new device texture.
  EXPECT_EQ(m_Targets->GetEntryCount(), 2u + zev::EnvLightCubePool::kSlots) << "back-buffer targets and ten cubes";

  // Unlike ReleaseAll, releasing one slot also resets its state: it is marked dirty, and a last
  // use of 0 makes it older than slots stamped at frames 10 or 11.
  pool.ReleaseSlot(again);
  EXPECT_EQ(again->mp_Cube, nullptr);
  EXPECT_EQ(again->mu32_Dirty, 1u);
  EXPECT_EQ(again->mu32_LastUse, 0u);
  pool.MarkAllDirty();
  EXPECT_EQ(first->mu32_Dirty, 1u);
}

TEST_F(CubePoolTest, TheRefreshCommandMarksEverySlotOnTheRenderThreadsList) {
  zev::EnvLightCubePool* pool = m_Renderer->GetCubePool();
  ASSERT_NE(pool, nullptr);
  // The marks are cleared first so that a 1 seen later can only come from the refresh.
  for (uint32_t i = 0; i < zev::EnvLightCubePool::kSlots; ++i) pool->GetSlot(i)->mu32_Dirty = 0;
  ASSERT_TRUE(pool->RequestRefresh());
  EXPECT_EQ(pool->GetSlot(3)->mu32_Dirty, 0u) << "only queued";
  // RequestRefresh only queues a command; the marks change when the general list is run.
  m_Renderer->ExecuteViewCommands(zev::Renderer::kGeneralList);
  for (uint32_t i = 0; i < zev::EnvLightCubePool::kSlots; ++i) EXPECT_EQ(pool->GetSlot(i)->mu32_Dirty, 1u);

  // A hand-built command: the header is followed by a four-byte payload, and its last two values
  // give the header size and the whole record size.
  struct {
    DeferredCall header;
    uint32_t payload;
  } record{{pool, 2, 1, sizeof(DeferredCall), sizeof(DeferredCall) + 4}, 0};
  EXPECT_EQ(pool->Execute(&record.header), 0u) << "class 1, code 2 is not the pool's";
  // Kind 1 with operation 1 is the pair the pool accepts; changing either one makes Execute return
  // 0.
  record.header.m_Operation = 1;
  EXPECT_EQ(pool->Execute(&record.header), 1u);
  record.header.m_Kind = 2;
  EXPECT_EQ(pool->Execute(&record.header), 0u);

  // A device reset queues the refresh.
  for (uint32_t i = 0; i < zev::EnvLightCubePool::kSlots; ++i) pool->GetSlot(i)->mu32_Dirty = 0;
  // The reset itself only queues the command, so the list has to run before the last slot, index
  // 9, is checked.
  ASSERT_EQ(zev::g_pGfxDevice->CheckDevice(1), 1u);
  m_Renderer->ExecuteViewCommands(zev::Renderer::kGeneralList);
  EXPECT_EQ(pool->GetSlot(9)->mu32_Dirty, 1u);
}

}  // namespace
}  // namespace zevcoretest
