#pragma once
// The renderer's drawer of video frames as the video library sees it: a
// video player's renderer (it owns the textures the decoder writes the
// planes into) that draws the presented frame inside a view of the render
// context it is handed (its renderer's), into a rectangle of the current target (videos on screen)
// or into a texture (videos on objects).
#include <cstdint>

#include "videoplayer/interfaces.h"

class Texture;

namespace zev {

class RenderContext;

class VideoFrameDrawer : public videoplayer::Renderer {
 public:
  // Made through the video library's allocator with the techniques of the
  // game's device; null when that gives nothing or the device has no video
  // techniques. Destroy takes null.
  static VideoFrameDrawer* Create();
  static void Destroy(VideoFrameDrawer* drawer);

  // Draws the presented frame into the rectangle of the context's current
  // target; false when there is nothing to draw.
  virtual bool Draw(zev::RenderContext& context, uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  // Draws the presented frame into the texture when it is new since the
  // last draw.
  virtual bool DrawToTexture(zev::RenderContext& context, Texture* texture) = 0;
};

}  // namespace zev
