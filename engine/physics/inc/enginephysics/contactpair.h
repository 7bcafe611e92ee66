#pragma once
// physics::ContactPair: one partner of a body whose contact list is kept,
// with the state of the pair in the library (0 began, 2 ended, other
// values while it persists; 3 when the partner went away). Items are held
// by value in the body's list; the accessors lead from either side to the
// modifiers and world objects that own it, null where a link is missing.
#include <cstdint>

struct MotionPairReport;
class Gao;
class Modifier;

namespace physics {

class PhysicsBody;

class ContactPair {
 public:
  static constexpr int32_t kEmpty = -1;
  static constexpr int32_t kPartnerRemoved = 3;

  // From a library pair report (null: an empty item).
  void SetFromContact(const MotionPairReport* report);

  Gao* GetObjectA() const { return ObjectOf(mp_BodyA); }
  Modifier* GetModifierA() const { return OwnerOf(mp_BodyA); }
  Modifier* GetPhysicsModifierA() const;
  Modifier* GetZoneModifierA() const;
  // The owner modifier's place among the world object's modifiers of its
  // kind and the body's place in its physics object; 0 without a side.
  uint32_t GetIndex1A() const { return ModifierIndexOf(mp_BodyA); }
  uint32_t GetIndex2A() const { return BodyIndexOf(mp_BodyA); }
  Gao* GetObjectB() const { return ObjectOf(mp_BodyB); }
  Modifier* GetModifierB() const { return OwnerOf(mp_BodyB); }
  Modifier* GetPhysicsModifierB() const;
  Modifier* GetZoneModifierB() const;
  uint32_t GetIndex1B() const { return ModifierIndexOf(mp_BodyB); }
  uint32_t GetIndex2B() const { return BodyIndexOf(mp_BodyB); }
  void Reserved(uintptr_t, uintptr_t) {}

  int32_t mi32_State = kEmpty;
  PhysicsBody* mp_BodyA = nullptr;
  PhysicsBody* mp_BodyB = nullptr;

 private:
  static Modifier* OwnerOf(const PhysicsBody* body);
  static Gao* ObjectOf(const PhysicsBody* body);
  static uint32_t ModifierIndexOf(const PhysicsBody* body);
  static uint32_t BodyIndexOf(const PhysicsBody* body);
};

}  // namespace physics
