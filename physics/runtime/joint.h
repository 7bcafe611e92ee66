#pragma once
// Base of every joint: its membership in both bodies' joint rings, the
// handle part the host refers to, and its place in a simulation island.
// The joint kinds build on it.
#include <cstdint>

#include "runtime/motionobject.h"
#include "simulation/bodylink.h"

namespace motion {

class Collidable;
class Island;
class MotionDataReader;

class Joint : public BodyLink, public MotionObjectBase {
 public:
  // Orders the bodies: a movable body first when exactly one of the two is
  // movable, else the lower proxy serial first; a missing second body
  // keeps the first first. When both are movable both are woken. The name
  // is not kept.
  Joint(const char* name, Collidable* first, Collidable* second);
  // Leaves both joint rings when linked and tells the host.
  ~Joint() override;

  virtual Joint* Clone(const char* name, Collidable* first, Collidable* second) = 0;
  virtual uint32_t GetType() const = 0;
  virtual void Read(MotionDataReader& reader) = 0;

  // Treated as taking part in the simulation while it is in an island.
  bool IsActiveInSimulation() const { return m_island != nullptr; }
  // Both bodies (the one, for a joint on a single body) are enabled.
  bool BodiesEnabled() const;
  // A kinematic first body needs a movable, non-kinematic partner for the
  // joint to take part in the islands.
  bool DrivesIslands() const;

  uint8_t m_swapped = 0;  // the bodies were stored in the other order
  Island* m_island = nullptr;
  int32_t m_islandIndex = -1;
};

}  // namespace motion
