/*
 * Connects a projector's panel to a movie sink. The panel visual holds a plain pointer back to
 * this object and calls Draw, which turns the instance's matrix and the panel size into a
 * placement and passes it with the sink to the host renderer. The pointer is set again after each
 * surface change and cleared on destruction.
 */
#include "core/frame/movieprojector.h"

#include <cmath>

#include "core/frame/framepipeline.h"
#include "core/frame/plyxhostrenderer.h"
#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "kernel/math/matrix44.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace zev {

MovieProjector::MovieProjector(renderer::VideoInterface::MovieSurfaceSink* sink, const RendererServices& services)
    : m_Projector(services.GetRenderer() ? services.GetRenderer()->GetContext().GetBuildTarget() : nullptr),
      mp_Sink(sink),
      mp_Services(&services) {
  TakePanelCallback();
}

MovieProjector::~MovieProjector() {
  // The panel outlives nothing of ours, but it must not call back while the
  // projector goes.
  if (Visual* shown = m_Projector.GetPanel(); shown && shown->kind == Visual::kKindProjectorPanel)
    static_cast<PanelVisual*>(shown)->SetCallback(nullptr);
}

// A shown visual of another kind gets no callback. The instance's render flags are updated last,
// when the callback is already in place.
void MovieProjector::TakePanelCallback() {
  Visual* shown = m_Projector.GetPanel();
  if (shown && shown->kind == Visual::kKindProjectorPanel) {
    static_cast<PanelVisual*>(shown)->SetCallback(this);
    if (VisualInstance* instance = m_Projector.GetPanelInstance()) instance->UpdateRenderFlags();
  }
}

void MovieProjector::SetSurface(uint32_t word, big::Key visualKey, float width, float height) {
  m_Projector.m_Surface.ApplySurface(word, visualKey, width, height);
  TakePanelCallback();
}

// The atomic read-modify-write leaves other flag bits alone; relaxed order means it publishes no
// other data to the reading thread.
void MovieProjector::SetBackground(bool on) {
  if (on)
    mu32_Flags.fetch_or(kBackground, std::memory_order_relaxed);
  else
    mu32_Flags.fetch_and(~kBackground, std::memory_order_relaxed);
}

PlyxPlacement MovieProjector::PlacementOf(const mth::Matrix44& world, float width, float height) {
  PlyxPlacement placement;
  placement.mu32_Is3D = 1;
  float lengths[3] = {};
  for (int r = 0; r < 3; ++r) {
    // Each row's length is the scale along that axis. Row (2, 0, 0) gives length 2 and axis (1, 0,
    // 0), so a panel width of 3 becomes 6 world units; a zero row gives a zero axis instead of a
    // division by zero.
    lengths[r] = std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] + world.m[r][2] * world.m[r][2]);
    for (int c = 0; c < 3; ++c) placement.mf_Axes[r][c] = lengths[r] > 0.0f ? world.m[r][c] / lengths[r] : 0.0f;
  }
  for (int c = 0; c < 3; ++c) placement.mf_Origin[c] = world.m[3][c];
  // The panel runs along x (centred) and z (from its origin up).
  placement.mf_Width = width * lengths[0];
  placement.mf_Height = height * lengths[2];
  return placement;
}

void MovieProjector::Draw(VisualInstance* instance) {
  Renderer* renderer = mp_Services->GetRenderer();
  FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
  PlyxHostRenderer* host = pipeline ? pipeline->mp_PlyxHost : nullptr;
  if (!host || !instance || !mp_Sink) return;
  const PlyxPlacement placement =
      PlacementOf(instance->m_Matrix, m_Projector.m_Surface.panelWidth, m_Projector.m_Surface.panelHeight);
  host->DrawOnSurface(placement, *mp_Sink);
}

}  // namespace zev
