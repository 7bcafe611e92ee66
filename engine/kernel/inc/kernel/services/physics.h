#pragma once
// The physics component as the engine sees it: its implementation
// ("Implementation") is bound by the engine boot, started while the engine
// is created, stepped once per engine frame (through the world's physics
// frame service) and stopped at shutdown. The wrappers it hands out live in
// the physics integration (engine/physics); here they are only named.
#include <cstdint>

#include "kernel/com/registry.h"

namespace motion {
class CollisionWorld;
}

namespace physics {

class PhysicsWorld;
class PhysicsObject;
class PhysicsBody;
class PhysicsMaterialHandle;

// Every operation is the implementation's own: while no component is
// bound the pointer is null and callers skip what they wanted of it.
class Interface : public com::Component {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The collision world of the running game, into which other subsystems
  // (the sound propagation's rays) cast their queries; null while there is
  // none. Read at each use: the owner may replace or release it between
  // frames.
  virtual motion::CollisionWorld* GetCollisionWorld() = 0;

  // The worlds the component owns: 0 the main world, 1 the zone world;
  // null for an index outside the array.
  virtual PhysicsWorld* GetWorldByIndex(uint32_t index) = 0;
  virtual uint32_t GetWorldCount() = 0;
  // Seconds of physics time stepped so far.
  virtual float GetPhysicsTime() = 0;
  // The layers a collision layer (0 to 19) collides with, one bit each; 0
  // for a layer outside the table.
  virtual uint64_t GetLayerMask(uint32_t layer) = 0;
  // With useDefault the mask becomes the default query mask of the index;
  // otherwise bits 2 to 7 come from the given mask and the rest from the
  // default. An index outside the defaults leaves the mask unchanged.
  virtual void MergeFilterMask(uint64_t& mask, uint32_t index, bool useDefault) = 0;
  // The surface value of the geometry under a contact point; 0 when there
  // is none.
  virtual uint32_t GetSurfaceUnderContact(const float* point, const float* direction, float length,
                                          uint32_t maskLow, uint32_t maskHigh) = 0;
  // Once per engine frame: steps the worlds by the frame's step seconds
  // unless paused (run false: no step at all).
  virtual void FrameStep(bool run, float step) = 0;
  // 0 sets the game's pause, 1 clears it, 2 sets the engine's pause, 3
  // clears it; other kinds change nothing. Returns the kind.
  virtual uint32_t SetPauseState(uint32_t kind) = 0;
  // Clears both pauses (world switch).
  virtual void ClearPauseState() = 0;
  virtual int32_t GetRagdollMaxCount() = 0;
  // A material of the physics library while started (null otherwise).
  virtual PhysicsMaterialHandle* CreateMaterial(const char* name, float friction, float restitution,
                                                int32_t code) = 0;
  // Gives back a material CreateMaterial made; nothing once stopped, since
  // stopping destroyed them all.
  virtual void ReleaseMaterial(PhysicsMaterialHandle* material) = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace physics
