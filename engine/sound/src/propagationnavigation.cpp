// Sound propagation paths over the navigation meshes.
#include "sound/propagationnavigation.h"

#include <cmath>

#include "kernel/mem/new.h"
#include "sextan/core/sextan.h"
#include "sextan/core/spinrwlock.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/triangle.h"
#include "sextan/pathfinding/pathfinder.h"

// The last path of a request in world space, in engine memory of its own.
struct slib::PropagationPath {
  // A new request is idle. Only a StartPathRequest that ran to its end sets kSucceeded.
  uint32_t status = PropagationNavigationInterface::kIdle;
  float length = 0.0f;
  uint32_t count = 0;
  // How many points the block can hold. It outlives a single path, so a later path of the same or
  // smaller size needs no allocation.
  uint32_t capacity = 0;
  mth::Vector3* points = nullptr;
};

namespace sound {

namespace {

// The unmarked area type: a triangle without a floor material.
constexpr uint8_t kNavigationNoMaterial = 0xFF;

Sextan::NavVector NavigationPoint(const mth::Vector3& p) { return Sextan::MakeVector(p.x, p.y, p.z); }

// NaN and infinity are turned away here before they can reach a navigation query.
bool NavigationFinite(const mth::Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Room for n points; the points held are dropped. False when the memory
// cannot be had.
bool NavigationReserve(slib::PropagationPath* request, uint32_t n) {
  // Dropped first, so that a failed allocation leaves no old points readable.
  request->count = 0;
  if (n <= request->capacity) return true;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return false;
  // The new block is obtained before the old one is freed: on failure, points and capacity still
  // describe the same block. Nothing is copied over. With a capacity of 8, a request for 5 returns
  // above, while one for 12 gets a new block of 12.
  void* block = allocator->Alloc(sizeof(mth::Vector3) * size_t{n});
  if (!block) return false;
  if (request->points) allocator->Free(request->points);
  request->points = static_cast<mth::Vector3*>(block);
  request->capacity = n;
  return true;
}

// Forgets the path but keeps the block and its capacity for the next one.
void NavigationClear(slib::PropagationPath* request, uint32_t status) {
  request->status = status;
  request->length = 0.0f;
  request->count = 0;
}

}  // namespace

com::ClassDescriptor g_PropagationNavigationDescriptor =
    com::MakeDescriptor<PropagationNavigation>("sound::PropagationNavigation");

slib::PropagationPath* PropagationNavigation::CreatePathRequest() { return mem::New<slib::PropagationPath>(); }

// The point block was allocated apart from the request and the struct has no destructor, so it has
// to be freed before the request itself.
void PropagationNavigation::ReleasePathRequest(slib::PropagationPath* request) {
  if (!request) return;
  if (request->points)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(request->points);
  mem::Delete(request);
}

// Runs the whole search before it returns, so the returned status is final and GetStatus repeats
// it later.
uint32_t PropagationNavigation::StartPathRequest(slib::PropagationPath* request, const mth::Vector3& from,
                                                 const mth::Vector3& to, uint8_t filter) {
  if (!request) return kFailed;
  // Marked as failed up front, so each early return below leaves a request with no points and a
  // length of 0.
  NavigationClear(request, kFailed);
  Sextan::Pathfinder* finder = Sextan::GetPathfinder();
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (!finder || !manager || !NavigationFinite(from) || !NavigationFinite(to)) return kFailed;
  Sextan::PathQuery query;
  query.m_Start.m_Position = NavigationPoint(from);
  query.m_Destination.m_Position = NavigationPoint(to);
  query.m_Start.m_AreaType = query.m_Destination.m_AreaType = filter;
  // A path that stops short of the source is no way around to it.
  query.m_PartialPath = 0;
  Sextan::PathResult result;
  if (finder->PathRequest(query, result, nullptr) != Sextan::PathFound) return kFailed;
  Sextan::PathPointArray points;
  float length = 0.0f;
  if (!finder->BuildPathPoints(result, points, length) || points.GetCount() == 0) return kFailed;
  // The size is known only once the points are built; room for all of them is made here, so the
  // loop below needs no bounds check.
  if (!NavigationReserve(request, points.GetCount())) return kFailed;
  {
    // One read lock spans the loop, so all points are converted against the same state of the
    // meshes.
    Sextan::ReadLockGuard lock(&manager->GetLock());
    for (const Sextan::PathPoint& p : points) {
      const Sextan::NavVector w = Sextan::PathPointWorldPosition(p);
      request->points[request->count++] = mth::Vector3(w.x, w.y, w.z);
    }
  }
  // Length and status are written last, when the points are complete.
  request->length = length;
  request->status = kSucceeded;
  return kSucceeded;
}

// No search can be pending here, since StartPathRequest finishes its work itself; cancelling just
// discards the result.
void PropagationNavigation::CancelPathRequest(slib::PropagationPath* request) {
  if (request) NavigationClear(request, kIdle);
}

uint32_t PropagationNavigation::GetStatus(slib::PropagationPath* request) { return request ? request->status : kIdle; }

float PropagationNavigation::GetPathLength(slib::PropagationPath* request) { return request ? request->length : 0.0f; }

uint32_t PropagationNavigation::GetPointCount(slib::PropagationPath* request) { return request ? request->count : 0; }

// An index at or past the count gives a default vector, which covers failed and cancelled requests
// because their count is 0.
mth::Vector3 PropagationNavigation::GetPoint(slib::PropagationPath* request, uint32_t index) {
  return request && index < request->count ? request->points[index] : mth::Vector3();
}

bool PropagationNavigation::ProjectPoint(const mth::Vector3& point, uint8_t filter, float radius, mth::Vector3* out) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  // The negated comparison also refuses a NaN radius, which a test for radius < 0 would let
  // through. A radius of 0 is accepted. On any failure the caller's point stays untouched.
  if (!manager || !out || !NavigationFinite(point) || !(radius >= 0.0f) || !std::isfinite(radius)) return false;
  Sextan::EndpointParams params;
  params.m_Position = NavigationPoint(point);
  params.m_Radius = radius;
  params.m_AreaType = filter;
  Sextan::ProjectionResult projected;
  if (!manager->FindClosestLocation(params, projected, true)) return false;
  *out = mth::Vector3(projected.m_WorldPoint.x, projected.m_WorldPoint.y, projected.m_WorldPoint.z);
  return true;
}

// Returns the area type of the triangle found for the point, unchanged: area type 7 gives 7. The
// unmarked type 0xFF gives 0, as do a missing manager, a point that is not finite and a failed
// lookup.
uint32_t PropagationNavigation::GetMaterialFlags(const mth::Vector3& point) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (!manager || !NavigationFinite(point)) return 0;
  Sextan::EndpointParams params;
  params.m_Position = NavigationPoint(point);
  Sextan::ProjectionResult found;
  if (!manager->FindClosestLocation(params, found, false)) return 0;
  // Held until the area type has been read. The lookup above ran before this lock was taken, so
  // mesh and triangle are fetched again by index and either may be null.
  Sextan::ReadLockGuard lock(&manager->GetLock());
  Sextan::NavMesh* mesh = manager->GetNavMeshHeld(Sextan::RefMeshIndex(found.m_Triangle));
  const Sextan::NavTriangle* triangle = mesh ? mesh->GetTriangle(Sextan::RefElementIndex(found.m_Triangle)) : nullptr;
  if (!triangle || triangle->m_AreaType == kNavigationNoMaterial) return 0;
  return triangle->m_AreaType;
}

}  // namespace sound
