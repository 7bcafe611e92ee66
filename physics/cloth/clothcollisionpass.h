#pragma once
// The bookkeeping of the cloth solver's collision: for each collider the
// particles that can touch it come from the cloth's particle tree and go
// to the kernel of its kind. For a mesh cloth against collision meshes and
// other mesh cloths, the particle-triangle pairs found in the first pass
// after an attach are kept, and later passes replay them instead of
// walking the trees again.
#include <cstdint>

#include "cloth/clothtrianglecollision.h"

namespace motion {

class ClothObject;
struct ClothCollider;

// Words appended per collider: 16 colliders in place.
using ClothPairCounts = ClothWordList<16>;

class ClothCollisionPass {
 public:
  ClothCollisionPass() = default;
  ClothCollisionPass(const ClothCollisionPass&) = delete;
  ClothCollisionPass& operator=(const ClothCollisionPass&) = delete;

  void Attach(ClothObject* cloth) { m_cloth = cloth; }
  // Frees the pair caches and forgets what was recorded.
  void Detach();
  // Flags: ClothCollideFlag. False when the cloth lacks what the pass
  // needs (positions, previous positions for friction or the swept pass,
  // an attribute array its flag asks for) or scratch memory was refused.
  bool Run(const ClothCollider* colliders, uint32_t count, uint32_t flags);

  bool ClothPairsRecorded() const { return m_clothPairsRecorded != 0; }
  bool MeshPairsRecorded() const { return m_meshPairsRecorded != 0; }
  uint32_t MeshPairCount() const { return m_meshPairs.count; }
  uint32_t ClothPairCount() const { return m_clothPairs.count; }

 private:
  bool SizeCaches(const ClothCollider* colliders, uint32_t count, uint32_t flags);
  // A collider made of triangles (collision mesh or other cloth).
  void CollideTriangles(const ClothCollider& collider, bool recorded, TrianglePairBuffer& cache,
                        ClothPairCounts& counts, uint32_t& replayIndex, uint32_t& replayStart);
  bool AdditionalVertices(const ClothCollider* colliders, uint32_t count);

  ClothObject* m_cloth = nullptr;
  uint8_t m_clothPairsRecorded = 0;
  uint8_t m_meshPairsRecorded = 0;
  TrianglePairBuffer m_clothPairs;
  TrianglePairBuffer m_meshPairs;
  ClothPairCounts m_clothCounts;
  ClothPairCounts m_meshCounts;
};

}  // namespace motion
