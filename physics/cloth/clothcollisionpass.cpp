/*
 * Moves one cloth's particles out of a list of colliders, taken in the caller's order. Run checks
 * its inputs, sizes the pair caches and then, per collider, either calls CollideTriangles or
 * preselects particles with a grown box and hands the index list to a shape kernel. The first run
 * of a mesh cloth records pairs and a word count per collider; later runs replay them through
 * cursors, so the colliders must keep their order until Detach.
 */
#include "cloth/clothcollisionpass.h"

#include <cmath>

#include "cloth/additionalvertexcollision.h"
#include "cloth/clothcollision.h"
#include "cloth/clothobject.h"
#include "cloth/collisionmesh.h"

namespace motion {

namespace {

// Pair cache room per particle and collider: 500 particles against 2 meshes get 500 * 20 * 2 =
// 20000 words.
constexpr uint32_t kPairWordsPerParticle = 20;

// The attribute record of a per-particle flag; `missing` when the flag is
// set but the record does not cover the particles.
const QuantizedArray* ParticleAttribute(const ClothObject& cloth, uint32_t record, bool& missing) {
  // `missing` is set here but not cleared, so Run can make both lookups and test it once. Null
  // with `missing` untouched means the uniform setting applies.
  if (cloth.flags.slot[ClothFeatureFlags::kAttributeGravity + record] == 0) return nullptr;
  if (cloth.attributes == nullptr || cloth.attributes->records[record].values == nullptr ||
      cloth.attributes->records[record].ByteCount() < cloth.Capacity()) {
    missing = true;
    return nullptr;
  }
  return &cloth.attributes->records[record];
}

// The world-axis box of a box with half sizes H in the collider's frame.
ClothBox FrameBox(const PhysVector4* frame, const float H[3]) {
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    float e = 0.0f;
    // Row j is the direction of the collider's axis j, so the extent along world axis k sums the
    // rows' absolute shares. Half sizes of 1 turned 45 degrees about z reach 0.707 + 0.707 = 1.414
    // along x.
    for (int j = 0; j < 3; ++j) e += std::fabs(frame[j].Lane(k)) * H[j];
    lo[k] = frame[3].Lane(k) - e;
    hi[k] = frame[3].Lane(k) + e;
  }
  return {PhysVector4::Make(lo[0], lo[1], lo[2], 0.0f), PhysVector4::Make(hi[0], hi[1], hi[2], 0.0f)};
}

ClothBox CubeBox(const PhysVector4& centre, float e) {
  return {PhysVector4::Make(centre.Lane(0) - e, centre.Lane(1) - e, centre.Lane(2) - e, 0.0f),
          PhysVector4::Make(centre.Lane(0) + e, centre.Lane(1) + e, centre.Lane(2) + e, 0.0f)};
}

bool RecordsAgainst(const ClothObject& cloth, const ClothCollider& collider) {
  if (cloth.kind != ClothObject::kMesh) return false;
  // The type is tested first because mesh and cloth share a union; `collider.cloth` may be
  // followed only for a cloth collider.
  return collider.type == kClothColliderMesh || collider.cloth->kind == ClothObject::kMesh;
}

}  // namespace

void ClothCollisionPass::Detach() {
  m_clothPairs.Release();
  m_meshPairs.Release();
  m_clothCounts.Release();
  m_meshCounts.Release();
  m_clothPairsRecorded = 0;
  m_meshPairsRecorded = 0;
}

bool ClothCollisionPass::SizeCaches(const ClothCollider* colliders, uint32_t count, uint32_t flags) {
  // Only a mesh cloth records pairs.
  if (m_cloth->kind != ClothObject::kMesh) return true;
  uint32_t meshes = 0, cloths = 0;
  for (uint32_t c = 0; c < count; ++c) {
    meshes += colliders[c].type == kClothColliderMesh ? 1 : 0;
    cloths += colliders[c].type == kClothColliderCloth ? 1 : 0;
  }
  const uint64_t perCollider = uint64_t{m_cloth->particleCount} * kPairWordsPerParticle;
  auto size = [&](TrianglePairBuffer& cache, uint32_t colliderCount) {
    // Formed in 64 bits so that the cap is tested before narrowing; at four bytes a word,
    // 0x3FFFFFFF words still fit a 32-bit byte count.
    const uint64_t words = perCollider * colliderCount;
    return words <= 0x3FFFFFFFull && cache.Resize(static_cast<uint32_t>(words));
  };
  // A recorded cache is not resized, since the replay reads the words it holds.
  if ((flags & kCollideCloths) != 0 && !m_clothPairsRecorded && !size(m_clothPairs, cloths)) return false;
  if ((flags & kCollideMeshes) != 0 && !m_meshPairsRecorded && !size(m_meshPairs, meshes)) return false;
  return true;
}

void ClothCollisionPass::CollideTriangles(const ClothCollider& collider, bool recorded, TrianglePairBuffer& cache,
                                          ClothPairCounts& counts, uint32_t& replayIndex, uint32_t& replayStart) {
  ClothObject& cloth = *m_cloth;
  TriangleCollisionContext context;
  const bool ok = collider.type == kClothColliderMesh
                      ? context.InitForMesh(cloth, *collider.mesh, collider.current[3], collider.previous[3])
                      : context.InitForCloth(cloth, *collider.cloth, collider.current[3], collider.previous[3]);
  // A pairing that is not recorded is searched on every run and leaves the counts and cursors
  // alone.
  if (!RecordsAgainst(cloth, collider)) {
    if (ok) context.Collide(nullptr);
    return;
  }
  if (!recorded) {
    // Every recording collider gets its count, also an empty one, so that
    // the replay finds each collider's words in the same order.
    const uint32_t before = cache.count;
    if (ok) context.Collide(&cache);
    counts.Append(cache.count - before);
    return;
  }
  uint32_t n = replayIndex < counts.Count() ? counts[replayIndex] : 0;
  ++replayIndex;
  // The clamp keeps replayStart within cache.count, so this unsigned difference cannot wrap. With
  // counts 40, 0, 60 the third collider replays 60 words from word 40.
  if (n > cache.count - replayStart) n = cache.count - replayStart;
  if (ok) context.Replay(cache.data + replayStart, n);
  // Advances even when the context failed to initialise, otherwise the next collider would replay
  // this one's words.
  replayStart += n;
}

// One scratch list with room for every triangle serves all colliders in turn; a collider whose
// context refuses is skipped without failing the call.
bool ClothCollisionPass::AdditionalVertices(const ClothCollider* colliders, uint32_t count) {
  ClothObject& cloth = *m_cloth;
  if (cloth.additionalVertices == nullptr || cloth.triangleTree == nullptr) return false;
  const uint32_t triangles = cloth.GetTriangleCount();
  ClothScratchArray<uint16_t> list;
  if (triangles != 0 && !list.Resize(triangles)) return false;
  for (uint32_t c = 0; c < count; ++c) {
    AdditionalVertexCollisionContext context;
    if (context.Init(cloth, colliders[c], list.data, triangles)) context.Run();
  }
  cloth.boundsDirty = 1;
  cloth.triangleTreeDirty = 1;
  return true;
}

// Every refusal comes before the first kernel, so false means the positions were not changed.
bool ClothCollisionPass::Run(const ClothCollider* colliders, uint32_t count, uint32_t flags) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->positions.data == nullptr) return false;
  if ((flags & kCollideAdditionalVertices) != 0) return AdditionalVertices(colliders, count);
  const bool swept = (flags & kCollideSwept) != 0;
  const ClothSettings& s = cloth->settings;
  bool missing = false;
  const QuantizedArray* friction = ParticleAttribute(*cloth, 3, missing);
  const QuantizedArray* thickness = ParticleAttribute(*cloth, 2, missing);
  if (missing) return false;
  const bool withFriction = friction != nullptr || s.friction != 0.0f;
  if ((withFriction || swept) && cloth->previousPositions.data == nullptr) return false;
  if (!SizeCaches(colliders, count, flags)) return false;
  const PhysVector4* previous = cloth->previousPositions.data;
  const float uniform = s.thickness;
  const uint32_t n = cloth->particleCount;
  PhysVector4* p = cloth->positions.data;
  ClothScratchArray<uint16_t> list;
  if (n != 0 && !list.Resize(n)) return false;
  cloth->RefreshBounds();
  // A fast particle can start and end outside a shape it crossed, so the swept tree takes both
  // position arrays.
  if (swept && cloth->particleTree != nullptr) cloth->particleTree->RefitSwept(p, n, previous, n);
  uint32_t clothReplay = 0, clothStart = 0, meshReplay = 0, meshStart = 0;
  for (uint32_t c = 0; c < count; ++c) {
    const ClothCollider& collider = colliders[c];
    if (collider.type == kClothColliderMesh) {
      if ((flags & kCollideMeshes) != 0 && collider.mesh != nullptr)
        CollideTriangles(collider, m_meshPairsRecorded != 0, m_meshPairs, m_meshCounts, meshReplay, meshStart);
      continue;
    }
    if (collider.type == kClothColliderCloth) {
      // Each pair of cloths collides from the side of the smaller order
      // byte only; equal bytes never collide.
      const ClothObject* other = collider.cloth;
      // A cloth skipped here gets no count while recording, so the same ones must be skipped on
      // replay, or the cursor would point at another collider's words.
      if ((flags & kCollideCloths) != 0 && other != nullptr && other != cloth &&
          other->settings.collisionOrder > s.collisionOrder)
        CollideTriangles(collider, m_clothPairsRecorded != 0, m_clothPairs, m_clothCounts, clothReplay, clothStart);
      continue;
    }
    if ((flags & kCollidePrimitives) == 0 || collider.type < kClothColliderBox || collider.type > kClothColliderCapsule)
      continue;
    const float size[3] = {collider.size[0], collider.size[1], collider.size[2]};
    // The query box of the shape grown by the cloth's thickness, over both
    // transforms for the swept pass (a sphere's from the lower to the
    // upper of its two centres).
    ClothBox box;
    if (collider.type == kClothColliderSphere) {
      const float e = size[0] + uniform;
      box = CubeBox(collider.current[3], e);
      if (swept) treebox::Grow(box, CubeBox(collider.previous[3], e));
    } else {
      float H[3];
      if (collider.type == kClothColliderBox) {
        for (int k = 0; k < 3; ++k) H[k] = size[k] + uniform;
      } else {
        // The capsule's axis is its local y and the caps add a radius: radius 0.5, half height 2
        // and thickness 0.1 give half sizes 0.6, 2.6, 0.6.
        H[0] = H[2] = size[0] + uniform;
        H[1] = size[1] + size[0] + uniform;
      }
      box = FrameBox(collider.current, H);
      if (swept) treebox::Grow(box, FrameBox(collider.previous, H));
    }
    // With per-particle thickness the query may still miss a particle
    // thicker than the uniform value; the tree is only a preselection.
    uint32_t found = 0;
    if (cloth->particleTree != nullptr) {
      found = swept ? cloth->particleTree->QuerySwept(p, n, previous, n, box, list.data, n)
                    : cloth->particleTree->QueryBox(p, n, box, list.data, n, nullptr);
    } else {
      // Without a tree every index is listed and the kernels do the whole selection; 16-bit
      // indices reach 65536 particles.
      for (uint32_t i = 0; i < n; ++i) list.data[i] = static_cast<uint16_t>(i);
      found = n;
    }
    if (found == 0) continue;
    // With per-particle thickness the kernels add each particle's own.
    const float grow = thickness != nullptr ? 0.0f : uniform;
    const auto type = static_cast<ClothColliderType>(collider.type);
    // A capsule's second size is its half height, which stays as it is because the larger radius
    // already extends both caps: radius 0.5 and half height 2 grown by 0.1 give 0.6 and 2.
    const float sized[3] = {size[0] + grow, type == kClothColliderCapsule ? size[1] : size[1] + grow, size[2] + grow};
    if (swept) {
      CollideSwept(type, previous, p, list.data, found, sized, collider.previous, collider.current, thickness,
                   friction, s.friction);
    } else if (withFriction) {
      CollideWithFriction(type, previous, p, list.data, found, sized, collider.previous, collider.current, thickness,
                          friction, s.friction);
    } else if (type == kClothColliderBox) {
      CollideBox(p, list.data, found, collider.current, sized, thickness);
    } else if (type == kClothColliderSphere) {
      CollideSphere(p, list.data, found, collider.current, sized[0], thickness);
    } else {
      // This kernel takes the half height before the radius, the reverse of the size array.
      CollideCapsule(p, list.data, found, collider.current, size[1], sized[0], thickness);
    }
  }
  if (cloth->kind == ClothObject::kMesh) {
    // Set even when no pair was found; from then on a collider beyond the recorded counts replays
    // zero words until Detach.
    if ((flags & kCollideCloths) != 0) m_clothPairsRecorded = 1;
    if ((flags & kCollideMeshes) != 0) m_meshPairsRecorded = 1;
  }
  cloth->boundsDirty = 1;
  cloth->triangleTreeDirty = 1;
  return true;
}

}  // namespace motion
