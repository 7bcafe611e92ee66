#pragma once
// physics::PhysicsShape: the engine-side handle of one collision shape (a
// part of a library body). The properties live in the library's part; the
// wrapper holds the handle, writes itself into the part's host word and
// forwards. Collision layers map to the part's collision categories (one
// bit per layer), the layer's rules to the categories it responds to, the
// group to the part's local collision bits.
#include <cstdint>

namespace motion {
class RigidBody;
}

namespace physics {
class MeshHandle;
}

namespace physics {

class CollisionShapeDesc;
class PhysicsBody;
class PhysicsMaterialHandle;

struct ShapeHandle {
  motion::RigidBody* mp_RigidBody = nullptr;
  uint32_t mu32_Index = 0;
  class PhysicsShape* mp_Wrapper = nullptr;
  PhysicsBody* mp_Body = nullptr;
  bool IsEmpty() const { return mp_RigidBody == nullptr && mu32_Index == 0; }
};

class PhysicsShape {
 public:
  static constexpr uint32_t kLayerCount = 20;
  static constexpr uint32_t kGroupCount = 32;
  enum Type : int32_t { kNone = 0, kSphere = 1, kBox = 2, kCapsule = 3, kConvex = 4, kMesh = 5 };

  // Removes the part from its body when the handle is not empty.
  virtual ~PhysicsShape();
  PhysicsShape(const PhysicsShape&) = delete;
  PhysicsShape& operator=(const PhysicsShape&) = delete;

  bool IsValid() const { return !m_Handle.IsEmpty(); }
  PhysicsBody* GetBody() const { return m_Handle.mp_Body; }
  int32_t GetType() const;
  const ShapeHandle& GetHandle() const { return m_Handle; }

  // layer 0..19: categories = 1 << layer (a kinematic body's layer 4 is
  // moved to layer 5); resetRules takes the layer's row of the component's
  // table as the rules. A layer outside the table is refused: false, and
  // layer and rules keep their values.
  bool SetCollisionLayer(uint32_t layer, bool resetRules);
  int32_t GetCollisionLayer() const;
  uint64_t GetCollisionMask() const;
  void ResetCollisionRules();
  void SetCollisionRules(uint32_t low, uint32_t high);
  uint64_t GetCollisionRules() const;
  // n 0..31: group bits = 1 << n; outside refused (false, nothing changed).
  bool SetGroup(uint32_t n);
  int32_t GetGroup() const;
  bool IsCollisionEnabled() const;
  // Switching collision back on lets the body separate from what it
  // overlaps (PhysicsBody::SeparateFromOverlaps).
  void SetCollisionEnabled(bool on);
  bool IsQueryEnabled() const;
  void SetQueryEnabled(bool on);
  // The mask scene queries test (ray-cast flags) and the shape's local
  // response word.
  void SetQueryFlags(uint64_t flags);
  uint64_t GetQueryFlags() const;
  void SetLocalResponse(uint32_t word);
  uint32_t GetLocalResponse() const;
  void SetMass(float mass);
  float GetMass() const;
  float GetVolume() const;

  void GetLocalPosition(float out[3]) const;
  // The part's frame in the world (its place in the body times the body's
  // transform): rotation rows and translation; the identity when empty.
  void GetWorldTransform(float out[12]) const;
  // Rotation rows and translation (12 floats) in the body.
  void SetLocalTransform(const float transform[12]);
  // The shape touches with the handle's library material (null: nothing
  // changes); the game material code of the material it has.
  void SetMaterial(const PhysicsMaterialHandle* material);
  int32_t GetMaterialCode() const;
  // The surface value scene queries and contact sounds report for the shape.
  void SetSurface(uint32_t surface) { mu32_Surface = surface; }
  uint32_t GetSurface() const { return mu32_Surface; }
  // The stored description the shape was made from (null for a shape made
  // directly through the component).
  void SetDescriptor(CollisionShapeDesc* descriptor) { mp_Descriptor = descriptor; }
  CollisionShapeDesc* GetDescriptor() const { return mp_Descriptor; }

 protected:
  PhysicsShape(PhysicsBody* body, motion::RigidBody* rigidBody, uint32_t index);

 private:
  ShapeHandle m_Handle;
  uint32_t mu32_Surface = 0;
  CollisionShapeDesc* mp_Descriptor = nullptr;
};

class PhysicsSphereShape final : public PhysicsShape {
 public:
  // transform: rotation rows and translation (12 floats); null = identity.
  static PhysicsSphereShape* Create(float radius, const float* transform, PhysicsBody* body);
  float GetRadius() const;

 private:
  using PhysicsShape::PhysicsShape;
};

class PhysicsBoxShape final : public PhysicsShape {
 public:
  static PhysicsBoxShape* Create(const float halfExtents[3], const float* transform, PhysicsBody* body);
  void GetHalfExtents(float out[3]) const;

 private:
  using PhysicsShape::PhysicsShape;
};

// A capsule along its local y axis. Its half height is the part's first
// shape word (a sphere's radius), its radius the next one.
class PhysicsCapsuleShape final : public PhysicsShape {
 public:
  static PhysicsCapsuleShape* Create(float halfHeight, float radius, const float* transform, PhysicsBody* body);
  float GetRadius() const;
  void SetRadius(float radius);
  float GetHalfHeight() const;
  void SetHalfHeight(float halfHeight);

 private:
  using PhysicsShape::PhysicsShape;
};

// The convex hull of a point cloud (three floats a point). Null when no hull
// can be built from the points or the body takes no more shapes.
class PhysicsConvexShape final : public PhysicsShape {
 public:
  static PhysicsConvexShape* Create(const float* points, uint32_t pointCount, const float* transform,
                                    PhysicsBody* body);

 private:
  using PhysicsShape::PhysicsShape;
};

// A triangle mesh shared through a mesh handle (the shape takes its own
// reference on the mesh). Null when the handle or its mesh is missing. No
// mass is set: a mesh has no volume, and it collides only on a static body.
class PhysicsMeshShape final : public PhysicsShape {
 public:
  static PhysicsMeshShape* Create(const MeshHandle* mesh, const float scale[3], const float* transform,
                                  PhysicsBody* body);
  void SetScale(const float scale[3]);
  void GetScale(float out[3]) const;
  // A material palette (at most 255 handles, none null) and, in the low
  // byte of each triangle's word, the palette entry of each triangle (one
  // word per triangle of the mesh's source order). False, nothing changed,
  // when the palette is refused.
  static constexpr uint32_t kMaxTriangleMaterials = 255;
  bool SetTriangleMaterials(const uint32_t* perTriangle, const PhysicsMaterialHandle* const* materials,
                            uint32_t count);
  // The palette entry of a triangle of the built mesh (the triangle a hit
  // or contact names); -1 without a palette or for a triangle past the mesh.
  int32_t GetTriangleMaterialIndex(int32_t triangle) const;

 private:
  using PhysicsShape::PhysicsShape;
};

// The shape of a handle, or null for an empty or foreign shape.
const ShapeHandle* GetShapeHandle(const PhysicsShape* shape);

}  // namespace physics
