#pragma once
// The video manager as the renderer reaches it: the component bound under
// "vip::ManagerInterface" by the video player's glue, and the loaded video
// objects it hands out. Null while no video manager is bound; the renderer
// then skips its video steps (no screen video plays, no video texture
// draws).
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/services/videoplayercontrol.h"

class Texture;

namespace renderer {
struct Viewport;
}

namespace zev {

class RenderContext;

// One loaded video as the renderer's texture sources use it.
class VideoObject {
 public:
  virtual ~VideoObject() = default;
  // Draws the video's current frame into the texture inside the view the
  // context's renderer draws, updating the video first (its clock moved on by step
  // seconds, the frame step of the view) when it was not updated this
  // frame; nothing while it is shown on the screen.
  virtual void DrawToTexture(RenderContext& context, Texture* texture, float step) = 0;
  // True while the video has an extract to play.
  virtual bool HasExtract() const = 0;
  // The rectangles its renderer copies from the frame and into the target.
  virtual void SetSourceRect(const float rect[4]) = 0;
  virtual void SetDestRect(const float rect[4]) = 0;
  // Opens the whole video on its first frame with its clock stopped; it
  // waits for a start.
  virtual void Open() = 0;
  // How scripts drive the video's player; null while it has none.
  virtual renderer::VideoPlayerControl* GetPlayerControl() { return nullptr; }
};

class VideoManagerInterface : public com::Component {
 public:
  // Once per engine frame (and once at shutdown): takes in the videos
  // loaded since, releases the ones let go, clears the per-frame marks.
  virtual void Update() = 0;
  // True while the screen slot (0 or 1) holds a playing video that the
  // render thread draws in place of the view's scene.
  virtual bool IsScreenVideoPlaying(uint32_t slot) = 0;
  // Draws the slot's video into the viewport of the view the context's
  // renderer draws; step is the view's frame step, by which a video not yet updated
  // this frame moves on.
  virtual void RenderScreenVideo(RenderContext& context, uint32_t slot, const renderer::Viewport& viewport,
                                 float step) = 0;
  // Renders one whole frame at once outside the engine frame (the caller
  // does not hold the renderer).
  virtual void RenderFrame() = 0;
  // The video's reference is dropped at the next update.
  virtual void ReleaseVideo(VideoObject* video) = 0;
  // Asks the preloader for the video of a key, loaded as a video of the
  // given type into *out when it is ready.
  virtual void RequestVideo(uint32_t key, VideoObject** out, uint32_t type) = 0;
  // Forgets a request made for *out: the manager never writes into out
  // afterwards (its owner is going away). Nothing happens when no request
  // for out is outstanding.
  virtual void CancelVideoRequest(VideoObject** out) = 0;
};

extern com::InterfacePointer<VideoManagerInterface> g_pVideoManager;

}  // namespace zev
