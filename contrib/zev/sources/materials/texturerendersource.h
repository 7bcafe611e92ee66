#pragma once
// What draws into a texture at run time (videos, views, generated images):
// the texture registry keeps the textures that have one and tells each
// source of frame and view boundaries. The sources themselves implement
// this; a texture without one (null) is a plain texture.
#include <cstdint>

namespace zev {

class TextureRenderSource {
 public:
  // mu32_Flags bits.
  static constexpr uint32_t kSingleShot = 0x2;           // draws once, then keeps its image
  static constexpr uint32_t kUpdated = 0x4;              // drew this frame (the registry's mark)
  static constexpr uint32_t kWithoutDevice = 0x80000;    // draws before its texture has a device texture

  virtual ~TextureRenderSource() = default;
  // Draws into the texture for the view that begins.
  virtual void Update() = 0;
  virtual void OnEndView() = 0;
  virtual void OnViewDone() = 0;
  virtual void Reset(uint32_t value) = 0;
  // Starts (1) or stops (0) the source for visibility streaming.
  virtual void SetActive(uint32_t on) = 0;
  // 0 while the source has nothing to show yet.
  virtual uint32_t IsReady() const = 0;

  uint32_t mu32_Flags = 0;
};

}  // namespace zev
