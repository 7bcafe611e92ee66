#pragma once
// The detection zones (the event-zone modifiers, kind 19) as the sound
// kits reach them: whether a zone's shape contains a world position, and
// the world point that three fractions select inside it. Bound by name
// from the implementation that owns the zones; null while absent, and then
// no zone contains anything.
#include "kernel/com/registry.h"

class Modifier;

namespace world {

class ZoneInterface : public com::Component {
 public:
  static constexpr uint32_t kKind = 19;
  // True when the zone's first volume contains the world position.
  virtual bool OverlapBvPos(Modifier* zone, const float position[3]) = 0;
  // The world point of the zone's shape that the fractions (each normally
  // 0 to 1) select; false, and out untouched, for a zone without shape.
  virtual bool GetPointAt(Modifier* zone, float out[3], float fx, float fy, float fz) = 0;
};
extern com::InterfacePointer<ZoneInterface> g_pZones;

}  // namespace world
