/*
 * Gathers what a placed visual instance contributes to its draw instance into one value, read
 * straight from the instance's fields.
 */
#include "visuals/drawhelpers.h"

#include <cstring>

#include "visuals/visualinstance.h"

namespace zev {

DrawInstanceSource SourceOfInstance(const VisualInstance& instance, const BoundingVolume* bounds) {
  DrawInstanceSource source;
  std::memcpy(source.matrix, instance.m_Matrix.m, sizeof(source.matrix));
  source.userWord = instance.m_UserWord;
  source.renderFlags = instance.mu32_RenderFlags;
  source.displayFlags = instance.m_EffectiveFlags;
  source.groupMask = instance.m_GroupMask;
  source.color0 = instance.m_Color0;
  source.color1 = instance.m_Color1;
  source.param0 = instance.m_Param0;
  source.fadeDistance = instance.m_FadeDistance;
  // Only the pointer is kept, so the volume must outlive the source; null stays null.
  source.bounds = bounds;
  return source;
}

}  // namespace zev
