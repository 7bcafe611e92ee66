#pragma once
// A modifier's box (in its owner's frame) measured in one of the world's
// views for the script libraries: its screen ratio (1 to 255) and its
// distance from the view's camera, or 0 and 3.402822e38 when nothing can
// be measured (no world, no box, no such view).
#include <cstdint>

#include "world/group.h"
#include "world/worldviews.h"

namespace mdfscript {

struct ViewMeasure {
  uint8_t ratio = 0;
  float distance = BoundingBox::kHuge;
};

inline ViewMeasure MeasureBoxInView(Modifier* modifier, int32_t view, const BoundingBox* box) {
  ViewMeasure measure;
  WorldViews* world = WorldViews::Get();
  if (world != nullptr && box != nullptr)
    world->GetViewMetrics(view, modifier, box, &measure.ratio, &measure.distance);
  return measure;
}

}  // namespace mdfscript
