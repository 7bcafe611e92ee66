#pragma once
// PathQuery: the two ends of a path request and its constraints. The host
// fills one and hands it to the pathfinder, which copies it for queued
// requests; ValidateQuery (pathfinding/queryvalidation.h) decides whether it
// may be searched at all.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

struct alignas(16) PathQuery {
  EndpointParams m_Start;
  EndpointParams m_Destination;
  // Non-zero: an unreachable goal gives the path to the explored triangle
  // nearest to it.
  uint8_t m_PartialPath = 1;
  // Non-zero: the start is located whatever patch it stands in.
  uint8_t m_LocateStartInAnyPatch = 1;
  NavArray<TriangleRef> m_TrianglesToAvoid{MemContainer};
  NavArray<uint64_t> m_NavLinksToAvoid{MemContainer};

  PathQuery() = default;
  // The avoid lists are copied into storage of the copy's own.
  PathQuery(const PathQuery& other);
  PathQuery& operator=(const PathQuery& other);
  // The members release the navlinks-to-avoid, then the triangles-to-avoid.
  ~PathQuery() = default;
};

}  // namespace Sextan
