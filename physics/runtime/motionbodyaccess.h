#pragma once
// Flat read accessors of bodies and their parts for the engine's physics
// integration: placement, bounds, the used parts and their shapes. Part
// indices are slots of the body's part array; handles name a used part.
#include <cstdint>

namespace motion {
class RigidBody;
}

struct MotionPartHandle {
  motion::RigidBody* body;
  int32_t part;  // -1: none
};

void MotionBodyGetAabb(const motion::RigidBody* body, float out[6]);
void MotionBodyGetPosition(const motion::RigidBody* body, float out[3]);
// Rotation rows 0, 1, 2 (three floats each), then the position.
void MotionBodyGetTransform(const motion::RigidBody* body, float out[12]);
int32_t MotionBodyGetPartCount(const motion::RigidBody* body);
// The slot of the n-th used part (0-based), or part -1 when there is none.
void MotionBodyGetPartHandle(MotionPartHandle* out, motion::RigidBody* body, int32_t n);
// sphere 1, box 2, capsule 3, convex 4, triangle mesh 5, height field 6,
// 0 for anything else or an empty slot.
int32_t MotionBodyGetPartShapeType(const motion::RigidBody* body, int32_t index);
void MotionBodyGetPartWorldPosition(const motion::RigidBody* body, int32_t index, float out[3]);
