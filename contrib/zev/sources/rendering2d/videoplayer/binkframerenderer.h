#pragma once
// Draws the current frame of a full-screen video (or a still picture) over
// the whole back buffer, letterboxed to the picture's aspect ratio, with
// "core/bink.fx". A playback thread hands it textures and draws on its own
// (standalone: the frame is begun, cleared and ended here); the render
// thread draws it inside the normal frame while it is visible.
#include <cstdint>
#include <mutex>

#include "device/shaderbinding.h"
#include "zev/screenvideo.h"

namespace zev {

class GraphicsDevice;
class ShaderManager;

struct BlendState;
class GfxTexture;
class RenderContext;

class BinkFrameRenderer final : public ScreenVideoFrames {
 public:

  BinkFrameRenderer();
  ~BinkFrameRenderer();
  BinkFrameRenderer(const BinkFrameRenderer&) = delete;
  BinkFrameRenderer& operator=(const BinkFrameRenderer&) = delete;

  // Finds the effect's techniques in the shader system given and the blend
  // states on the device it draws on; false without a device, or when the
  // effect or a technique is missing.
  bool Init(GraphicsDevice* device, ShaderManager* shaders);
  // The planes of a frame (Y, cR, cB, A; A may be none), owned by the caller.
  void SetPlanes(GfxTexture* const planes[kPlanes]) override;
  // A 32-bit picture, owned by the caller.
  void SetImage(GfxTexture* image) override;
  void Hide() override;
  // Standalone: a whole frame of its own on the device; otherwise the
  // picture is drawn without a renderer's quad (the textures are copied).
  bool Draw(bool standalone, bool alpha) override { return DrawOn(nullptr, standalone, alpha); }
  // The render thread's draw inside a frame of the renderer whose context
  // is given, while visible; without one only the copies are updated.
  void DrawInFrame(RenderContext* context);

  bool IsVisible() const override { return mb_Visible; }
  // True while one of the planes (or the picture) is that texture.
  bool Shows(const GfxTexture* texture) const override;
  // Forgets the textures it was handed (their owner is releasing them) and
  // hides.
  void Forget() override;
  GfxTexture* GetCopy(uint32_t plane) const { return mp_Copies[plane]; }

 private:
  // The context draws the quad of a draw inside its renderer's frame
  // (null: none).
  bool DrawOn(RenderContext* frameContext, bool standalone, bool alpha);
  void RecreateTextures();
  void DropCopies();
  void UpdateTextures();

  ShaderBinding m_Bindings[3];
  bool mb_Ready = false;
  GraphicsDevice* mp_Device = nullptr;
  bool mb_Visible = false;
  std::mutex m_Mutex;
  GfxTexture* mp_Sources[kPlanes] = {};
  GfxTexture* mp_Copies[kPlanes] = {};
  BlendState* mp_AlphaBlend = nullptr;
  BlendState* mp_DefaultBlend = nullptr;
};

}  // namespace zev
