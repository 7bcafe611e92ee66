// The display surface check before each frame, the window resize, the
// back-buffer targets and their clears, and the screen-size helpers.
#include <cmath>

#include "core/base/displaytargets.h"
#include "core/frame/envlightcubepool.h"
#include "core/base/internalresources.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "device/graphicsdevice.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "win32/windowsystem.h"

namespace zev {

namespace {

// Event code sent to the display listener when the display's targets are released; the two values
// after it are passed as 0.
constexpr uint32_t kDisplayReleased = 2;
// The device's output flag that rules out the high-precision colour target.
constexpr uint32_t kDeviceLinearOutput = GraphicsDevice::kLinearSpace;

// Rounds 2.5 to 3 and gives 0 for negative or NaN input, since converting a negative float to an
// unsigned integer is undefined.
uint32_t RoundHalfUp(float v) {
  const float r = std::floor(v + 0.5f);
  return r > 0.0f ? static_cast<uint32_t>(r) : 0u;
}

}  // namespace

void Renderer::SetWindowHandle(uint32_t index, win32::HWND handle) {
  if (index < DisplayTargets::kWindows) m_Context.m_Display.m_Windows[index].m_Handle = handle;
}

win32::HWND Renderer::GetWindowHandle(uint32_t index) const {
  return index < DisplayTargets::kWindows ? m_Context.m_Display.m_Windows[index].m_Handle : nullptr;
}

// Returns 1 when the frame can be drawn and 0 when it has to be skipped. On the way it follows
// changes of window size and screen ratio, and it ends by bringing the back-buffer targets up to
// date.
uint32_t Renderer::CheckDisplaySurface(uint32_t windowIndex) {
  if (!m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice() || windowIndex >= DisplayTargets::kWindows) return 0;
  DisplayTargets::Window& entry = m_Context.m_Display.m_Windows[windowIndex];
  const bool windowed = m_Context.mp_Device->IsWindowed();
  // A window that went away: nothing to draw into. Without a window at all
  // (headless runs) the device's own size stands in for the client area.
  if (windowed && entry.m_Handle && !win32::IsWindow(entry.m_Handle)) return 0;
  // A device that doesn't pass its check skips the frame before any size or target is touched.
  if (!m_Context.mp_Device->CheckDevice(0)) return 0;
  if (entry.m_Handle) m_Context.mp_Device->SetPresentWindow(entry.m_Handle);

  uint32_t width = 0, height = 0;
  if (windowed && entry.m_Handle) {
    win32::RECT client{};
    if (!win32::GetClientRect(entry.m_Handle, &client)) return 0;
    width = static_cast<uint32_t>(client.right - client.left);
    height = static_cast<uint32_t>(client.bottom - client.top);
    entry.mu32_Width = width;
    entry.mu32_Height = height;
  } else {
    width = m_Context.mp_Device->GetParams().mu32_Width;
    height = m_Context.mp_Device->GetParams().mu32_Height;
    // All bits set stands for a size that was not given; the output size of the current layout is
    // used instead.
    if (width == 0xFFFFFFFFu) width = m_Context.m_Viewports.mu32_OutputWidth;
    if (height == 0xFFFFFFFFu) height = m_Context.m_Viewports.mu32_OutputHeight;
  }
  // Minimised: skip the frame, keep the targets.
  if (width == 0 || height == 0) return 0;

  ViewportState& viewports = m_Context.m_Viewports;
  // A screen ratio chosen since the last check: the main viewport's target
  // is laid out again for it (a resize below lays it out anyway).
  const bool ratioChanged = viewports.ScreenRatioChanged(*this);
  // The new ratio is taken before either branch below calls Layout, so one layout covers both a
  // resize and a ratio change.
  if (ratioChanged) viewports.TakeScreenRatio(*this);
  if (width != viewports.mu32_WindowWidth || height != viewports.mu32_WindowHeight) {
    // The order matters: textures are unbound, the listener is told and everything made for the
    // old size is released before the layout and the device's back buffer change. New targets are
    // made at the end by UpdateBackBufferTargets.
    Lock();
    entry.mu32_Width = width;
    entry.mu32_Height = height;
    if (m_Context.mp_StateTables) {
      m_Context.mp_StateTables->UnbindTextures(0, 15);
    } else {
      for (uint32_t stage = 0; stage < GraphicsDevice::kPixelStages; ++stage) m_Context.mp_Device->SetTexture(stage, nullptr);
      for (uint32_t sampler = 0; sampler < GraphicsDevice::kVertexSamplers; ++sampler)
        m_Context.mp_Device->SetVertexTexture(sampler, nullptr);
    }
    if (m_Context.m_Display.mp_Listener) m_Context.m_Display.mp_Listener->OnDisplayChange(kDisplayReleased, 0, 0);
    // Compared before SetBackBufferSize, since afterwards the present parameters may already hold
    // the new size.
    const bool grows = width > m_Context.mp_Device->GetPresentParams().BackBufferWidth || height > m_Context.mp_Device->GetPresentParams().BackBufferHeight;
    ReleaseDisplayTargets(false);
    if (mp_CubePool) mp_CubePool->ReleaseAll();
    if (m_Context.mp_TargetManager) m_Context.mp_TargetManager->Clear();
    if (TextureRegistry* registry = m_Context.mp_TextureRegistry) registry->DropUnloadedDeviceTextures();
    viewports.mu32_WindowWidth = width;
    viewports.mu32_WindowHeight = height;
    viewports.Layout(0, 0, width, height);
    if (mp_CubePool) mp_CubePool->MarkAllDirty();
    const bool changed = m_Context.mp_Device->SetBackBufferSize(width, height);
    // Listeners hear of the new size only if the device took it and the renderer isn't working
    // offscreen.
    if (changed && !mu32_Offscreen) NotifyResize(width, height);
    if (grows) m_Context.mp_Device->CheckDevice(1);
    Unlock();
  } else if (ratioChanged) {
    Lock();
    viewports.Layout(0, 0, width, height);
    Unlock();
  }
  UpdateBackBufferTargets();
  return 1;
}

// Creates the targets that are missing or have the wrong colour format and leaves the others
// alone, so calling it each frame costs little. While a cube face is being rendered nothing is
// changed.
void Renderer::UpdateBackBufferTargets() {
  if ((m_Context.mu32_State & kStateCubeFace) || !m_Context.mp_TargetManager) return;
  const bool highPrecision =
      m_Context.m_Settings.mu32_HighPrecision && m_Context.m_Settings.mu32_LightingMode == 0 && !(m_Context.mp_Device && (m_Context.mp_Device->GetDeviceFlags() & kDeviceLinearOutput));
  const uint32_t format = highPrecision ? DisplayTargets::kHighPrecisionFormat : DisplayTargets::kPlainFormat;
  const uint32_t usage =
      DisplayTargets::kUsageColour | (format == DisplayTargets::kPlainFormat ? DisplayTargets::kUsageGammaWrite : 0);
  if (format != m_Context.m_Display.mu32_LastFormat) {
    // Cached draw data was built for the other format.
    if (!RequestGenerationAdvance()) AdvanceShaderGeneration();
    if (mp_CubePool) mp_CubePool->MarkAllDirty();
    m_Context.m_Display.mu32_LastFormat = format;
  }
  uint32_t width = 0, height = 0;
  GetScreenSize(&width, &height);
  if (m_Context.m_Display.mp_Colour && m_Context.m_Display.mp_Colour->m_format != format) {
    // Without multisampling the MSAA pointer is the same texture, so it is cleared first;
    // otherwise it would point at a released target.
    if (m_Context.m_Display.mp_MsaaColour == m_Context.m_Display.mp_Colour) m_Context.m_Display.mp_MsaaColour = nullptr;
    m_Context.mp_TargetManager->Release(&m_Context.m_Display.mp_Colour);
  }
  if (!m_Context.m_Display.mp_Colour)
    m_Context.mp_TargetManager->Create("backbufferColorBuffer", width, height, format, usage, &m_Context.m_Display.mp_Colour);
  m_Context.m_Display.mu32_ColourFormat = format;
  // Counts are rounded down to a supported step: 4 and above give 4 samples, 2 or 3 give 2, and 0
  // or 1 turn multisampling off.
  const uint32_t samples = mu32_Multisample >= 4   ? DisplayTargets::kUsage4Samples
                           : mu32_Multisample >= 2 ? DisplayTargets::kUsage2Samples
                                                   : 0;
  if (!m_Context.m_Display.mp_Depth)
    m_Context.mp_TargetManager->Create("backbufferDepthBuffer", width, height, samples ? 8 : 13, DisplayTargets::kUsageDepth,
                             &m_Context.m_Display.mp_Depth);
  if (samples) {
    // A pointer equal to the plain target is an alias from a time without multisampling, so a real
    // multisampled target still has to be made.
    if (!m_Context.m_Display.mp_MsaaColour || m_Context.m_Display.mp_MsaaColour == m_Context.m_Display.mp_Colour)
      m_Context.mp_TargetManager->Create("MSAAColorBuffer", width, height, 0, DisplayTargets::kUsageColour | samples,
                               &m_Context.m_Display.mp_MsaaColour);
    if (!m_Context.m_Display.mp_MsaaDepth || m_Context.m_Display.mp_MsaaDepth == m_Context.m_Display.mp_Depth)
      m_Context.mp_TargetManager->Create("MSAADepthBuffer", width, height, 13, DisplayTargets::kUsageDepth | samples,
                               &m_Context.m_Display.mp_MsaaDepth);
  } else {
    m_Context.m_Display.mp_MsaaColour = m_Context.m_Display.mp_Colour;
    m_Context.m_Display.mp_MsaaDepth = m_Context.m_Display.mp_Depth;
  }
}

// A resize passes false; ReleaseDisplayResources passes true, so that the device also forgets the
// targets it has set. Without a target manager the pointers are just cleared.
void Renderer::ReleaseDisplayTargets(bool resetDeviceTargets) {
  if (resetDeviceTargets && m_Context.mp_Device) m_Context.mp_Device->ForgetCurrentTargets();
  DisplayTargets& d = m_Context.m_Display;
  if (!m_Context.mp_TargetManager) {
    d.mp_Colour = d.mp_Depth = d.mp_MsaaColour = d.mp_MsaaDepth = nullptr;
    for (Texture*& extra : d.mp_Extra) extra = nullptr;
    return;
  }
  // Without multisampling the twins are the back-buffer targets: released once.
  if (d.mp_MsaaColour != d.mp_Colour) m_Context.mp_TargetManager->Release(&d.mp_MsaaColour);
  if (d.mp_MsaaDepth != d.mp_Depth) m_Context.mp_TargetManager->Release(&d.mp_MsaaDepth);
  // Aliases were skipped above and would dangle once the plain targets are released below.
  d.mp_MsaaColour = d.mp_MsaaDepth = nullptr;
  m_Context.mp_TargetManager->Release(&d.mp_Colour);
  m_Context.mp_TargetManager->Release(&d.mp_Depth);
  for (Texture*& extra : d.mp_Extra) m_Context.mp_TargetManager->Release(&extra);
}

void Renderer::ReleaseDisplayResources() {
  ReleaseDisplayTargets(true);
  if (m_Context.mp_TargetManager) m_Context.mp_TargetManager->Clear();
  ReleaseInternalTextures();
  if (m_Context.m_Display.mp_Listener) m_Context.m_Display.mp_Listener->OnDisplayChange(kDisplayReleased, 0, 0);
}

// Colour takes the low four bits (15) and depth takes 48, which already contains the stencil bit
// 0x20. Clearing depth therefore clears stencil with it, while colour and stencil without depth
// give 47.
uint32_t Renderer::ClearMask(uint32_t flags) {
  uint32_t mask = 0;
  if ((flags & kClearColour) && (flags & kClearDepth)) {
    mask = 63;
  } else if (flags & kClearDepth) {
    mask = 48;
  } else if (flags & kClearColour) {
    mask = 15;
  }
  if (flags & kClearStencil) mask |= 0x20;
  return mask;
}

// An empty mask or a missing device does nothing. Depth is cleared to 1.0, the far end of the
// range, and stencil to 0.
void Renderer::Clear(uint32_t flags, uint32_t colour) {
  const uint32_t mask = ClearMask(flags);
  if (!mask || !m_Context.mp_Device) return;
  const uint32_t colours[4] = {colour, colour, colour, colour};
  m_Context.mp_Device->Clear(mask, colours, 1.0f, 0);
}

// Points a pushed copy of the state at the back-buffer targets, applies it so that the device
// clears those, and then pops it, so the caller's targets come back.
void Renderer::ClearBackBuffer(uint32_t colour) {
  PassState* state = PushStateCopy();
  // The push failed, so there is nothing to pop.
  if (!state) return;
  state->SetColourTarget(0, m_Context.m_Display.mp_Colour, 0, 0);
  state->SetDepthTarget(m_Context.m_Display.mp_Depth);
  RestoreState();
  if (m_Context.mp_Device) {
    const uint32_t colours[4] = {colour, colour, colour, colour};
    m_Context.mp_Device->Clear(63, colours, 1.0f, 0);
  }
  InvalidateState();
  PopState();
}

void Renderer::GetScreenSize(uint32_t* width, uint32_t* height) const { m_Context.GetScreenSize(width, height); }

void Renderer::GetOutputSize(uint32_t* width, uint32_t* height) const {
  if (width) *width = m_Context.m_Viewports.mu32_OutputWidth;
  if (height) *height = m_Context.m_Viewports.mu32_OutputHeight;
}

// The fractions are of the main viewport's target, with the bottom measured upwards. On a target
// 720 high, bottom 0.25 and height 0.5 give b = 180 and h = 360, so the top is 180.
void Renderer::SetViewportFraction(float left, float bottom, float width, float height) {
  renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  const uint32_t W = main.mu32_TargetWidth, H = main.mu32_TargetHeight;
  const uint32_t x = RoundHalfUp(static_cast<float>(W) * left);
  uint32_t w = RoundHalfUp(static_cast<float>(W) * width);
  // Rounding both the edge and the size up can overshoot by one pixel. With W = 101 and both
  // fractions 0.5, each becomes 51, which adds up to 102, so the width drops to 50.
  if (x + w > W && w > 0) --w;
  const uint32_t b = RoundHalfUp(static_cast<float>(H) * bottom);
  uint32_t h = RoundHalfUp(static_cast<float>(H) * height);
  if (b + h > H && h > 0) --h;
  // Fractions beyond the target would leave it: the top stays at 0.
  const uint32_t y = H >= h + b ? H - h - b : 0;
  main.mu32_Left = x;
  main.mu32_Top = y;
  main.mu32_Width = w;
  main.mu32_Height = h;
  // The focal values and the centre are derived from the rectangle, so they are updated after all
  // four of its fields are set.
  ViewportUpdateFocal(main);
  ViewportUpdateCentre(main);
}

// Scale (x, y) and offset (z, w) that take clip-space positions from -1..1 to texture coordinates
// 0..1 with y flipped, shifted by half a texel or a full one. At a width of 1280 the half-texel
// offset is 0.5 + 0.5 / 1280 = 0.500390625. A size of 0 gives a plain 0.5 instead of a division by
// zero.
mth::Vector4 Renderer::GetTexelOffsets(bool fullTexel) const {
  uint32_t width = 0, height = 0;
  GetScreenSize(&width, &height);
  const float k = fullTexel ? 1.0f : 0.5f;
  const float x = width ? 0.5f + k / static_cast<float>(width) : 0.5f;
  const float y = height ? 0.5f + k / static_cast<float>(height) : 0.5f;
  return mth::Vector4{0.5f, -0.5f, x, y};
}

}  // namespace zev
