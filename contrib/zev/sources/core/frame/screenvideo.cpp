// The screen-video face over the game's device and frame pipeline (the
// process values start-up sets).
#include "zev/screenvideo.h"

#include "core/frame/framepipeline.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/texturedesc.h"
#include "rendering2d/videoplayer/binkframerenderer.h"

namespace zev::screenvideo {

namespace {

// With a system copy the decoder writes into, read back on upload.
constexpr uint32_t kVideoTextureFlags = TextureDesc::kMipChain | TextureDesc::kSystemCopy | TextureDesc::kReadback;
constexpr uint32_t kFormatAlpha8 = 17;
constexpr uint32_t kFormatArgb = 0;

}  // namespace

// Null until the frame pipeline has been set, so callers must test the result before using it.
ScreenVideoFrames* Frames() { return g_pFramePipeline ? g_pFramePipeline->GetBinkFrameRenderer() : nullptr; }

// Null without a device. Every Texels value other than kAlpha8 gets the ARGB format, so a new
// enumerator would need its own case here.
GfxTexture* CreateTexture(uint16_t width, uint16_t height, Texels texels) {
  GraphicsDevice* device = g_pGfxDevice;
  if (!device) return nullptr;
  const uint32_t format = texels == Texels::kAlpha8 ? kFormatAlpha8 : kFormatArgb;
  return device->CreateTexture(TextureDesc::Make(kVideoTextureFlags, width, height, format, 1));
}

// On false neither output is written and there is no lock to end. After true, the bits and pitch
// belong to the lock that UnlockTexture ends.
bool LockTexture(GfxTexture* texture, void** bits, int32_t* pitch) {
  TextureLock lock;
  if (!texture || !texture->Lock(&lock)) return false;
  *bits = lock.mp_Bits;
  *pitch = lock.ms32_Pitch;
  return true;
}

void UnlockTexture(GfxTexture* texture) {
  if (texture) texture->Unlock(0, 0);
}

void ReleaseTexture(GfxTexture* texture) {
  if (texture) texture->Release();
}

// True tells only that a device was there to take the call, not that a picture reached the screen.
bool Present() {
  if (!g_pGfxDevice) return false;
  g_pGfxDevice->Present();
  return true;
}

void RequestBlackFrames(uint32_t count) {
  if (g_pGfxDevice) g_pGfxDevice->RequestBlackFrames(count);
}

void WakeIdlePresenter() {
  if (g_pGfxDevice) g_pGfxDevice->WakeIdlePresenter();
}

void SleepIdlePresenter() {
  if (g_pGfxDevice) g_pGfxDevice->SleepIdlePresenter();
}

}  // namespace zev::screenvideo
