#pragma once
// The renderer's services in the role of what movies and video players draw
// with: vertex pools, projector surfaces, the video player of an instance.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class VideoInterface {
 public:
  virtual ~VideoInterface() = default;

  // The vertex memory of one movie (a player's private vertex heap); its
  // device buffer is made on the render thread when the movie first draws
  // with it, of the size the movie asks for. Null without a renderer.
  virtual zev::PlyxVertexPool* CreatePlyxVertexPool() = 0;
  virtual void DestroyPlyxVertexPool(zev::PlyxVertexPool* pool) = 0;
  // The surface a single-player movie modifier shows its player on: a
  // projector whose instance is placed and registered like a visual
  // modifier's, showing a loaded visual or a panel of its own size. When the
  // movie pass draws it, the sink is called on the render thread, and the
  // movies it renders without a target of their own land on the surface.
  // Null without a renderer.
  class MovieSurfaceSink {
   public:
    virtual ~MovieSurfaceSink() = default;
    virtual void OnProjectorDraw() = 0;
  };
  virtual MovieProjectorHandle* CreateMovieProjector(MovieSurfaceSink* sink) = 0;
  virtual void DestroyMovieProjector(MovieProjectorHandle* projector) = 0;
  // Loading side only: the stored surface. A valid visual key asks the
  // preloader for that visual; the invalid key keeps a panel, resized to
  // width x height when both are positive.
  virtual void SetMovieProjectorSurface(MovieProjectorHandle* projector, uint32_t word, uint32_t visualKey,
                                        float width, float height) = 0;
  // The instance that shows the surface; null without projector.
  virtual InstanceHandle* GetMovieProjectorInstance(MovieProjectorHandle* projector) = 0;
  // Bit 0x02 of the projector: its movie clears its area with its
  // background colour first.
  virtual void SetMovieProjectorBackground(MovieProjectorHandle* projector, bool on) = 0;

  // The video player a visual instance (a modifier's GetVisual) shows: the
  // first video playing into a texture of its materials, or null.
  virtual VideoPlayerControl* FindVideoPlayer(InstanceHandle* instance) = 0;
};
extern com::InterfacePointer<VideoInterface> g_pVideo;

}  // namespace renderer
