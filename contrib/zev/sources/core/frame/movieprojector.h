#pragma once
// The surface a single-player movie modifier shows its player on: a
// projector placed with the modifier's owner, its surface a loaded visual or
// a panel of its own size. The panel draws through this callback in the
// movie pass: the host learns where the surface lies in the world, and the
// modifier's sink renders its player onto it.
#include <atomic>
#include <cstdint>

#include "kernel/services/renderer/video.h"
#include "zev/plyxhost.h"
#include "visuals/panelvisual.h"
#include "visuals/projector.h"

namespace mth {
struct Matrix44;
}

namespace zev {

class RendererServices;

class MovieProjector final : public PanelDrawCallback {
 public:
  // Flag: the movie clears its area with its background colour first.
  static constexpr uint32_t kBackground = 0x02;

  // Drawn by the renderer the services serve when the movie pass runs.
  MovieProjector(renderer::VideoInterface::MovieSurfaceSink* sink, const RendererServices& services);
  ~MovieProjector() override;
  MovieProjector(const MovieProjector&) = delete;
  MovieProjector& operator=(const MovieProjector&) = delete;

  // A panel made for a new size keeps the callback (PanelSurface hands it
  // on); a loaded visual draws as any other.
  void SetSurface(uint32_t word, big::Key visualKey, float width, float height);
  // Render thread: the movie pass draws the panel.
  void Draw(VisualInstance* instance) override;
  // The surface as movies are placed on it: the instance's origin and
  // axes, the panel's size in world units along them.
  static PlyxPlacement PlacementOf(const mth::Matrix44& world, float width, float height);

  uint32_t Flags() const { return mu32_Flags.load(std::memory_order_relaxed); }
  void SetBackground(bool on);

  Projector m_Projector;

 private:
  void TakePanelCallback();

  renderer::VideoInterface::MovieSurfaceSink* mp_Sink;
  const RendererServices* mp_Services;
  std::atomic<uint32_t> mu32_Flags{0};
};

}  // namespace zev
