#pragma once
// What the frame pipeline offers the code below the frame (the lighting's
// shadow and stencil passes), reached through the render context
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

 protected:
  ~FrameServices() = default;
};

}  // namespace zev
