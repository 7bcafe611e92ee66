/*
 * Ties a projector to the one visual instance it creates and deletes, passing flags and mask
 * between them. The instance may be null when memory ran out, so the methods test it before use.
 */
#include "visuals/projector.h"

#include <new>

#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace zev {

Projector::Projector(const GeometryBuildTarget* target) : ViewOwner(kViewFlags) {
  m_Surface.mp_BuildTarget = target;
  m_Surface.usesPanel = true;
  m_Surface.panelAspect = 1.0f;
  m_Surface.panelInstance = new (std::nothrow) VisualInstance();
  if (m_Surface.panelInstance) m_Surface.panelInstance->mu32_OwnerFlags |= kPanelFlags;
  // The surface already holds 2 x 2, but the instance shows no visual yet, so the call is not
  // skipped as an unchanged size.
  m_Surface.SetPanelSize(2.0f, 2.0f);
}

Projector::~Projector() {
  VisualInstance* instance = m_Surface.panelInstance;
  if (instance) {
    if (m_Surface.usesPanel && instance->m_Visual) {
      // The pointer is saved first, so that the instance lets go of the visual before it is
      // released.
      Visual* shown = instance->m_Visual;
      instance->SetVisual(nullptr);
      shown->Release();
    }
    delete instance;
    m_Surface.panelInstance = nullptr;
  }
}

void Projector::UpdateNeedsUpdate() {
  VisualInstance* instance = m_Surface.panelInstance;
  if (!instance) {
    mu32_OwnerFlags &= ~kFlagNeedsUpdate;
    return;
  }
  // The instance settles its own flag first; the copy below then both sets and clears.
  instance->UpdateNeedsUpdate();
  if (instance->mu32_OwnerFlags & kFlagNeedsUpdate)
    mu32_OwnerFlags |= kFlagNeedsUpdate;
  else
    mu32_OwnerFlags &= ~kFlagNeedsUpdate;
}

bool Projector::GetPanelSize(float* width, float* height) const {
  const bool shown = m_Surface.usesPanel && m_Surface.panelInstance && m_Surface.panelInstance->m_Visual;
  *width = shown ? m_Surface.panelWidth : 0.0f;
  *height = shown ? m_Surface.panelHeight : 0.0f;
  return shown;
}

void Projector::SetViewportMask(uint32_t mask) {
  mu32_VisibilityMask = mask;
  if (m_Surface.panelInstance) m_Surface.panelInstance->mu32_VisibilityMask = mask;
}

}  // namespace zev
