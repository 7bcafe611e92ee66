#pragma once
// Actors: the host's moving objects as the library sees them. Each has an id,
// a layer mask, a transform and a footprint (a box, or a polygon) that the
// dynamic patching cuts into the meshes under it. The host derives its actor
// classes from Actor, registers them with the ActorManager and tells the
// library when one moved. The library never frees an actor.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "sextan/core/sachashmap.h"

namespace Sextan {

class alignas(16) Actor {
 public:
  Actor(uint32_t id, uint32_t layerMask) : m_Id(id), m_LayerMask(layerMask) {}
  virtual ~Actor() = default;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  virtual uint32_t GetId() const { return m_Id; }
  // The footprint box in world space.
  virtual OrientedBox* GetFootprintBox(OrientedBox& out) const = 0;
  // Called by the actor manager after registration and at unregistration;
  // the unregistration result is handed back to the caller.
  virtual void OnRegistered() {}
  virtual int32_t OnUnregistered() { return 0; }
  virtual const char* GetName() const { return ""; }
  // Patch-type bits stamped on the triangles the footprint creates.
  virtual uint8_t GetPatchType() const { return 0; }
  virtual bool HasFootprintPolygon() const { return false; }
  virtual void GetFootprintPolygon(NavArray<NavVector>& points) const = 0;
  virtual uint32_t GetFootprintPointCount() const { return 0; }

  // The current transform becomes matrix; the meshes the actor carries are
  // placed again, knowing the transform they were placed with.
  void SetTransform(const NavMatrix& matrix);
  const NavMatrix& GetTransform() const { return m_Transform; }

  // A footprint thin in two directions (those half extents together below
  // 0.06) and short in the third (below 0.2) cuts nothing.
  bool IsFootprintDegenerate() const;
  // The polygon, each point carried by matrix (w 0).
  void AppendFootprintPolygon(NavArray<NavVector>& points, const NavMatrix& matrix) const;
  // The eight corners of the footprint box's axis box, carried by matrix, in
  // x-major order (min/max x, then y, then z).
  void AppendFootprintBoxCorners(NavArray<NavVector>& points, const NavMatrix& matrix) const;
  // The footprint the patching cuts: polygon when the actor has one of at
  // most 32 points, box corners otherwise; under the applied transform while
  // the footprint is cut, else the current one. False (nothing appended) for
  // a degenerate footprint.
  bool AppendFootprint(NavArray<NavVector>& points) const;

  uint32_t GetLayerMask() const { return m_LayerMask; }
  void SetLayerMask(uint32_t mask) { m_LayerMask = mask; }

  // Written by the dynamic-operation runners, not by the host.
  uint8_t m_FootprintApplied = 0;
  NavMatrix m_AppliedTransform = g_IdentityMatrix;

 private:
  uint32_t m_Id;
  uint32_t m_LayerMask;
  NavMatrix m_Transform = g_IdentityMatrix;
};

// Largest polygon footprint the patching cuts as a polygon.
inline constexpr uint32_t MaxFootprintPolygonPoints = 32;

// The registry of the host's actors, keyed by 32-bit id.
class ActorManager {
 public:
  virtual Actor* GetActor(uint32_t id) const = 0;
  virtual uint32_t GetActorCount() const = 0;
  // False (and a message) when the id is registered already.
  virtual bool RegisterActor(Actor& actor) = 0;
  // Meshes the actor owns are destroyed when destroyMeshes is set, else set
  // aside until the actor registers again. Returns the actor's answer.
  virtual int32_t UnregisterActor(Actor& actor, bool destroyMeshes) = 0;
  virtual bool IsActorRegistered(uint32_t id) const = 0;
  virtual const Tollix::SacHashMap<uint32_t, Actor*>& GetActorMap() const = 0;
  virtual ~ActorManager() = default;
};

}  // namespace Sextan
