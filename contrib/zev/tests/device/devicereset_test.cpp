// Device loss and reset, presentation and gamma, on the layer's configured
// cooperative levels and Reset answers, with the device's waits recorded.
#include <string>
#include <vector>

#include "createdsupport.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace d3d9;
using zev::GraphicsDevice;

// Records the callbacks and what the device held when each ran.
class Listener final : public zev::DeviceResetListener {
 public:
  void OnDeviceLost(void* userData, uint32_t key) override {
    GraphicsDevice* device = zev::g_pGfxDevice;
    m_Events.push_back("lost " + std::to_string(key));
    // Counted during the callback, because the restore that follows fills the default pool again
    // and would hide what was held at this moment.
    m_PoolAtLost.push_back(dt::DefaultPoolResources(device->GetD3DDevice()));
    m_UserData = userData;
  }
  void OnDeviceReset(void*, uint32_t key) override {
    GraphicsDevice* device = zev::g_pGfxDevice;
    m_Events.push_back("reset " + std::to_string(key));
    m_TargetRestored.push_back(m_Target && m_Target->GetSurface() != nullptr);
    // Both counts are running totals of the call log. Comparing them with the final totals shows
    // where in the reset sequence the callback ran.
    m_ResetsSeen.push_back(dt::CountCalls(device->GetD3DDevice(), dt::Call::Reset));
    m_FogBeforeDefaults.push_back(dt::CountCalls(device->GetD3DDevice(), dt::Call::SetRenderState));
  }
  std::vector<std::string> m_Events;
  std::vector<size_t> m_PoolAtLost;
  std::vector<bool> m_TargetRestored;
  std::vector<size_t> m_ResetsSeen;
  std::vector<size_t> m_FogBeforeDefaults;
  void* m_UserData = nullptr;
  // Borrowed from the test, which releases it. While it is null, the restored flag is recorded as
  // false.
  zev::GfxTexture* m_Target = nullptr;
};

TEST_F(CreatedDevice, HealthyDeviceIsUsedAsItIsUnlessForced) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  d3d9::IDirect3DQuery9* eventQuery = device->GetEventQuery();
  // Drops the calls made during creation, so the counts below belong to CheckDevice.
  dt::ClearCalls(m_D3D);
  EXPECT_EQ(device->CheckDevice(0), 1u);
  EXPECT_EQ(Count(dt::Call::Reset), 0u);
  // The same pointer means that nothing was released and made again.
  EXPECT_EQ(device->GetEventQuery(), eventQuery);
  EXPECT_TRUE(m_Timer.m_Sleeps.empty());
  // Forced: a full release, reset and restore.
  EXPECT_EQ(device->CheckDevice(1), 1u);
  EXPECT_EQ(Count(dt::Call::Reset), 1u);
  EXPECT_EQ(device->GetResetting(), 0u);
  // One reset attempt costs one wait of 1000 ms, recorded by the fixture's timer instead of slept.
  EXPECT_EQ(m_Timer.m_Sleeps, std::vector<uint32_t>{1000});
  ASSERT_NE(device->GetDefaultSet().m_Color[0].mp_Texture, nullptr);
  EXPECT_EQ(dt::State(m_D3D).renderTargets[0], device->GetDefaultSet().m_Color[0].mp_Texture->GetSurface());
}

TEST_F(CreatedDevice, LostDeviceWaitsAndSkipsTheFrame) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  dt::SetCooperativeLevel(m_D3D, D3DERR_DEVICELOST);
  EXPECT_EQ(device->CheckDevice(0), 0u);
  // Forcing does not override a lost device: it too waits 500 ms and returns 0, without calling
  // Reset.
  EXPECT_EQ(device->CheckDevice(1), 0u);
  EXPECT_EQ(Count(dt::Call::Reset), 0u);
  EXPECT_EQ(m_Timer.m_Sleeps, (std::vector<uint32_t>{500, 500}));
  dt::SetCooperativeLevel(m_D3D, D3D_OK);
  // Once the level is healthy again the frame goes on without a reset.
  EXPECT_EQ(device->CheckDevice(0), 1u);
}

TEST_F(CreatedDevice, InactiveFullScreenWindowSkipsTheFrame) {
  // Flags of 0 mean full screen. The handle is made up and belongs to no window, so it cannot be
  // the active one.
  GraphicsDevice* device = Create(Params(64, 32, 0, reinterpret_cast<win32::HWND>(0x1234)));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->CheckDevice(1), 0u);
  // The window is checked first: even a forced call returns before asking for the cooperative
  // level.
  EXPECT_EQ(Count(dt::Call::TestCooperativeLevel), 0u);
  EXPECT_EQ(m_Timer.m_Sleeps, std::vector<uint32_t>{500});
}

TEST_F(CreatedDevice, ResetReleasesRestoresAndCallsBackInOrder) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  Listener listener;
  int userData = 0;
  listener.m_Target = Target(32, 32);
  ASSERT_NE(listener.m_Target, nullptr);
  device->AddResetCallback(&listener, &userData, 1);
  // A record is listener, user data and key together. Repeating all three adds nothing, while a
  // new key makes a second record and a second pair of callbacks.
  device->AddResetCallback(&listener, &userData, 1);  // the same record once
  device->AddResetCallback(&listener, &userData, 2);  // another key: kept
  EXPECT_EQ(device->GetResetCallbacks().Count(), 2u);
  const int32_t query = device->AllocOcclusionQuery();
  ASSERT_GE(query, 0);
  // Taken before the reset, to show later that the pool keeps its size and that each entry gets a
  // new query.
  const uint32_t queries = device->GetQueryCount();
  // The device needs a reset; the first two attempts fail and are retried.
  dt::SetCooperativeLevel(m_D3D, D3DERR_DEVICENOTRESET);
  // Queued results answer the first two attempts in order, and the third succeeds. Neither error
  // ends the retries, so there are three Reset calls with a 1000 ms wait for each.
  dt::QueueResetResult(m_D3D, D3DERR_DEVICELOST);
  dt::QueueResetResult(m_D3D, D3DERR_INVALIDCALL);
  dt::ClearCalls(m_D3D);
  EXPECT_EQ(device->CheckDevice(0), 1u);
  EXPECT_EQ(Count(dt::Call::Reset), 3u);
  EXPECT_EQ(m_Timer.m_Sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
  EXPECT_EQ(device->GetResetting(), 0u);
  // Each record is called once for the whole recovery, not once per attempt. All lost callbacks
  // come before the first reset callback, in the order of registration.
  EXPECT_EQ(listener.m_Events, (std::vector<std::string>{"lost 1", "lost 2", "reset 1", "reset 2"}));
  EXPECT_EQ(listener.m_UserData, &userData);
  // Lost callbacks run after every default-pool object was released.
  EXPECT_EQ(listener.m_PoolAtLost, (std::vector<size_t>{0, 0}));
  // Reset callbacks run after the restore, before the default states.
  EXPECT_EQ(listener.m_TargetRestored, (std::vector<bool>{true, true}));
  EXPECT_EQ(listener.m_ResetsSeen[0], 3u);
  const std::vector<dt::CallRecord> fogs = CallsOf(dt::Call::SetRenderState);
  // Index 1 is the last reset callback. More render-state calls than it saw means that the default
  // states were sent after it, so they override what a callback sets.
  EXPECT_GT(fogs.size(), listener.m_FogBeforeDefaults[1]);
  EXPECT_EQ(dt::State(m_D3D).renderStates[D3DRS_FOGENABLE], 0u);
  // Queries and the event query exist again, for every pool entry.
  EXPECT_EQ(device->GetQueryCount(), queries);
  for (uint32_t i = 0; i < queries; ++i) EXPECT_NE(device->GetQueries()[i].mp_Query, nullptr);
  EXPECT_NE(device->GetEventQuery(), nullptr);
  // The extra one is the event query, which is not part of the pool.
  EXPECT_EQ(dt::LiveQueries(m_D3D), queries + 1);
  // The default targets are new and bound.
  ASSERT_NE(device->GetDefaultSet().m_Color[0].mp_Texture, nullptr);
  EXPECT_EQ(dt::State(m_D3D).renderTargets[0], device->GetDefaultSet().m_Color[0].mp_Texture->GetSurface());
  EXPECT_EQ(dt::State(m_D3D).depthStencil, device->GetDefaultSet().mp_Depth->GetSurface());
  // The test owns this reference and gives it up before TearDown checks that no Direct3D object is
  // left.
  listener.m_Target->Release();
}

TEST_F(CreatedDevice, FatalResetResultsEndTheRetriesWithTheFlagSet) {
  for (HRESULT fatal : {D3DERR_DRIVERINTERNALERROR, D3DERR_OUTOFVIDEOMEMORY}) {
    GraphicsDevice* device = Create();
    ASSERT_NE(device, nullptr);
    // The first result is one that is retried, so the two Reset calls below show that the second
    // result ended the loop.
    dt::QueueResetResult(m_D3D, D3DERR_DEVICELOST);
    dt::QueueResetResult(m_D3D, fatal);
    // CheckDevice still returns 1 after a fatal result, so the return value alone does not tell
    // success from failure. The resetting flag, left at 1, does.
    EXPECT_EQ(device->CheckDevice(1), 1u);
    EXPECT_EQ(Count(dt::Call::Reset), 2u);
    EXPECT_EQ(device->GetResetting(), 1u);
    TearDown();
    SetUp();
  }
}

TEST_F(CreatedDevice, PresentCopiesTheRequestedRectangleIntoTheViewWindow) {
  GraphicsDevice* device = Create(Params(1280, 720));
  ASSERT_NE(device, nullptr);
  auto* view = reinterpret_cast<win32::HWND>(0x5678);
  // The window is replaced after creation, so the handle recorded by Present shows that the
  // parameters are read at each present.
  zev::GraphicsDeviceTestAccess::m_Params(*device).m_Window = view;
  dt::ClearCalls(m_D3D);
  device->Present();
  const std::vector<dt::CallRecord> presents = CallsOf(dt::Call::Present);
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].a, 1280u);
  EXPECT_EQ(presents[0].b, 720u);
  EXPECT_EQ(presents[0].c, 1280u);
  EXPECT_EQ(presents[0].d, 720u);
  EXPECT_EQ(presents[0].object, view);
}

TEST_F(CreatedDevice, EveryPresentEndsInTheDefaultStates) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  // These go straight to Direct3D, past the device's own setters, so the defaults have to reach
  // Direct3D even where the device was not told of a change.
  m_D3D->SetRenderState(D3DRS_BLENDFACTOR, 0x12345678);
  m_D3D->SetRenderState(D3DRS_POINTSIZE, 0x40000000);
  zev::GraphicsDeviceTestAccess::mf_PointSize(*device) = 2.0f;
  device->PresentAndResetStates();
  EXPECT_EQ(dt::State(m_D3D).renderStates[D3DRS_BLENDFACTOR], 0xFFFFFFFFu);
  // 0x3F800000 is the bit pattern of 1.0f: float render states travel as raw bits in a DWORD.
  EXPECT_EQ(dt::State(m_D3D).renderStates[D3DRS_POINTSIZE], 0x3F800000u);
  EXPECT_EQ(device->GetPointSize(), 1.0f);
}

TEST_F(CreatedDevice, GammaRampIsSentOnlyWhenTheRequestChanges) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  // 1.0 already counts as applied on a new device, so this request sends no ramp.
  device->SetGamma(1.0f);
  device->Present();
  EXPECT_EQ(Count(dt::Call::SetGammaRamp), 0u);
  device->SetGamma(2.0f);
  device->Present();
  device->Present();
  EXPECT_EQ(Count(dt::Call::SetGammaRamp), 1u);
  ASSERT_NE(dt::GammaRamp(m_D3D), nullptr);
  EXPECT_EQ(dt::GammaRamp(m_D3D)->red[255], 65535u);
  // Gamma 2 takes the square root: entry 64 becomes sqrt(64 / 255) x 65535, about 32832. That lies
  // just under twice the straight value, 2 x 16448 = 32896.
  EXPECT_LT(dt::GammaRamp(m_D3D)->red[64], 64u * 257u * 2u);
  EXPECT_GT(dt::GammaRamp(m_D3D)->red[64], 64u * 257u);  // gamma 2 brightens the middle
  EXPECT_EQ(device->GetGammaApplied(), 2.0f);
}

TEST_F(CreatedDevice, EventQueryWaitAndGpuWaitTime) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  dt::SetQueryResult(device->GetEventQuery(), 0, 3);
  device->IssueEventQuery();
  // Set only now, so that the clock moves for the measurement alone. At 1000000 ticks per second a
  // step of 2500 is 0.0025 s. The expected wait is exactly one step, so the counter is read once
  // before and once after the polling, not on each poll.
  m_Timer.m_Step = 2500;  // each counter reading moves 2.5 ms
  device->MeasureGpuWait();
  // Three pending answers, then the result: four reads.
  size_t reads = 0;
  // Filtered by object, so reads of other queries do not count.
  for (const dt::CallRecord& call : CallsOf(dt::Call::GetData)) reads += call.object == device->GetEventQuery();
  EXPECT_EQ(reads, 4u);
  EXPECT_FLOAT_EQ(device->GetGpuWait(), 0.0025f);
}

TEST_F(CreatedDevice, IdlePresenterEventFollowsWakeAndSleep) {
  GraphicsDevice* device = Create();
  ASSERT_NE(device, nullptr);
  ASSERT_NE(device->GetIdlePresenter(), nullptr);
  EXPECT_TRUE(device->GetIdlePresenter()->m_WakeUp.TryWait());  // signalled at creation
  device->SleepIdlePresenter();
  EXPECT_FALSE(device->GetIdlePresenter()->m_WakeUp.TryWait());
  device->WakeIdlePresenter();
  // This check does not use up the signal: the last check below succeeds with no further wake in
  // between.
  EXPECT_TRUE(device->GetIdlePresenter()->m_WakeUp.TryWait());
  device->GetIdlePresenter()->mu8_Stop = 1;
  device->SleepIdlePresenter();  // stopped: nothing changes
  EXPECT_TRUE(device->GetIdlePresenter()->m_WakeUp.TryWait());
}

}  // namespace
}  // namespace zevtest
