#pragma once
// The draw helpers of materials (materials/drawhelpers.h) and what a placed
// visual instance hands to its draw instance.
#include "materials/drawhelpers.h"

class BoundingVolume;
class VisualInstance;

namespace zev {

// The source a placed visual instance hands over: its transform, user word,
// render and effective display flags, group mask, colours, parameter and
// fade distance, with the given bounds.
DrawInstanceSource SourceOfInstance(const VisualInstance& instance, const BoundingVolume* bounds);

}  // namespace zev
