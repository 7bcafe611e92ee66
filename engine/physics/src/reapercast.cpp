// Surface walks started by script, from the last ray hit, from where the
// previous walk ended, or from a contact report of the object's dynamics.
#include <cstdint>

#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "enginephysics/surfacewalk.h"
#include "kernel/math/transform.h"
#include "world/gao.h"
#include "world/objectfilter.h"

namespace physics {

namespace {

constexpr int32_t kFromLastRayHit = 0;
constexpr int32_t kFromGroundReport = 1;
constexpr int32_t kFromWallReport = 2;
constexpr int32_t kFromLastWalk = 4;

}  // namespace

int32_t ReaperCast(Gao* object, const RayCastResult& lastRay, SurfaceWalkResult& reaper, const mth::Vector3& a,
                   const mth::Vector3& b, int32_t mode, const SurfaceWalkParams& params, mth::Vector3* end) {
  if (end) *end = mth::Vector3(0, 0, 0);
  Modifier* source = nullptr;
  mth::Vector3 start;
  int32_t element = -1, triangle = -1;
  if (mode == kFromLastRayHit) {
    source = lastRay.mp_HitModifier;
    start = lastRay.m_HitPoint;
    element = lastRay.mai32_HitIndex[0];
    triangle = lastRay.mai32_HitIndex[1];
  } else if (mode == kFromLastWalk) {
    source = reaper.modifier;
    start = reaper.position;
    element = reaper.element;
    triangle = reaper.triangle;
  } else if (mode == kFromGroundReport || mode == kFromWallReport) {
    // Item itemIndex of the applied contact reports of the object's
    // dynamics modifier (newest first) that are ground or wall contacts.
    auto* dyn = Modifier::As<Modifier_DYN>(object ? object->FindFirstModifierOfKind(Modifier_DYN::kKind) : nullptr);
    const uint32_t mask = mode == kFromGroundReport ? DynReport::kGround : DynReport::kWall;
    const DynReport* report =
        dyn && params.itemIndex >= 0 ? dyn->FindAppliedReport(static_cast<uint32_t>(params.itemIndex), mask) : nullptr;
    if (!report) return 0;
    source = report->mp_Colmap;
    start = report->m_ContactPoint;
    element = static_cast<int32_t>(report->mu32_Element);
    triangle = static_cast<int32_t>(report->mu32_Triangle);
  } else {
    // The parts of the physics modifier (mode 5) are the object's starts;
    // no object carries that modifier kind yet, so they find none.
    return 0;
  }
  Modifier_COB* colmap = Modifier::As<Modifier_COB>(source);
  if (!colmap || !colmap->mp_Geometry) return 0;
  reaper.modifier = colmap;
  reaper.shape = -1;
  Gao* owner = colmap->GetOwnerGao();
  const Transform& frame = owner ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
  const int32_t result = MeshSurfaceWalk(*colmap->mp_Geometry, frame, start, a, b, element, triangle, params, reaper);
  if (end) *end = reaper.position;
  return result;
}

}  // namespace physics
