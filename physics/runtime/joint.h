#pragma once
// Base of every joint: its membership in both bodies' joint rings, the
// handle part the host refers to, and its place in a simulation island.
// The joint kinds build on it.
#include <cstdint>

#include "runtime/bodylink.h"
#include "runtime/motionobject.h"

namespace motion {

class Collidable;
class Island;
class MotionDataReader;

class Joint : public BodyLink, public MotionObjectBase {
 public:
  static constexpr uint16_t kChunkJointBodies = 0x2602;
  static constexpr uint16_t kChunkAnchors = 0x2603;
  static constexpr uint16_t kChunkHinge = 0x2604;
  static constexpr uint16_t kChunkConeTwist = 0x2605;
  static constexpr uint16_t kChunkSixDof = 0x2606;
  static constexpr uint16_t kChunkCallbackHeader = 0x2607;
  static constexpr uint16_t kChunkCallbackRow = 0x2608;
  static constexpr uint16_t kChunkJointIsland = 0x2609;
  static constexpr uint16_t kChunkJointRelation = 0x2C02;
  static constexpr uint16_t kChunkJointRingLinks = 0x2C03;

  // Orders the bodies: a movable body first when exactly one of the two is
  // movable, else the lower proxy serial first; a missing second body
  // keeps the first first. When both are movable both are woken. The name
  // is not kept. Without a first body (a joint about to be read) the
  // bodies stay unset.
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

  // The chunks every kind shares: host word, bodies, ring links, island.
  void ReadBase(MotionDataReader& reader);
  // The key's serials from the bodies (after a load's references resolve).
  void RefreshSerials();

  uint8_t m_swapped = 0;  // the bodies were stored in the other order
  Island* m_island = nullptr;
  int32_t m_islandIndex = -1;
};

}  // namespace motion
