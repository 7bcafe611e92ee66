#pragma once
// The caller-owned result of a path request: the corridor of triangles and
// navlinks from the start triangle to the goal triangle, with the located
// endpoints. Written by the endpoint location and the A* search, read by the
// string pulling.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "sextan/navmesh/meshrecords.h"

namespace Sextan {

struct PathQuery;

// Three 64-bit words: triangle, navlink id, kind.
struct CorridorEntry {
  static constexpr uint32_t KindTriangle = 0;
  static constexpr uint32_t KindNavLink = 1;

  TriangleRef m_Triangle = InvalidRef;  // for a navlink: the triangle it is entered on
  uint32_t m_TriangleHigh = 0;
  uint64_t m_NavLinkId = ~uint64_t{0};
  uint32_t m_Kind = KindTriangle;
  uint32_t m_KindHigh = 0;

  bool IsNavLink() const { return m_Kind == KindNavLink; }
};
static_assert(sizeof(CorridorEntry) == 24, "a corridor entry is three 64-bit words");

using CorridorArray = NavArray<CorridorEntry>;

struct alignas(16) PathResult {
  // What the status word holds.
  static constexpr uint32_t StatusValid = 0;
  static constexpr uint32_t StatusChanged = 2;
  static constexpr uint32_t StatusMeshGone = 3;  // also the value before any request

  CorridorArray m_Corridor{MemContainer};
  NavVector m_StartMeshPoint;
  NavVector m_DestinationMeshPoint;  // after a partial path: the last triangle's centre
  NavVector m_StartWorldPoint;
  NavVector m_DestinationWorldPoint;
  TriangleRef m_StartTriangle = InvalidRef;
  TriangleRef m_DestinationTriangle = InvalidRef;
  uint32_t m_Status = StatusMeshGone;
  float m_Cost = 0.0f;
  // Optional lists that receive the open and the closed nodes of a
  // synchronous search.
  CorridorArray* m_OpenNodesOut = nullptr;
  CorridorArray* m_ClosedNodesOut = nullptr;

  PathResult() = default;
  PathResult(const PathResult&) = delete;
  PathResult& operator=(const PathResult&) = delete;
};

// Search codes of the location step.
inline constexpr uint32_t LocateOk = 2;
inline constexpr uint32_t LocateStartFailed = 3;
inline constexpr uint32_t LocateDestinationFailed = 4;

// Validates the query, prepares the result and projects both ends onto the
// meshes: 2 when both were located, 3 when the query or the start fails, 4
// when the destination fails.
uint32_t LocateEndpoints(const PathQuery& query, PathResult& result, ProjectionResult& start,
                         ProjectionResult& destination);

}  // namespace Sextan
