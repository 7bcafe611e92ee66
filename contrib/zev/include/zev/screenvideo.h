#pragma once
// What a full-screen video player reaches of the renderer: textures of the
// game's device that its decoder writes planes and pictures into, the frame
// pipeline's drawer of full-screen frames, and the device's presentation.
// Each answers "none" (null, false, nothing) while the game has no device
// or no frame pipeline.
#include <cstdint>

namespace zev {

class GfxTexture;

// The drawer of a full-screen video's current frame (or a still picture),
// letterboxed over the whole back buffer. A playback thread hands it
// textures and may draw a whole frame of its own; the render thread draws it
// inside its frames while it is visible.
class ScreenVideoFrames {
 public:
  static constexpr uint32_t kPlanes = 4;

  // The planes of a frame (Y, cR, cB, A; A may be none), owned by the caller.
  virtual void SetPlanes(GfxTexture* const planes[kPlanes]) = 0;
  // A 32-bit picture, owned by the caller.
  virtual void SetImage(GfxTexture* image) = 0;
  virtual void Hide() = 0;
  // Standalone: a whole frame of its own on the device; otherwise the
  // picture is drawn without a renderer's quad.
  virtual bool Draw(bool standalone, bool alpha) = 0;
  virtual bool IsVisible() const = 0;
  // True while one of the planes (or the picture) is that texture.
  virtual bool Shows(const GfxTexture* texture) const = 0;
  // Forgets the textures it was handed (their owner is releasing them) and
  // hides.
  virtual void Forget() = 0;

 protected:
  ~ScreenVideoFrames() = default;
};

namespace screenvideo {

// Texels of a screen video's textures.
enum class Texels : uint8_t { kAlpha8, kArgb };

// The full-screen frame drawer of the game's frame pipeline.
ScreenVideoFrames* Frames();
// A one-level texture a video writes into, on the game's device.
GfxTexture* CreateTexture(uint16_t width, uint16_t height, Texels texels);
// Maps level 0 for writing: its first byte and the bytes between rows.
bool LockTexture(GfxTexture* texture, void** bits, int32_t* pitch);
void UnlockTexture(GfxTexture* texture);
// Drops the caller's reference (null is nothing).
void ReleaseTexture(GfxTexture* texture);
// Shows the device's back buffer; false without a device.
bool Present();
// The next count frames are presented black.
void RequestBlackFrames(uint32_t count);
// The presenter that keeps the screen alive while no frame is drawn: woken
// while a video owns the screen, put to sleep after.
void WakeIdlePresenter();
void SleepIdlePresenter();

}  // namespace screenvideo

}  // namespace zev
