#pragma once
// Separating-axis test of two convex polyhedra placed by rigid transforms:
// the face normals of each, then (on request) the edge pairs whose arcs
// cross on the Gauss map. It says whether they are apart and, when not,
// which feature pair the contacts are built from. Face axes are favoured
// over edge axes and the first hull's faces over the second's: a later
// candidate wins only when it beats 0.98 times the best plus 0.01.
#include <cstdint>

#include "runtime/convexhull.h"
#include "runtime/physvector.h"

namespace motion {

enum HullSeparationKind : int32_t {
  kHullFaceOfA = 0,
  kHullFaceOfB = 1,
  kHullEdgePair = 2,
  kHullsSeparated = 3,
};

struct HullHullSeparation {
  int32_t kind;      // HullSeparationKind
  int32_t featureA;  // face or edge of A; -1 when none
  int32_t featureB;  // face or edge of B; -1 when none
  float separation;  // along the chosen axis; positive only when separated
};

struct HullFaceQueryResult {
  float separation;  // -FLT_MAX for a hull without faces
  int32_t face;      // -1 for a hull without faces
};

struct HullEdgeQueryResult {
  float separation;
  int32_t edgeA;
  int32_t edgeB;
};

// The faces of x against y: the first face that separates, else the face of
// largest (least negative) separation, the first of equal ones.
HullFaceQueryResult HullFaceQuery(const PhysTransform& tx, const ConvexHull& x, const PhysTransform& ty,
                                  const ConvexHull& y);

// The edge pair of largest separation among the pairs that build a face of
// the Minkowski difference (parallel pairs excluded); the first pair that
// separates ends the search. B's edges must run the way their first face's
// loop runs along them. {-FLT_MAX, -1, -1} when no pair qualifies.
HullEdgeQueryResult HullEdgeQuery(const PhysTransform& ta, const ConvexHull& a, const PhysTransform& tb,
                                  const ConvexHull& b);

// Kind 3 when a face of A, a face of B or (with testEdges) an edge pair
// separates them; else the favoured feature pair of least penetration.
void HullHullSeparatingAxes(HullHullSeparation& out, const PhysTransform& ta, const ConvexHull& a,
                            const PhysTransform& tb, const ConvexHull& b, bool testEdges);

}  // namespace motion
