#pragma once
// What draws into a texture at run time (videos, views, generated images):
// the texture registry keeps the textures that have one and tells each
// source of frame and view boundaries. A texture without one (null) is a
// plain texture. Each kind has a prototype (see visuals/rendersources.h)
// that makes the kind's source for a texture being loaded.
#include <cstdint>

class StreamReader;
class Texture;

namespace zev {

class RenderContext;

class TextureRenderSource {
 public:
  // mu32_Flags bits.
  static constexpr uint32_t kSingleShot = 0x2;           // draws once, then keeps its image
  static constexpr uint32_t kUpdated = 0x4;              // drew this frame (the registry's mark)
  static constexpr uint32_t kWithoutDevice = 0x80000;    // draws before its texture has a device texture

  TextureRenderSource() = default;
  TextureRenderSource(Texture* texture, uint32_t singleShot)
      : mp_Texture(texture), mu32_Flags(singleShot ? kSingleShot : 0) {}
  virtual ~TextureRenderSource() = default;
  TextureRenderSource(const TextureRenderSource&) = delete;
  TextureRenderSource& operator=(const TextureRenderSource&) = delete;

  // Lets go of what the source holds before it is deleted.
  virtual void Release() {}
  // A new source of the same kind for the texture (asked of a prototype);
  // null when it cannot be made.
  virtual TextureRenderSource* Create(Texture* /*texture*/) { return nullptr; }
  virtual const char* GetName() const { return ""; }
  virtual uint32_t GetVersion() const { return 1; }
  // Reads the kind's parameters; false when the stream is damaged.
  virtual bool Load(StreamReader& /*reader*/) { return true; }
  // Draws into the texture for the view the renderer whose context is given
  // begins; step is that view's frame step (seconds).
  virtual void Update(float /*step*/, RenderContext* /*context*/) {}
  // Texture flags the loader adds to the texture's.
  virtual uint32_t GetFlags() const { return 0; }
  virtual void OnViewDone() {}
  virtual void OnEndView() {}
  // The renderer's device was reset (or the renderer starts over).
  virtual void Reset(uint32_t /*value*/, RenderContext* /*context*/) { mu32_Flags &= ~kUpdated; }
  // Starts (1) or stops (0) the source for visibility streaming.
  virtual void SetActive(uint32_t /*on*/) {}
  // 0 while the source has nothing to show yet.
  virtual uint32_t IsReady() const { return 1; }

  Texture* mp_Texture = nullptr;
  uint32_t mu32_Flags = 0;
};

}  // namespace zev
