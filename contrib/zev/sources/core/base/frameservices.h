#pragma once
// What the frame pipeline offers the code below the frame (the lighting's
// shadow and stencil passes, the post-process mask material), reached through the render context
// (RenderContext::GetFramePipeline); null while the renderer has no
// pipeline. The frame pipeline implements it.
#include <cstdint>

class Texture;

namespace zev {

class FrameServices {
 public:
  // Binds the G-buffer's normals (with the depth they carry) to their
  // stage with the sampler given.
  virtual void BindNormals(uint32_t sampler) = 0;
  // Uploads the current view's screen-ray constant.
  virtual void UploadScreenRayConstant() = 0;
  // The G-buffer's albedo target and the light-parameter target (null
  // until made).
  virtual Texture* GetAlbedo() const = 0;
  virtual Texture* GetLightParams() const = 0;

  // ---- for the post-process mask material: the channel word of the
  // post-process chain's mask that the material rewrites as it builds its
  // programs (null without a chain).
  virtual uint32_t* GetPostMaskChannels() = 0;

 protected:
  ~FrameServices() = default;
};

}  // namespace zev
