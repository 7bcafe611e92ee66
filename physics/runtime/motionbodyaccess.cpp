#include "runtime/motionbodyaccess.h"

#include "runtime/rigidbody.h"
#include "runtime/shape.h"

using namespace motion;

namespace {

bool ValidSlot(const RigidBody* body, int32_t index) {
  return index >= 0 && static_cast<uint32_t>(index) < body->PartCount() && body->Part(uint32_t(index)).shape != nullptr;
}

}  // namespace

void MotionBodyGetAabb(const RigidBody* body, float out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = body->Proxy()->box[i];
}

void MotionBodyGetPosition(const RigidBody* body, float out[3]) {
  PhysVector4::StoreXyz(body->Transform().row[3], out);
}

void MotionBodyGetTransform(const RigidBody* body, float out[12]) {
  for (int r = 0; r < 4; ++r) PhysVector4::StoreXyz(body->Transform().row[r], out + 3 * r);
}

int32_t MotionBodyGetPartCount(const RigidBody* body) { return body->UsedPartCount(); }

void MotionBodyGetPartHandle(MotionPartHandle* out, RigidBody* body, int32_t n) {
  out->body = body;
  out->part = -1;
  if (n < 0 || n >= body->UsedPartCount()) return;
  int32_t seen = 0;
  for (uint32_t i = 0; i < body->PartCount(); ++i) {
    if (body->Part(i).shape == nullptr) continue;
    if (seen++ == n) {
      out->part = static_cast<int32_t>(i);
      return;
    }
  }
}

int32_t MotionBodyGetPartShapeType(const RigidBody* body, int32_t index) {
  if (!ValidSlot(body, index)) return 0;
  switch (body->Part(uint32_t(index)).shape->ClassId()) {
    case kShapeSphere: return 1;
    case kShapeBox: return 2;
    case kShapeCapsule: return 3;
    case kShapeConvex: return 4;
    case kShapeTriangleMesh: return 5;
    case kShapeHeightField: return 6;
    default: return 0;
  }
}

void MotionBodyGetPartWorldPosition(const RigidBody* body, int32_t index, float out[3]) {
  PhysTransform world = body->Transform();
  if (ValidSlot(body, index)) body->GetPartWorldTransform(index, world);
  PhysVector4::StoreXyz(world.row[3], out);
}
