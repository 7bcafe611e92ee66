// Copies between textures, pixel read-back, the capture of a region of the
// rendered image for a callback, the back-buffer copy, and the present that
// serves a pending capture first.
#include <algorithm>
#include <cstring>

#include "core/frame/framepipeline.h"
#include "core/base/lightingstages.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/texturedesc.h"
#include "kernel/mem/allocatorinterface.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr uint32_t kCopiesRenderTarget = 0x40000;

// ReadTexturePixels takes these formats as four bytes per pixel without asking for their bit
// count, so a format added here must have that size.
bool CopiesIsTenBit(uint32_t format) { return format == 15 || format == 28 || format == 29; }

// 10 bits per channel to 8: the top eight bits of each channel, top byte 0.
uint32_t CopiesTenToEight(uint32_t pixel) {
  // The shifts are each channel's start (0, 10, 20) plus the two low bits that are dropped. A
  // channel of 1023 becomes 255 and one of 512 becomes 128; the channels keep their order.
  return ((pixel >> 2) & 0xFFu) | (((pixel >> 12) & 0xFFu) << 8) | (((pixel >> 22) & 0xFFu) << 16);
}

// The caller owns the returned texture and must release it. Sizes are cut to 16 bits, so they have
// to stay below 65536. Without a device the result is null.
GfxTexture* CopiesSystemTexture(GraphicsDevice* device, uint32_t width, uint32_t height, uint32_t format) {
  if (!device) return nullptr;
  return device->CreateTexture(TextureDesc::Make(TextureDesc::kSystemCopy, static_cast<uint16_t>(width),
                                                 static_cast<uint16_t>(height), format, 1));
}

}  // namespace

// A render target is filled by drawing the source over it, any other destination by locking it and
// copying pixels on the CPU. Level and face matter to the drawn path alone, width and height to
// the locked one. Mind the argument order: the face stands between width and height.
void Renderer::CopyTexture(Texture* source, Texture* destination, uint32_t width, uint32_t face, uint32_t height,
                           uint32_t level) {
  if (!source || !destination || !source->m_gfxTexture || !destination->m_gfxTexture) return;
  if (destination->m_flags & kCopiesRenderTarget) {
    PassState* state = PushState();
    // A failed push leaves nothing to pop, so this return keeps the state stack balanced.
    if (!state) return;
    state->SetColourTarget(0, destination, level, face);
    RestoreState();
    SetTechnique(m_Context.mp_Device, Shaders(), m_Context.m_Utility.mu8_Effect, m_Context.m_Utility.mu8_Techniques[UtilityShaders::kCopy], 0, 0);
    if (m_Context.mp_StateTables) m_Context.mp_StateTables->BindTextureWithSampler(0, source, 0);
    if (LightingStages* lighting = m_Context.mp_Lighting) lighting->ResetStates();
    DrawFullScreenQuad();
    InvalidateState();
    PopState();
    return;
  }
  void* data = nullptr;
  int32_t pitch = 0;
  if (!destination->Lock(&data, &pitch, 0, 0, 0)) return;
  // The result is not checked, so the unlock below runs whether or not the read succeeded.
  ReadTexturePixels(source, static_cast<uint8_t*>(data), static_cast<uint32_t>(pitch), width, height, 0, 0, false);
  destination->Unlock();
}

// Copies the pixels of a texture into caller memory, row by row, and returns whether the source
// could be locked. A render target goes through a system copy first, other textures are locked
// directly.
bool Renderer::ReadTexturePixels(Texture* texture, uint8_t* destination, uint32_t pitch, uint32_t width,
                                 uint32_t height, uint32_t level, uint32_t shift, bool flip) {
  if (!texture || !texture->m_gfxTexture || !destination || shift > 15) return false;
  // The shift halves the size once per step but never below one: a height of 100 gives 12 rows at
  // shift 3 and 1 row at shift 7. The caller's height then caps the result.
  const uint32_t rows = std::min(std::max<uint32_t>(texture->m_height >> shift, 1), height);
  const uint32_t columns = std::min(std::max<uint32_t>(texture->m_width >> shift, 1), width);
  GfxTexture* read = texture->m_gfxTexture;
  GfxTexture* system = nullptr;
  uint32_t readLevel = level;
  if (texture->m_flags & kCopiesRenderTarget) {
    // The read-back copy has the target's own size, as the device copy
    // needs; only rows x columns of it are read.
    system = CopiesSystemTexture(m_Context.mp_Device, texture->m_width, texture->m_height, texture->m_format);
    if (!system || !m_Context.mp_Device || !m_Context.mp_Device->ReadRenderTarget(read, system, 0)) {
      if (system) system->Release();
      return false;
    }
    read = system;
    readLevel = 0;
  } else {
    // This extra reference matches the Release at the end, which serves both the texture itself
    // and the temporary copy.
    read->AddRef();
  }
  TextureLock lock;
  lock.mu32_Level = readLevel;
  lock.mu32_Access = 0x1;
  const bool locked = read->Lock(&lock) && lock.mp_Bits;
  if (locked) {
    const auto* bits = static_cast<const uint8_t*>(lock.mp_Bits);
    const bool tenBit = CopiesIsTenBit(texture->m_format);
    const uint32_t rowBytes = tenBit ? columns * 4 : columns * TextureFormat::BitsPerPixel(texture->m_format) / 8;
    const uint32_t step = tenBit ? pitch & ~3u : pitch;
    for (uint32_t row = 0; row < rows; ++row) {
      // The flip turns over just the rows that are read: with 4 rows, the destination receives
      // source rows 3, 2, 1, 0.
      const uint8_t* from = bits + static_cast<size_t>(lock.ms32_Pitch) * (flip ? rows - 1 - row : row);
      uint8_t* to = destination + static_cast<size_t>(step) * row;
      if (!tenBit) {
        // The smaller of the two sizes keeps a row from running into the next one when the
        // caller's pitch is short.
        std::memcpy(to, from, std::min(rowBytes, pitch));
        continue;
      }
      for (uint32_t x = 0; x < columns; ++x) {
        uint32_t pixel;
        // Going through a local with memcpy puts no alignment demand on either buffer.
        std::memcpy(&pixel, from + 4 * x, 4);
        pixel = CopiesTenToEight(pixel);
        std::memcpy(to + 4 * x, &pixel, 4);
      }
    }
    read->Unlock(readLevel, 0);
  }
  read->Release();
  return locked;
}

// Reads a rectangle of a target into a new block of 32-bit pixels. The position and size are
// rewritten to what was really read, and the size in bytes stays 0 whenever null is returned. The
// block comes from the allocator of mem::GetAllocator, and the caller must free it there, as
// Present does.
uint8_t* Renderer::CaptureRegion(Texture* source, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height,
                                 uint32_t* size) {
  *size = 0;
  Texture* target = source ? source : m_Context.m_Display.mp_Colour;
  if (!target || !target->m_gfxTexture || !m_Context.mp_Device) return nullptr;
  // A coordinate of -1 asks for centring in this source area: a width of 640 in an area from 0 to
  // 1920 starts at 960 - 320 = 640. Other coordinates are raised to the area's edge if they lie
  // before it.
  int32_t sx = 0, sy = 0;
  uint32_t sw = target->m_width, sh = target->m_height;
  // The main viewport's rectangle once it has one; until then the whole
  // back buffer.
  const renderer::Viewport& main = m_Context.m_Viewports.m_Main;
  if (!source && main.mu32_Width && main.mu32_Height) {
    sx = static_cast<int32_t>(main.mu32_Left);
    sy = static_cast<int32_t>(main.mu32_Top);
    sw = main.mu32_Width;
    sh = main.mu32_Height;
  }
  *width = std::min(*width, sw);
  *height = std::min(*height, sh);
  *x = *x == -1 ? sx + static_cast<int32_t>(sw / 2) - static_cast<int32_t>(*width / 2) : std::max(*x, sx);
  *y = *y == -1 ? sy + static_cast<int32_t>(sh / 2) - static_cast<int32_t>(*height / 2) : std::max(*y, sy);
  // With a right edge of 1920, a start of 1800 cuts a width of 640 to 120. The signed 64-bit sums
  // let a start beyond the edge come out negative and be clamped to 0, where unsigned arithmetic
  // would wrap to a huge width.
  const int64_t right = static_cast<int64_t>(sx) + sw, bottom = static_cast<int64_t>(sy) + sh;
  *width = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(*width, right - *x)));
  *height = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(*height, bottom - *y)));
  // The rectangle must lie inside the copied target as well.
  if (*x < 0 || *y < 0 || !*width || !*height || *x + *width > target->m_width || *y + *height > target->m_height)
    return nullptr;
  // The device copies a target only into memory of its own format: 32-bit
  // formats are read, 10-bit channels brought to 8.
  if (TextureFormat::BitsPerPixel(target->m_format) != 32) return nullptr;
  GfxTexture* system = CopiesSystemTexture(m_Context.mp_Device, target->m_width, target->m_height, target->m_format);
  if (!system) return nullptr;
  const bool tenBit = CopiesIsTenBit(target->m_format);
  uint8_t* block = nullptr;
  if (m_Context.mp_Device->ReadRenderTarget(target->m_gfxTexture, system, 0)) {
    // The order is x, y, width, height, not two corners. The row loop adds no x or y of its own,
    // so it counts on the locked pointer standing at the rectangle's first pixel.
    const uint16_t rect[4] = {static_cast<uint16_t>(*x), static_cast<uint16_t>(*y), static_cast<uint16_t>(*width),
                              static_cast<uint16_t>(*height)};
    TextureLock lock;
    lock.mp_Rect = rect;
    lock.mu32_Access = 0x1;
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    if (system->Lock(&lock) && lock.mp_Bits) {
      const uint32_t bytes = *width * *height * 4;
      block = allocator ? static_cast<uint8_t*>(allocator->Alloc(bytes)) : nullptr;
      // A failed allocation skips the copy through this condition, and the texture is still
      // unlocked and released.
      for (uint32_t row = 0; block && row < *height; ++row) {
        // Rows are packed without gaps whatever the locked pitch is: a width of 640 takes 2560
        // bytes per row.
        uint8_t* to = block + static_cast<size_t>(row) * *width * 4;
        std::memcpy(to, static_cast<const uint8_t*>(lock.mp_Bits) + static_cast<size_t>(lock.ms32_Pitch) * row,
                    *width * 4);
        for (uint32_t x = 0; tenBit && x < *width; ++x) {
          uint32_t pixel;
          std::memcpy(&pixel, to + 4 * x, 4);
          pixel = CopiesTenToEight(pixel);
          std::memcpy(to + 4 * x, &pixel, 4);
        }
      }
      if (block) *size = bytes;
      system->Unlock(0, 0);
    }
  }
  system->Release();
  return block;
}

// There is room for one request. A second one before the next Present replaces the first, whose
// callback is then never called, and a null callback cancels what was pending.
void Renderer::RequestCapture(int32_t x, int32_t y, uint32_t width, uint32_t height, Texture* source,
                              CaptureCallback* callback) {
  m_Capture = CaptureRequest{x, y, width, height, source, callback};
}

// Serves one pending callback and then presents. It returns 0 when there is no device and 1
// otherwise, even if presenting is switched off; the callbacks are served in that case too.
uint32_t Renderer::Present() {
  if (!m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice()) return 0;
  if (m_Capture.mp_Callback) {
    CaptureRequest request = m_Capture;
    // The slot is emptied before the callback runs, so a callback can ask for another capture,
    // which the next Present serves.
    m_Capture = CaptureRequest{};
    uint32_t size = 0;
    uint8_t* block = CaptureRegion(request.mp_Source, &request.ms32_X, &request.ms32_Y, &request.mu32_Width,
                                   &request.mu32_Height, &size);
    // The callback also runs when the capture failed, with a null block and size 0. The block is
    // freed right afterwards, so a callback must copy what it wants to keep.
    request.mp_Callback->OnCaptureRegion(block, size, request.mu32_Width, request.mu32_Height);
    if (block) mem::GetAllocator()->Free(block);
  } else if (BackBufferCallback* callback = mp_BackBufferCallback) {
    mp_BackBufferCallback = nullptr;
    callback->OnBackBuffer(m_Context.m_Display.mp_Colour);
  }
  if (!IsPresentEnabled()) return 1;
  m_Context.mp_Device->PresentAndResetStates();
  return 1;
}

void Renderer::CopyBackBuffer() {
  if (!m_Context.mp_TargetManager) return;
  uint32_t width = 0, height = 0;
  GetScreenSize(&width, &height);
  m_Context.mp_TargetManager->Create("RenderTargetID_CopyBackBuffer", width, height, 0, 0x10000, &mp_BackBufferCopy);
  const PassState* state = m_Context.m_PassStates.Current();
  // The source is colour target 0 of the current pass state. If the creation above left no copy
  // texture, CopyTexture returns without doing anything.
  if (state && state->mp_Color[0]) CopyTexture(state->mp_Color[0], mp_BackBufferCopy, width, 0, height, 0);
  ApplyState(1, 1);
}

void Renderer::ReleaseBackBufferCopy() {
  if (m_Context.mp_TargetManager) m_Context.mp_TargetManager->Release(&mp_BackBufferCopy);
  // The pointer is cleared even without a target manager, so no later use finds a stale texture.
  mp_BackBufferCopy = nullptr;
}

}  // namespace zev
