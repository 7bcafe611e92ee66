#pragma once
// What sound propagation asks of the subsystems above the sound engine:
// ray queries of the physics world and path requests and floor materials
// of the navigation mesh. Each is implemented by its subsystem and bound
// by name; while one is unbound the step that needs it is skipped (no ray
// query can be had, no path is found). Occlusion comes from the
// sound-propagation networks' own hook (slib/snfocclusion.h).
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

namespace slib {

class SoundObject;

// A physics ray query (its shape and query object), owned by the physics
// side; the sound engine only holds it.
struct PropagationRay;
// A navigation path request, owned by the navigation side.
struct PropagationPath;

class PropagationPhysicsInterface : public com::Component {
 public:
  // A query with its ray shape, or null when none can be made.
  virtual PropagationRay* CreateRayQuery() = 0;
  // Releases the query's result, the query and its shape.
  virtual void DestroyRayQuery(PropagationRay* query) = 0;
  // Releases the previous result, resets the query for up to 16 results
  // and submits a ray from origin along vector to the physics world.
  virtual void LaunchRay(PropagationRay* query, const mth::Vector3& origin, const mth::Vector3& vector) = 0;
  // The world processes its submitted queries.
  virtual void ProcessPendingQueries() = 0;
  virtual uint32_t GetResultCount(PropagationRay* query) = 0;
};

class PropagationNavigationInterface : public com::Component {
 public:
  enum Status : uint32_t { kSucceeded = 0, kFailed = 1, kPending = 2, kIdle = 3 };
  virtual PropagationPath* CreatePathRequest() = 0;
  virtual void ReleasePathRequest(PropagationPath* request) = 0;
  // Starts a request between two points with the filter byte; answers its
  // status (kPending while it runs).
  virtual uint32_t StartPathRequest(PropagationPath* request, const mth::Vector3& from, const mth::Vector3& to,
                                    uint8_t filter) = 0;
  virtual void CancelPathRequest(PropagationPath* request) = 0;
  virtual uint32_t GetStatus(PropagationPath* request) = 0;
  virtual float GetPathLength(PropagationPath* request) = 0;
  virtual uint32_t GetPointCount(PropagationPath* request) = 0;
  virtual mth::Vector3 GetPoint(PropagationPath* request, uint32_t index) = 0;
  // The point moved onto the mesh within the radius; false when none.
  virtual bool ProjectPoint(const mth::Vector3& point, uint8_t filter, float radius, mth::Vector3* out) = 0;
  // The floor material flags of the point's polygon; 0 for a polygon
  // without a floor material.
  virtual uint32_t GetMaterialFlags(const mth::Vector3& point) = 0;
};

extern com::InterfacePointer<PropagationPhysicsInterface> g_pPropagationPhysics;
extern com::InterfacePointer<PropagationNavigationInterface> g_pPropagationNavigation;

}  // namespace slib
