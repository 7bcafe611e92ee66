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
#include "runtime/clothtrianglesource.h"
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

// A cloth body offers its cloth's triangles to rays while the cloth has a
// triangle tree (without one its ray-cast words are 0 as well); torn
// triangles are left out.
class ClothBody final : public ClothBodyBase, public ClothTriangleSource {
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
  ClothTriangleSource* TriangleSource() override;
  const PhysVector4* Vertices(uint32_t& count) const override;
  const uint8_t* DisabledTriangles(uint32_t& count) const override;
  uint32_t TriangleCount() const override;
  // Through the triangle tree; a tree not refitted since the particles
  // moved is passed over for a walk over every triangle's box.
  uint32_t CollectAlongRay(const PhysVector4& origin, const PhysVector4& direction, float length, uint16_t* out,
                           uint32_t capacity) const override;
  uint32_t Triangle(uint32_t index, uint32_t vertices[3]) const override;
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

// A collision-mesh body offers its mesh's triangles to rays (its ray-cast
// words are 0, so only pair-filter queries reach it).
class CollisionMeshBody final : public ClothBodyBase, public ClothTriangleSource {
 public:
  // Takes the mesh (may be null); null when no proxy could be had.
  static CollisionMeshBody* Create(CollisionMesh* mesh);
  ~CollisionMeshBody() override;

  bool IsKind(uint32_t kind) const override { return kind == kKindCollisionMeshBody; }
  // Base data, then a fresh mesh from its chunks.
  void Read(MotionDataReader& reader) override;
  Collidable* Clone() override;

  CollisionMesh* Mesh() const { return m_mesh; }
  ClothTriangleSource* TriangleSource() override;
  const PhysVector4* Vertices(uint32_t& count) const override;
  const uint8_t* DisabledTriangles(uint32_t& count) const override;
  uint32_t TriangleCount() const override;
  // Through the triangle tree once refitted over the current vertices, else
  // over every triangle's box.
  uint32_t CollectAlongRay(const PhysVector4& origin, const PhysVector4& direction, float length, uint16_t* out,
                           uint32_t capacity) const override;
  uint32_t Triangle(uint32_t index, uint32_t vertices[3]) const override;
  explicit CollisionMeshBody(CollisionMesh* mesh);
  void ForgetGeometry() { m_mesh = nullptr; }

 private:
  bool GeometryBounds(float out[6]) override;
  void RotateGeometry(const PhysTransform& current, const PhysTransform& next) override;

  CollisionMesh* m_mesh = nullptr;
};

}  // namespace motion
