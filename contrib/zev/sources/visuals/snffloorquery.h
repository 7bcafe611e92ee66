#pragma once
// The renderer's answer to the sound networks' floor questions
// ("renderer::GeometryQuery"): a network's floor is a geometric visual
// loaded by key; a downward ray against its triangles finds the triangle
// under a point, and the triangle's surface values (one per network table)
// name its area. Rows are elements, columns triangles of an element.
#include "slib/snfgeometry.h"

namespace zev {

class SnfFloorQuery final : public slib::SnfGeometryInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<slib::SnfGeometryInterface>(this, id); }

  // The visual the key names, when it is a geometric one (any other kind
  // is released); null without the visual resource reader.
  void* LoadGeometry(const big::Key* key) override;
  // A geometric visual keeps no reference that waits for its owner.
  void ResolveGeometry(void* geometry, void* owner) override;
  void MarkShared(void* geometry) override;
  void ReleaseGeometry(void* geometry) override;
  // Closest hit, front faces only (the floor faces up the probe ray).
  bool RayCast(void* geometry, const Transform& frame, const mth::Vector3& start, const mth::Vector3& direction,
               slib::SnfFloorHit& hit, const slib::SnfFloorHit* hint) override;
  uint16_t GetEntryWord(void* geometry, uint32_t selector, int32_t row, int32_t column) override;
};

extern com::ClassDescriptor g_SnfFloorQueryDescriptor;

}  // namespace zev
