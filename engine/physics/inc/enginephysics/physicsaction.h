#pragma once
// physics::PhysicsAction: a stored recipe of a physics modifier that changes
// the physical settings of some of its bodies (mass, dampings, joint
// strength, motion class, collision group) at once, after a delay, or when
// one of a set of suspended bodies is disturbed. A waiting action sits in
// its world's running list and is stepped with the world.
#include <cstdint>

#include "kernel/container/dynamicarray.h"

class StreamReader;

namespace physics {

class Modifier_PHY;
class PhysicsAction;

// One group of bodies and what the action does to them. Values below their
// "unset" bound are left alone.
struct PhysicsPartSettings {
  PhysicsAction* mp_Owner = nullptr;
  DynamicArray<uint32_t> m_Parts;
  int32_t mi32_MotionMode = -1;
  float mf_JointStrength = 1.0f;
  float mf_Mass = 0.0f;
  float mf_Damping1 = -1.0f;
  float mf_Damping2 = -1.0f;
  uint32_t mu32_SetGroup = 0;
  int32_t mi32_Group = 5;
  int32_t mi32_TransitionMode = -1;
  uint32_t mu32_TransitionTarget = 0xBF800000u;  // -1.0f, kept as stored
  float mf_TransitionTime = 0.0f;

  void Reset();
  // limit: the bytes the record may take. False when cut short or a count
  // does not fit.
  bool Load(StreamReader& reader, uint32_t version, uint32_t limit);
};

class PhysicsAction {
 public:
  static PhysicsAction* Create(Modifier_PHY* owner);
  ~PhysicsAction();
  PhysicsAction(const PhysicsAction&) = delete;
  PhysicsAction& operator=(const PhysicsAction&) = delete;

  void Reset();
  // limit: the bytes the record may take. False when cut short, a count
  // does not fit in what is left, or memory runs out.
  bool Load(StreamReader& reader, uint32_t version, uint32_t limit);
  // Applies now or starts waiting (cancelling the owner's other waiting
  // actions); a random-time action scales t by the engine's next random
  // table entry.
  void Start(float t);
  // One physics step of a waiting action.
  void Update(float dt);
  void Apply();
  // A copy for another modifier, appended to it (and waiting when this one
  // waits).
  PhysicsAction* Clone(Modifier_PHY* newOwner) const;
  bool IsRunning() const;

  Modifier_PHY* GetOwner() const { return mp_Owner; }
  DynamicArray<PhysicsPartSettings*>& GetSettings() { return m_Settings; }

  // Body flag of a body an action holds suspended.
  static constexpr uint32_t kSuspendedPart = 0x100;

  int32_t mi32_Id = -1;
  uint32_t mu32_Selectable = 0;
  uint32_t mu32_Notify = 0;
  uint32_t mu32_Timed = 0;
  uint32_t mu32_RandomTime = 0;
  float mf_Timer = -1.0f;
  uint32_t mu32_SuspendParts = 0;
  DynamicArray<uint32_t> m_PartList;

 private:
  explicit PhysicsAction(Modifier_PHY* owner) : mp_Owner(owner) {}
  void SetPartsSuspended(bool on);
  bool AnyPartActive() const;

  Modifier_PHY* mp_Owner;
  DynamicArray<PhysicsPartSettings*> m_Settings;
};

}  // namespace physics
