#pragma once
// Flat entry points of the primitive shapes. A shape handle names a part of
// a body: {body, part index}.
#include <cstdint>

namespace motion {
class PhysicsMaterial;
class RigidBody;
class TriangleMesh;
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

// Builds a triangle mesh from the arrays (triangleCount triangles of three
// 16-bit indices); build 1 keeps degenerate triangles and builds the edge
// table; precise 0 builds the tree in its fast mode. The slot holds the mesh
// (reference count 0, the host takes the first reference), or null when the
// arrays are refused. The host hears of the new mesh.
motion::TriangleMesh** MotionTriangleMeshCreate(motion::TriangleMesh** out, uint32_t context, const float* vertices,
                                                uint32_t vertexCount, const uint16_t* indices, uint32_t triangleCount,
                                                uint32_t build, uint32_t precise);
// The same from a physics data blob; a blob that does not load leaves
// nothing behind and the slot null.
motion::TriangleMesh** MotionTriangleMeshCreateFromData(motion::TriangleMesh** out, const void* data, uint32_t size);
// Adds a triangle-mesh shape over the mesh (which gains a reference) to the
// body with the transform; {null, 0} when the body takes no more parts.
MotionShapeHandle* MotionTriangleMeshShapeAttach(MotionShapeHandle* out, uint32_t context, motion::TriangleMesh* mesh,
                                                 motion::RigidBody* body, const float transform[12]);
// The per-axis scale of a triangle-mesh part; returns its z.
float MotionBodyShapeGetScale(motion::RigidBody* body, int32_t index, float out[3]);
// Writes the scale, then brings the body's mass properties (later when it
// is kinematic) and bounds up to date.
void MotionBodyShapeSetScale(motion::RigidBody* body, int32_t index, const float scale[3]);
// Gives a triangle-mesh part its material table and, from the low byte of
// each perTriangle word, the material of each triangle.
void MotionBodyShapeSetMaterials(motion::RigidBody* body, int32_t index, const uint32_t* perTriangle, uint32_t unused,
                                 motion::PhysicsMaterial* const* materials, uint32_t count);
