/*
 * Answers floor questions by treating a geometric visual as an opaque geometry handle.
 * LoadGeometry gives out the handle, RayCast and GetEntryWord read through it, and ReleaseGeometry
 * gives the reference back.
 */
#include "visuals/snffloorquery.h"

#include "visuals/geometricvisual.h"
#include "zev/geometryquery.h"
#include "zev/visualhooks.h"

namespace zev {

com::ClassDescriptor g_SnfFloorQueryDescriptor = com::MakeDescriptor<SnfFloorQuery>("renderer::GeometryQuery");

com::ClassDescriptor* SnfFloorQuery::GetClassDescriptor() const { return &g_SnfFloorQueryDescriptor; }

namespace {

// Valid only for pointers from LoadGeometry, which converts to Zev_geometric* before the type is
// lost; a void* must return to the type it came from.
Zev_geometric* SnfFloorOf(void* geometry) { return static_cast<Zev_geometric*>(geometry); }

}  // namespace

void* SnfFloorQuery::LoadGeometry(const big::Key* key) {
  VisualResourceInterface* resources = g_pVisualResources.Get();
  if (!key || *key == big::InvalidKey || !resources) return nullptr;
  Visual* visual = resources->LoadVisual(*key);
  if (!visual) return nullptr;
  if (visual->kind != Visual::kKindGeometric) {
    // Not yet the preloader's: the release frees it.
    visual->Release();
    return nullptr;
  }
  return static_cast<Zev_geometric*>(visual);
}

void SnfFloorQuery::ResolveGeometry(void*, void*) {}

void SnfFloorQuery::MarkShared(void* geometry) {
  if (geometry) SnfFloorOf(geometry)->mu16_VISFlags |= Visual::kVisShared;
}

void SnfFloorQuery::ReleaseGeometry(void* geometry) {
  if (geometry) SnfFloorOf(geometry)->Release();
}

// hit.length is also an input: it sets the ray's distance before the cast. On a miss hit keeps its
// old contents. A hint passes the earlier row and column on as element and triangle.
bool SnfFloorQuery::RayCast(void* geometry, const Transform& frame, const mth::Vector3& start,
                            const mth::Vector3& direction, slib::SnfFloorHit& hit, const slib::SnfFloorHit* hint) {
  if (!geometry) return false;
  GeometryRay ray;
  ray.mf_Distance = hit.length;
  GeometryHint last;
  if (hint) last = {hint->row, hint->column};
  if (!GeometryQuery::RayCast(*SnfFloorOf(geometry), frame, start, direction, ray, last)) return false;
  hit.length = ray.mf_Distance;
  hit.point = ray.m_Point;
  hit.row = last.mi_Element;
  hit.column = last.mi_Triangle;
  return true;
}

// Without a geometry the answer is 0, the same as a stored word of 0.
uint16_t SnfFloorQuery::GetEntryWord(void* geometry, uint32_t selector, int32_t row, int32_t column) {
  return geometry ? GeometryQuery::GetEntryWord(*SnfFloorOf(geometry), selector, row, column) : 0;
}

}  // namespace zev
