#pragma once
// physics::PhysicsObject: the engine-side owner of one physics world of the
// physics library (motion::PhysicsWorld, a set of bodies and joints placed
// in a collision world) and of the physics::PhysicsBody wrappers of its
// bodies; it keeps itself in its world's object work lists while its flags
// ask for them.
#include <cstdint>
#include <vector>

namespace motion {
class PhysicsWorld;
}

namespace physics {

class PhysicsBody;
class PhysicsWorld;

class PhysicsObject {
 public:
  // Flags.
  static constexpr uint32_t kActive = 0x1;      // in its world
  static constexpr uint32_t kPreStep = 0x2;     // owner syncs before the step
  static constexpr uint32_t kPostStep = 0x4;    // owner syncs after the step
  static constexpr uint32_t kContactState = 0x8;
  static constexpr uint32_t kContactSound = 0x10;

  // A new object in the component's world of that index (not yet placed in
  // it); null when the world does not exist or the library refuses.
  static PhysicsObject* Create(const char* name, uint32_t worldIndex);
  // Destroys the bodies, leaves the world and destroys the library object.
  static void Destroy(PhysicsObject* object);

  motion::PhysicsWorld* GetEngineObject() const { return mp_EngineObject; }
  uint32_t GetWorldIndex() const { return mu32_WorldIndex; }
  // The world of the object's index, or null.
  PhysicsWorld* GetWorld() const;

  // Puts the library object into its collision world (or takes it out).
  void SetActive(bool active);
  bool IsActive() const { return (mu32_Flags & kActive) != 0; }
  void SetFlag(uint32_t flag, bool on);
  uint32_t GetFlags() const { return mu32_Flags; }

  uint32_t GetBodyCount() const { return static_cast<uint32_t>(m_Bodies.size()); }
  PhysicsBody* GetBody(uint32_t i) const { return i < m_Bodies.size() ? m_Bodies[i] : nullptr; }
  int32_t IndexOfBody(const PhysicsBody* body) const;

  // Brings the object's and its bodies' memberships in the world's work
  // lists up to date.
  void RefreshWorldLists();

  // Contact state (moving above 0.5 of speed, resting at or below 0.1).
  float GetMaxSpeed() const;

  // Called by the bodies.
  void AddBody(PhysicsBody* body);
  void RemoveBody(PhysicsBody* body);

 private:
  PhysicsObject(motion::PhysicsWorld* engineObject, uint32_t worldIndex);
  ~PhysicsObject() = default;
  void UpdateObjectLists(bool removeAll);

  motion::PhysicsWorld* mp_EngineObject;
  uint32_t mu32_WorldIndex;
  uint32_t mu32_Flags = 0;
  std::vector<PhysicsBody*> m_Bodies;
};

}  // namespace physics
