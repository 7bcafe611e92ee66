#pragma once
// The interface through which the 2D renderer (core/frame) draws its batches
// with the sprite material (materials/simplesprite.h implements it).
#include <cstdint>

class Texture;

namespace zev {

class RenderContext;

// What the 2D renderer needs of the sprite material it draws each batch
// with: the batch's textures, alpha test and blend pair, then the material
// bound straight onto the device of the renderer drawing the batches,
// without a prepared program.
class SpriteBatchMaterial {
 public:
  virtual ~SpriteBatchMaterial() = default;
  virtual void SetBatchState(Texture* texture, Texture* second, uint32_t alphaTest, uint32_t blendPair) = 0;
  virtual void ApplyImmediate(RenderContext& context) = 0;
};

}  // namespace zev
