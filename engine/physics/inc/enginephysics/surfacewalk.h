#pragma once
// Surface walks: from a point on a collision mesh, slide along the surface
// triangle by triangle in a requested direction until a stop condition
// (a slope range, an element change, a crease, a distance, a height, the
// mesh border or a step limit) is met. The parameters come from the
// world's reaper-cast block; the answer is a reaper result.
#include <cstdint>

#include "kernel/math/vector.h"

class Gao;
class Modifier;
class Transform;
class Zev_geometric;
struct RayCastResult;
struct ReaperCastParams;

namespace physics {

struct SurfaceWalkParams {
  bool elementChangeResult = false;
  bool stopOnElementChange = false;
  bool inRangeResult = false;
  bool stopInRange = false;
  bool outOfRangeResult = false;
  bool stopOutOfRange = false;
  float maxNormalZ = 0.5f;  // -1.0 selects the default (0.5)
  bool creaseResult = false;
  float minCreaseCos = -1.0f;
  bool distanceResult = false;
  float maxDistance = -1.0f;  // off when <= 0
  bool heightResult = false;
  float maxHeight = -1.0f;  // off when <= 0
  float minNormalZ = -1.0f;
  int32_t itemIndex = -1;
  int32_t maxSteps = 100;

  // The world's parameter block: the six switches, maxNormalZ, the crease,
  // distance and height pairs, minNormalZ (the fourth pair's second
  // value), the item index and the step limit.
  static SurfaceWalkParams FromReaperParams(const ReaperCastParams& block);
};

// Script writes to the world's block. The float setter's which 0 to 4 set
// maxNormalZ, minCreaseCos, maxDistance, maxHeight and minNormalZ; for 1
// to 3 the matching result flag becomes *result (1 without one). The int
// setter's which 0 to 2 set the element, in-range and out-of-range stops
// to value != 0 (with a result, their result flags to it), 3 itemIndex
// and 4 maxSteps to value. Any other which changes nothing.
void SetReaperParamF(ReaperCastParams& block, int32_t which, float value, const bool* result);
void SetReaperParamI(ReaperCastParams& block, int32_t which, int32_t value, const bool* result);

struct SurfaceWalkResult {
  mth::Vector3 position;
  mth::Vector3 endNormal;
  mth::Vector3 nextNormal;
  int32_t shape = -1;  // -1 for a collision map
  int32_t element = -1;
  int32_t triangle = -1;
  Modifier* modifier = nullptr;
  int32_t steps = 0;  // edges crossed
};

// The walk over a geometry placed by frame, from a world point on the
// triangle (element, triangle), guided by directions a and b (normalised
// here; of the two, the one nearer the surface plane guides, the other
// projects). Builds the geometry's adjacency when it has none. Returns the
// result flag of the stop (0 on failure; out then has element and
// triangle -1 and zero normals).
int32_t MeshSurfaceWalk(Zev_geometric& geometry, const Transform& frame, const mth::Vector3& start,
                        const mth::Vector3& a, const mth::Vector3& b, int32_t element, int32_t triangle,
                        const SurfaceWalkParams& params, SurfaceWalkResult& out);

// The triangle of a geometry placed by frame that lies nearest a world
// point, and the point's nearest point on it. False when the geometry has
// no triangle (naming points it has).
bool NearestMeshTriangle(const Zev_geometric& geometry, const Transform& frame, const mth::Vector3& point,
                         int32_t& element, int32_t& triangle, mth::Vector3& onTriangle);

// The same rules on the six faces of a box (half extents half, placed by
// box without scale): the walk starts on the face the point lies on
// (within 0.01; on an edge or a corner with a slope stop asked, the first
// face it would not stop on at once, else the last face found), crosses
// to the adjoining faces, and every edge is a right-angled crease. Element
// and triangle stay -1. 0 when the start lies on no face.
int32_t BoxSurfaceWalk(const Transform& box, const mth::Vector3& half, const mth::Vector3& start,
                       const mth::Vector3& a, const mth::Vector3& b, const SurfaceWalkParams& params,
                       SurfaceWalkResult& out);

// A walk started by script. Modes: 0 from the last ray hit (lastRay), 4
// from where the previous walk ended (reaper, which receives the answer),
// both over the collision map that was hit or walked; 1 and 2 from item
// params.itemIndex of the applied ground (1) or wall (2) contact reports of
// the object's dynamics modifier, newest first; 5 from body params.itemIndex
// of its physics modifier, whose first shape must be a box: the body's
// position, clamped into the box and pushed onto the face it is nearest
// (ties to the lower axis), starts a box walk (the result names the
// physics modifier and shape 0). Modes 0, 1, 2 and 4 walk a collision map
// with geometry, its element and triangle within it. Every other mode, and
// a missing start, answers 0. *end receives the end position (zero first).
// The object is what modes 1, 2 and 5 read.
int32_t ReaperCast(Gao* object, const RayCastResult& lastRay, SurfaceWalkResult& reaper, const mth::Vector3& a,
                   const mth::Vector3& b, int32_t mode, const SurfaceWalkParams& params, mth::Vector3* end);

}  // namespace physics
