/*
 * Gets manifolds and body snapshots from their pools in a known zero state, gives them back, and
 * fills a manifold from its saved form. Loading restores the points and their normal impulses but
 * starts friction and anchoring afresh.
 */
#include "runtime/contactmanifold.h"

#include <cstring>

#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"

namespace motion {

ContactManifold* ContactManifold::Take() {
  auto* m = static_cast<ContactManifold*>(PoolAllocate(kPoolContactManifold));
  if (m == nullptr) return nullptr;
  // Clears what the record's last use left behind, including the free-list link that shares the
  // owner field: the manifold starts with no owner and no points.
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  m->flags = kManifoldResponds;
  return m;
}

void ContactManifold::Give(ContactManifold* manifold) { PoolFree(kPoolContactManifold, manifold); }

void ContactManifold::Load(MotionDataReader& reader) {
  if (!reader.FindChunk(kChunkPointCount, 4, 3, true)) return;
  uint32_t count = reader.ReadU32();
  if (count > kMaxPoints) {
    reader.SetError();
    // The count is compared as signed: a negative one reads no point.
    count = static_cast<int32_t>(count) < 0 ? 0 : kMaxPoints;
  }
  pointCount = count;
  // The saved form keeps no friction: none is carried into the first step.
  std::memset(pointFriction, 0, sizeof pointFriction);
  std::memset(patchFriction, 0, sizeof patchFriction);
  anchored = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!reader.FindChunk(kChunkPoint, kSavedPointSize, 3, true)) continue;  // keeps its old contents
    // The ten floats and the integers below add up to the 60 bytes of the chunk. Their order
    // differs from the struct's, so the fields cannot be copied as one block.
    ManifoldPoint& p = points[i];
    for (float& f : p.pointA) f = reader.ReadF32();
    for (float& f : p.pointB) f = reader.ReadF32();
    for (float& f : p.normal) f = reader.ReadF32();
    p.separation = reader.ReadF32();
    p.normalImpulse = reader.ReadF32();
    p.rowIndex = reader.ReadU32();
    p.shapeA = reader.ReadU16();
    p.shapeB = reader.ReadU16();
    // The key is saved as two halves, low one first: 0x1234 then 0x0002 gives 0x00021234.
    const uint32_t keyLow = reader.ReadU16();
    const uint32_t keyHigh = reader.ReadU16();
    p.manifoldKey = keyLow | keyHigh << 16;
    p.featureId = reader.ReadU32();
  }
}

PairStateSnapshot* PairStateSnapshot::Take() {
  auto* s = static_cast<PairStateSnapshot*>(PoolAllocate(kPoolContactSolverData));
  if (s != nullptr) std::memset(static_cast<void*>(s), 0, sizeof *s);
  return s;
}

void PairStateSnapshot::Give(PairStateSnapshot* snapshot) { PoolFree(kPoolContactSolverData, snapshot); }

}  // namespace motion
