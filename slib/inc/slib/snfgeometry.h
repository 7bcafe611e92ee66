#pragma once
// What the sound-propagation networks ask of the renderer about their floor:
// a network's floor is a geometric visual, loaded by key through the
// preloader, whose triangles carry two 16-bit area ids each (one per
// table). A downward ray cast against it tells which triangle, and so which
// area, lies under a point. The renderer implements this service and binds
// it by name; while it is unbound no floor loads, no probe hits and no
// point lies in any area.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/math/transform.h"
#include "kernel/math/vector.h"

namespace slib {

// One floor cast. In: `length`, the ray's reach. Out on a hit: the world
// point, the hit triangle's row (element) and column (triangle of it).
// The previous hit's row and column, when given, are tried first.
struct SnfFloorHit {
  float length = 0.0f;
  mth::Vector3 point;
  int32_t row = -1;
  int32_t column = -1;
};

class SnfGeometryInterface : public com::Component {
 public:
  // The preloader's loader of a floor geometry: the loaded geometry (a
  // geometric visual, opaque to the sound side), or null when the key names
  // none.
  virtual void* LoadGeometry(const big::Key* key) = 0;
  // The geometry's own resolve step, run after its network resolved.
  virtual void ResolveGeometry(void* geometry, void* owner) = 0;
  // A duplicated network holds the geometry too (the caller has added the
  // preloader reference): the geometry is marked shared.
  virtual void MarkShared(void* geometry) = 0;
  // Drops one preloader reference of the geometry; the last frees it.
  virtual void ReleaseGeometry(void* geometry) = 0;
  // Casts a ray from the world point `start` along the unit `direction`
  // over hit.length against the geometry's triangles placed by `frame`.
  // True on a hit, which fills hit.point, hit.row and hit.column. `hint`
  // (the previous hit) may be null.
  virtual bool RayCast(void* geometry, const Transform& frame, const mth::Vector3& start,
                       const mth::Vector3& direction, SnfFloorHit& hit, const SnfFloorHit* hint) = 0;
  // The 16-bit value number `selector` (0 or 1) of a triangle's entry; 0
  // when the row or column is out of range.
  virtual uint16_t GetEntryWord(void* geometry, uint32_t selector, int32_t row, int32_t column) = 0;
};

extern com::InterfacePointer<SnfGeometryInterface> g_pSnfGeometry;

// The preloader callback that loads a floor geometry through the bound
// service; null while none is bound.
void* SnfLoadGeometry(const big::Key* key);

}  // namespace slib
