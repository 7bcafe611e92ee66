#pragma once
// What the frame pipeline offers the code below the frame (the lighting's
// shadow and stencil passes, the post-process mask material, the lens
// flares), reached through the render context
// (RenderContext::GetFramePipeline); null while the renderer has no
// pipeline. The frame pipeline implements it.
#include <cstdint>

class Texture;
class ViewOwner;
class Zev_geometric;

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

  // ---- the renderer's own light volumes, drawn by the lighting code and
  // the lens flares; each is null when it could not be built.
  enum LightVolume : uint32_t { kVolumeSphere = 0, kVolumeCone = 1, kVolumeBox = 2, kVolumeCount = 3 };
  virtual Zev_geometric* GetLightVolume(uint32_t kind) const = 0;
  // Draws a light volume's geometry with the bound shaders and states.
  virtual void RenderLightPass(Zev_geometric* mesh) = 0;

  // ---- for the lens flares, which draw themselves in the frame's
  // lens-flare pass and join that pass's list from any other.
  enum class LensFlareStep : uint8_t { kElsewhere, kOcclusion, kSprites };
  // What the lens-flare pass draws now; kElsewhere while another pass (or
  // none) is current.
  virtual LensFlareStep GetLensFlareStep() const = 0;
  // A lens-flare visual drawn in the current view joins the view's
  // lens-flare list once (nothing outside a view).
  virtual void AddLensFlare(ViewOwner* owner) = 0;

 protected:
  ~FrameServices() = default;
};

}  // namespace zev
