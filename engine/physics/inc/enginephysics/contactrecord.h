#pragma once
// physics::ContactRecord: the engine-side copy of one library contact point
// between two bodies, seen from side A (the body that reported it). It
// answers which objects, bodies, shapes and materials touch.
#include <cstdint>

struct MotionContactReport;

namespace physics {

class PhysicsObject;
class PhysicsBody;
class PhysicsShape;

struct ContactSide {
  PhysicsObject* object = nullptr;
  PhysicsBody* body = nullptr;
  PhysicsShape* shape = nullptr;
  int32_t key = -1;  // a mesh shape's triangle, else -1
  float localPoint[3] = {};
  float worldPoint[3] = {};
  float triangleNormal[3] = {};
};

class ContactRecord {
 public:
  void Clear() { *this = ContactRecord{}; }
  bool IsEmpty() const { return a.body == nullptr && b.body == nullptr; }
  // Copies a library report; sides whose bodies carry no wrapper stay null.
  void Fill(const MotionContactReport& report);
  bool Names(const PhysicsBody* body) const { return body && (a.body == body || b.body == body); }

  // Side B's world contact point.
  const float* GetPosition() const { return b.worldPoint; }
  // The game material codes of the shapes that touch (0 without a shape).
  int32_t GetGameMaterialA() const;
  int32_t GetGameMaterialB() const;
  // The surface under the contact point, looked for against the normal.
  uint32_t GetSurfaceAlongNormal(float length, uint32_t maskLow, uint32_t maskHigh) const;

  ContactSide a;
  ContactSide b;
  float normal[3] = {};  // from A towards B
  float distance = 0.0f;
};

}  // namespace physics
