// Device loss and reset, presentation, gamma, the event query and the idle
// presenter.
#include <cmath>

#include "device/drawrecords.h"
#include "device/gfxresource.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "win32/system.h"
#include "win32/thread.h"
#include "win32/windowsystem.h"

namespace zev {

using namespace d3d9;

namespace {

// Keeps the device usable after creation: it detects loss, resets, presents frames, applies gamma
// and waits on the event query. CheckDevice is the centre, releasing what depends on the device,
// retrying the reset and then rebuilding in a fixed order, with registered listeners called on
// both sides. Present ignores its own result, so a loss is noticed only at the next CheckDevice.
// Waiting goes through the DeviceTimer interface, for which this class is the system-backed
// default.
class SystemTimer final : public DeviceTimer {
 public:
  void Sleep(uint32_t milliseconds) override { win32::Sleep(milliseconds); }
  int64_t Counter() override {
    win32::LARGE_INTEGER value{};
    win32::QueryPerformanceCounter(&value);
    return value.QuadPart;
  }
  int64_t Frequency() override {
    win32::LARGE_INTEGER value{};
    win32::QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }
};

// Both waits are in milliseconds, as passed to the timer's Sleep.
constexpr uint32_t kLostWait = 500;
constexpr uint32_t kResetWait = 1000;

}  // namespace

DeviceTimer& SystemDeviceTimer() {
  // Stateless: every device may share it.
  static SystemTimer timer;
  return timer;
}

// Returns 0 when there is no device or it cannot be used yet, after a short sleep in the latter
// case so that a polling caller does not spin. A nonzero force resets even a healthy device, which
// is how a new back buffer size can be applied.
uint32_t GraphicsDevice::CheckDevice(uint32_t force) {
  if (!m_pDevice) return 0;
  if (win32::GetActiveWindow() != m_PresentParams.hDeviceWindow && !m_PresentParams.Windowed) {
    mp_Timer->Sleep(kLostWait);
    return 0;
  }
  const HRESULT level = m_pDevice->TestCooperativeLevel();
  // A lost device cannot be reset yet; that becomes possible once the level changes to
  // D3DERR_DEVICENOTRESET.
  if (level == D3DERR_DEVICELOST) {
    mp_Timer->Sleep(kLostWait);
    return 0;
  }
  if (level != D3DERR_DEVICENOTRESET && !force) return 1;

  mu32_Resetting = 1;
  ReleaseOcclusionQueries();
  // Reset fails while default-pool objects are still alive, and the loop below retries on most
  // errors, so everything that holds one must let go before it starts.
  for (uint32_t i = 0; i < mu32_ResourceCount; ++i) m_ppResources[i]->ReleaseD3D();
  SafeRelease(m_pEventQuery);
  m_CurrentSet = RenderTargetSet();
  DropDefaultRenderTargets();
  for (RenderTargetRecord& record : m_RenderTargetCache) {
    if (record.m_pBound) static_cast<GfxTexture*>(record.m_pBound)->ClearBoundAsTarget();
    record = RenderTargetRecord{nullptr, 0};
  }
  // The draw records prepared so far were made for the device's objects as
  // they were before the reset: the stamp moves on, so that each is rebuilt
  // when next prepared.
  AdvanceDrawStamp();
  // Listeners hear of the loss before the reset so that they can release their own device objects
  // in time.
  for (uint32_t i = 0; i < m_ResetCallbacks.Count(); ++i) {
    const ResetCallback& callback = m_ResetCallbacks[i];
    callback.mp_Listener->OnDeviceLost(callback.mp_UserData, callback.mu32_Key);
  }
  BuildPresentParameters();
  for (;;) {
    mp_Timer->Sleep(kResetWait);
    // Reset may write to the structure, so each attempt starts from a fresh copy.
    D3DPRESENT_PARAMETERS parameters = m_PresentParams;
    const HRESULT result = m_pDevice->Reset(&parameters);
    if (SUCCEEDED(result)) {
      mu32_Resetting = 0;
      break;
    }
    // These two will not go away by waiting: restore what can be and leave
    // the reset flag set.
    if (result == D3DERR_DRIVERINTERNALERROR || result == D3DERR_OUTOFVIDEOMEMORY) break;
  }
  for (uint32_t i = 0; i < mu32_ResourceCount; ++i) m_ppResources[i]->Restore();
  RecreateOcclusionQueries();
  if (!m_pEventQuery) m_pDevice->CreateQuery(D3DQUERYTYPE_EVENT, &m_pEventQuery);
  if (CreateDefaultRenderTargets()) SetRenderTargets(nullptr);
  // Called last among the rebuilding steps, when resources, queries and targets have been dealt
  // with, so listeners can build on them.
  for (uint32_t i = 0; i < m_ResetCallbacks.Count(); ++i) {
    const ResetCallback& callback = m_ResetCallbacks[i];
    callback.mp_Listener->OnDeviceReset(callback.mp_UserData, callback.mu32_Key);
  }
  // A reset returns render and sampler states to Direct3D's defaults, so the engine's own are set
  // again.
  ApplyDefaultStates();
  return 1;
}

// Only records the size; the device takes it over at its next reset. True means something changed.
// A height of 0 keeps the old aspect ratio.
bool GraphicsDevice::SetBackBufferSize(uint32_t width, uint32_t height) {
  if (width == mu32_RequestedWidth && height == mu32_RequestedHeight) return false;
  mu32_RequestedWidth = width;
  mu32_RequestedHeight = height;
  if (height) mf_Aspect = static_cast<float>(width) / static_cast<float>(height);
  return true;
}

// The full triple identifies a registration: repeating it is ignored, while the same listener with
// another key is added and called separately.
void GraphicsDevice::AddResetCallback(DeviceResetListener* listener, void* userData, uint32_t key) {
  if (!listener) return;
  for (uint32_t i = 0; i < m_ResetCallbacks.Count(); ++i) {
    const ResetCallback& c = m_ResetCallbacks[i];
    if (c.mp_Listener == listener && c.mp_UserData == userData && c.mu32_Key == key) return;
  }
  // An array that cannot grow drops the record.
  if (ResetCallback* added = m_ResetCallbacks.Append()) *added = ResetCallback{listener, userData, key};
}

void GraphicsDevice::RemoveResetCallbacks(DeviceResetListener* listener) {
  // Walking from the end keeps a removal from skipping entries, since whatever moves into slot i
  // was already looked at.
  for (uint32_t i = m_ResetCallbacks.Count(); i-- > 0;) {
    if (m_ResetCallbacks[i].mp_Listener == listener) m_ResetCallbacks.Remove(i);
  }
}

void GraphicsDevice::Present(uint32_t) {
  if (!m_pDevice) return;
  RunFrameEndStep();
  if (IsWindowed()) {
    // Source and destination rectangles are allowed only with the copy swap effect, which
    // BuildPresentParameters selects for windowed mode; full screen passes null.
    const RECT area{0, 0, static_cast<LONG>(mu32_RequestedWidth), static_cast<LONG>(mu32_RequestedHeight)};
    m_pDevice->Present(&area, &area, m_Params.m_Window, nullptr);
  } else {
    m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // A lost device shows at the next CheckDevice: the result is not read.
  ApplyGamma();
  if (mp_Shaders) mp_Shaders->FrameStep();
  // Clears the window's pending paint region, since the frame has just covered it.
  if (IsWindowed()) win32::ValidateRect(m_PresentParams.hDeviceWindow, nullptr);
}

void GraphicsDevice::PresentAndResetStates(uint32_t argument) {
  Present(argument);
  ApplyDefaultStates();
}

void GraphicsDevice::ApplyGamma() {
  // NaN equals nothing, itself included, so a NaN request is applied again on each call.
  const bool same = mf_GammaRequested == mf_GammaApplied && !std::isnan(mf_GammaRequested);
  if (same || !m_pDevice) return;
  BuildGammaRamp(mf_GammaRequested);
  D3DGAMMARAMP ramp{};
  for (uint32_t i = 0; i < 256; ++i) {
    ramp.red[i] = m_GammaRamp[0][i];
    ramp.green[i] = m_GammaRamp[1][i];
    ramp.blue[i] = m_GammaRamp[2][i];
  }
  m_pDevice->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
  mf_GammaApplied = mf_GammaRequested;
}

void GraphicsDevice::IssueEventQuery() {
  if (m_pEventQuery) m_pEventQuery->Issue(D3DISSUE_END);
}

HRESULT GraphicsDevice::WaitForEventQuery() {
  if (!m_pEventQuery) return D3DERR_INVALIDCALL;
  DWORD done = 0;
  HRESULT result;
  do {
    // The flush flag pushes queued commands to the driver; without it the query's end might never
    // be sent and the loop would not finish. An error such as a lost device also ends the wait and
    // is returned.
    result = m_pEventQuery->GetData(&done, sizeof(done), D3DGETDATA_FLUSH);
  } while (result == S_FALSE);
  return result;
}

void GraphicsDevice::WakeIdlePresenter() {
  if (mp_IdlePresenter && !mp_IdlePresenter->mu8_Stop) mp_IdlePresenter->m_WakeUp.Set();
}

void GraphicsDevice::SleepIdlePresenter() {
  if (mp_IdlePresenter && !mp_IdlePresenter->mu8_Stop) mp_IdlePresenter->m_WakeUp.Reset();
}

}  // namespace zev
