#pragma once
// The two collidables the cloth module adds to physics worlds: the cloth
// body, which places one cloth, and the collision-mesh body, which places a
// mesh that cloth collides against. Particles and vertices are kept in a
// frame that turns with the body but does not move with it: a world
// position is the stored one plus the body position. Turning the body
// rewrites them; moving it only moves the bounds.
#include <cstdint>

#include "cloth/clothobject.h"
#include "cloth/collisionmesh.h"
#include "runtime/collidable.h"

namespace motion {

enum ClothBodyKind : uint16_t {
  kKindCollisionMeshBody = 4,
  kKindClothBody = 0x8003,
};

// What both bodies share: the node set-up, the bounds from the body's
// geometry and the move and turn operations.
class ClothBodyBase : public Collidable {
 public:
  void Integrate(float) override {}
  void UpdateSleepState(float, float, float, float) override {}
  void Sleep() override {}
  void WakeUp() override {}
  // Node box = the geometry's bounds + the body position.
  void UpdateBoundingBox() override;
  void SetTransform(const PhysTransform& transform) override;
  void SetPosition(float x, float y, float z) override;

  PhysVector4 Position() const { return m_transform.row[3]; }
  // Filters, flags, host word and transform of another body.
  void CopyBaseFrom(const Collidable& from);

 protected:
  ClothBodyBase(uint16_t kind, bool rayCast);
  // Minimum x, y, z and maximum x, y, z of the geometry in the body frame;
  // false when the body holds none.
  virtual bool GeometryBounds(float out[6]) = 0;
  // Turns the geometry by `rows` (the relative rotation of the body).
  virtual void RotateGeometry(const PhysTransform& current, const PhysTransform& next) = 0;
};

class ClothBody final : public ClothBodyBase {
 public:
  // Takes the cloth (may be null); null when no proxy could be had.
  static ClothBody* Create(ClothObject* cloth);
  // Tells the listeners of a body in a world that the cloth goes (event
  // 11), then the base tells every listener of the body (event 10).
  ~ClothBody() override;

  bool IsKind(uint32_t kind) const override { return kind == kKindClothBody; }
  // Base data, then the cloth (none when it cannot be read).
  void Read(MotionDataReader& reader) override;
  Collidable* Clone() override;

  ClothObject* Cloth() const { return m_cloth; }
  // Construction around an existing cloth (taken over); Create also sets
  // the bounds and refuses a body without proxy.
  explicit ClothBody(ClothObject* cloth);
  // Lets go of the cloth without freeing it.
  void ForgetGeometry() { m_cloth = nullptr; }

 private:
  bool GeometryBounds(float out[6]) override;
  void RotateGeometry(const PhysTransform& current, const PhysTransform& next) override;

  ClothObject* m_cloth = nullptr;
};

class CollisionMeshBody final : public ClothBodyBase {
 public:
  // Takes the mesh (may be null); null when no proxy could be had.
  static CollisionMeshBody* Create(CollisionMesh* mesh);
  ~CollisionMeshBody() override;

  bool IsKind(uint32_t kind) const override { return kind == kKindCollisionMeshBody; }
  // Base data, then a fresh mesh from its chunks.
  void Read(MotionDataReader& reader) override;
  Collidable* Clone() override;

  CollisionMesh* Mesh() const { return m_mesh; }
  explicit CollisionMeshBody(CollisionMesh* mesh);
  void ForgetGeometry() { m_mesh = nullptr; }

 private:
  bool GeometryBounds(float out[6]) override;
  void RotateGeometry(const PhysTransform& current, const PhysTransform& next) override;

  CollisionMesh* m_mesh = nullptr;
};

}  // namespace motion
