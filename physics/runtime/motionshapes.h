#pragma once
// Flat entry points of the primitive shapes. A shape handle names a part of
// a body: {body, part index}.
#include <cstdint>

namespace motion {
class RigidBody;
}  // namespace motion

struct MotionShapeHandle {
  motion::RigidBody* body;
  int32_t index;
};

// Each adds a new shape (holding the default material) to the body as a
// part with the transform (three rotation rows of three, then the
// translation) and tells the host. A body that already has 32767 parts
// gets nothing and the handle is {null, 0}. The context word is not read.
MotionShapeHandle* MotionSphereShapeAttach(MotionShapeHandle* out, uint32_t context, float radius,
                                           motion::RigidBody* body, const float transform[12]);
MotionShapeHandle* MotionBoxShapeAttach(MotionShapeHandle* out, uint32_t context, const float halfExtents[3],
                                        motion::RigidBody* body, const float transform[12]);
MotionShapeHandle* MotionCapsuleShapeAttach(MotionShapeHandle* out, uint32_t context, float halfHeight, float radius,
                                            motion::RigidBody* body, const float transform[12]);

// Builds the convex hull of the points (tolerance in the hull's normalised
// units; the host passes 0.03), makes a convex shape of it with its support
// table and adds it to the body as a part with the given transform. The
// handle is {null, 0} when the hull cannot be built or the body takes no
// more parts.
MotionShapeHandle* MotionConvexShapeBuild(MotionShapeHandle* out, uint32_t context, const float* points,
                                          uint32_t pointCount, motion::RigidBody* body, const float transform[12],
                                          float tolerance);

void MotionBodyGetPartBoxHalfExtents(motion::RigidBody* body, int32_t index, float out[3]);
// Writes the box's half extents, then refreshes the body's mass properties
// and bounds.
void MotionBodySetPartBoxHalfExtents(motion::RigidBody* body, int32_t index, const float halfExtents[3]);
float MotionBodyGetPartCapsuleRadius(motion::RigidBody* body, int32_t index);
void MotionBodySetPartCapsuleRadius(motion::RigidBody* body, int32_t index, float radius);
