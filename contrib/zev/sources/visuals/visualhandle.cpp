/*
 * Converts a service handle to a visual, narrows it to a geometric one only after testing its
 * kind, and forgets the pointer on release, so a second Release does nothing.
 */
#include "zev/visualhandle.h"

#include "core/base/servicehandles.h"
#include "visuals/geometricvisual.h"
#include "visuals/visual.h"

namespace zev {

VisualHandle VisualHandle::FromService(renderer::VisualHandle* visual) { return VisualHandle(VisualOf(visual)); }

Zev_geometric* VisualHandle::AsGeometric() const {
  if (!mp_Visual || mp_Visual->kind != Visual::kKindGeometric) return nullptr;
  return static_cast<Zev_geometric*>(mp_Visual);
}

void VisualHandle::Release() {
  if (mp_Visual) mp_Visual->Release();
  mp_Visual = nullptr;
}

}  // namespace zev
