#pragma once
// Collision of a cloth's particles with the triangles of a collision mesh
// or of another cloth. Candidate (particle, triangle) pairs come from
// walking both trees together; a particle within the cloth's thickness of
// a triangle goes back to that thickness on the side where it was one step
// earlier. Only current positions change. A mesh cloth against a triangle
// list records the pairs it tested so that later passes can replay them
// without the tree walk.
#include <cstdint>

#include "cloth/clothscratch.h"
#include "cloth/clothobject.h"
#include "cloth/treepairquery.h"
#include "runtime/physvector.h"

namespace motion {

class CollisionMesh;

// A recorded pair: particle index in the high, triangle index in the low
// 16 bits.
using TrianglePairEntry = uint32_t;
using TrianglePairBuffer = ClothScratchArray<TrianglePairEntry>;

// Moves p (weight kept) to distance t from the plane of (v0, v1, v2) on the
// side where p0 lay relative to the triangle's previous first vertex v0p,
// when p lies within t of the plane and over the triangle. True when p
// moved. Fixed particles, degenerate triangles and t = 0 never move.
bool ProjectParticleOnTriangle(PhysVector4& p, const PhysVector4& p0, const PhysVector4& v0, const PhysVector4& v1,
                               const PhysVector4& v2, const PhysVector4& v0p, float t);

class TriangleCollisionContext {
 public:
  // False when the cloth or the collider lacks positions or trees: the
  // collider is then passed over.
  bool InitForMesh(ClothObject& cloth, CollisionMesh& mesh, const PhysVector4& currentOffset,
                   const PhysVector4& previousOffset);
  bool InitForCloth(ClothObject& cloth, ClothObject& other, const PhysVector4& currentOffset,
                    const PhysVector4& previousOffset);
  // Whether Collide records pairs (a mesh cloth against a triangle list).
  bool Records() const { return m_clothGridWidth == 0 && !m_colliderIsGrid; }
  // Walks the trees and corrects the particles; when recording, appends
  // every pair it projected to `pairs` (may be null).
  void Collide(TrianglePairBuffer* pairs);
  // Projects the recorded pairs again, against the collider's positions
  // and offsets of now. Entries naming no particle or triangle are passed
  // over.
  void Replay(const TrianglePairEntry* entries, uint32_t count);

 private:
  bool InitCloth(ClothObject& cloth, const PhysVector4& currentOffset, const PhysVector4& previousOffset);
  float Thickness(uint32_t particle) const;
  // Current vertices (offset applied) and previous first vertex of the
  // collider triangle (a, b, c); false when an index names no vertex.
  bool Vertices(uint32_t a, uint32_t b, uint32_t c, PhysVector4 v[4]) const;
  bool Project(uint32_t particle, const PhysVector4 v[4]);
  // Up to nine particles of a particle-tree leaf.
  uint32_t LeafParticles(uint32_t leaf, uint32_t out[9]) const;
  // The collider triangles (three vertices each) of a triangle-tree leaf
  // that are not disabled, with their triangle indices.
  uint32_t LeafTriangles(uint32_t leaf, uint32_t tri[4][3], uint32_t index[4]) const;
  bool Disabled(uint32_t triangle) const;
  void CollideFirstHit(const TreeLeafPairs& pairs);
  void CollideBatched(const TreeLeafPairs& pairs, TrianglePairBuffer* buffer);

  ClothObject* m_cloth = nullptr;
  const QuantizedArray* m_thickness = nullptr;
  float m_uniformThickness = 0.0f;
  uint32_t m_clothGridWidth = 0;
  bool m_colliderIsGrid = false;
  const PhysVector4* m_colliderPositions = nullptr;
  uint32_t m_colliderPositionCount = 0;
  const PhysVector4* m_colliderPrevious = nullptr;
  uint32_t m_colliderPreviousCount = 0;
  const ClothBoundingTree* m_colliderTree = nullptr;
  const uint8_t* m_disabled = nullptr;
  uint32_t m_disabledCount = 0;
  uint32_t m_colliderTrianglesPerRow = 0;
  uint32_t m_colliderGridWidth = 0;
  uint32_t m_colliderGridHeight = 0;
  const uint16_t* m_colliderTriangles = nullptr;
  uint32_t m_colliderTriangleCount = 0;
  PhysVector4 m_currentOffset = PhysVector4::Zero();
  PhysVector4 m_previousOffset = PhysVector4::Zero();
};

}  // namespace motion
