#include "enginephysics/surfacewalk.h"

#include <cmath>

#include "kernel/math/transform.h"
#include "visuals/geometricvisual.h"
#include "world/objectfilter.h"

namespace physics {

namespace {

using mth::Vector3;

Vector3 WalkCross(const Vector3& u, const Vector3& v) {
  return Vector3(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
}

Vector3 WalkNormalised(const Vector3& v) {
  const float length = v.Length();
  return length > 0.0f ? v * (1.0f / length) : Vector3(0, 0, 0);
}

const mth::Matrix44& WalkLinear(const Transform& frame) {
  return frame.HasScale() ? frame.m_ScaledMatrix : frame.m_RotationMatrix;
}

// Row vectors: the point times the 3x3 part, plus the translation.
Vector3 WalkToWorld(const Transform& frame, const Vector3& p) {
  const mth::Matrix44& m = WalkLinear(frame);
  return frame.m_Translation + m.GetRow3(0) * p.x + m.GetRow3(1) * p.y + m.GetRow3(2) * p.z;
}

Vector3 WalkNormalToWorld(const Transform& frame, const Vector3& n) {
  const mth::Matrix44& m = frame.m_RotationMatrix;
  return WalkNormalised(m.GetRow3(0) * n.x + m.GetRow3(1) * n.y + m.GetRow3(2) * n.z);
}

struct WalkTriangle {
  const GeomTriangle* tri = nullptr;
  Vector3 corners[3];  // object space
};

// The mesh the walk reads: points, elements and their adjacency.
class WalkMesh {
 public:
  explicit WalkMesh(Zev_geometric& g) : m_G(g) {}
  bool Valid(int32_t e, int32_t t) const {
    if (e < 0 || t < 0 || !m_G.m_Elements || static_cast<uint32_t>(e) >= m_G.m_ElementCount) return false;
    const GeomElement& el = m_G.m_Elements[e];
    if (!el.mp_Triangles || static_cast<uint32_t>(t) >= el.mu32_TriangleCount) return false;
    const GeomTriangle& tri = el.mp_Triangles[t];
    for (uint16_t p : tri.mu16_Points)
      if (p >= m_G.m_PointCount || !m_G.m_Points) return false;
    return true;
  }
  const GeomTriangle& Tri(int32_t e, int32_t t) const { return m_G.m_Elements[e].mp_Triangles[t]; }
  Vector3 Point(uint16_t p) const { return m_G.m_Points[p]; }
  // Object-space unit normal from the corners: (b - a) x (c - a).
  Vector3 Normal(int32_t e, int32_t t) const {
    const GeomTriangle& tri = Tri(e, t);
    const Vector3 a = Point(tri.mu16_Points[0]), b = Point(tri.mu16_Points[1]), c = Point(tri.mu16_Points[2]);
    return WalkNormalised(WalkCross(b - a, c - a));
  }
  const TriangleNeighbours* Neighbours(int32_t e, int32_t t) const {
    const ElementAdjacency* table = m_G.GetAdjacency();
    if (!table || !table[e].mp_Triangles || static_cast<uint32_t>(t) >= table[e].mu32_TriangleCount) return nullptr;
    return &table[e].mp_Triangles[t];
  }

 private:
  Zev_geometric& m_G;
};

struct ExitEdge {
  int32_t code = -1;
  float t = 0.0f;
  uint16_t from = 0, to = 0;  // the edge's vertex indices
};

// Where the walk leaves the triangle: the edge it crosses and the crossing's
// parameter along it. False when no edge qualifies.
bool TriangleExitEdge(const Vector3& point, const Vector3& dirA, const Vector3& dirB, const Vector3 world[3],
                      const uint16_t index[3], const int32_t entry[2], uint32_t step, ExitEdge& exit) {
  const Vector3 ab = world[1] - world[0];
  const Vector3 x = WalkNormalised(ab);
  const Vector3 n = WalkNormalised(WalkCross(ab, world[2] - world[0]));
  const Vector3 y = WalkCross(n, x);
  // The guide is the direction nearer the plane; the other projects.
  const bool aGuides = std::fabs(dirA.Dot(n)) <= std::fabs(dirB.Dot(n));
  const Vector3& guide = aGuides ? dirA : dirB;
  const Vector3& projector = aGuides ? dirB : dirA;
  Vector3 direction;
  if (std::fabs(projector.Dot(n)) < 0.001f) {
    direction = WalkNormalised(projector);
  } else {
    const float s = -guide.Dot(n) / projector.Dot(n);
    direction = WalkNormalised(guide + projector * s);
  }
  const float dx = direction.Dot(x), dy = direction.Dot(y);
  struct Candidate {
    int32_t code;
    float t, reach;
    uint16_t from, to;
  };
  Candidate candidates[3];
  uint32_t count = 0;
  const int edges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int code = 0; code < 3; ++code) {
    const uint16_t i0 = index[edges[code][0]], i1 = index[edges[code][1]];
    if ((entry[0] == i0 && entry[1] == i1) || (entry[0] == i1 && entry[1] == i0)) continue;
    const Vector3 p0 = world[edges[code][0]] - point, p1 = world[edges[code][1]] - point;
    const float ex = p0.Dot(x), ey = p0.Dot(y);
    const float fx = (p1 - p0).Dot(x), fy = (p1 - p0).Dot(y);
    // s (dx, dy) = (ex, ey) + t (fx, fy)
    const float det = -dx * fy + dy * fx;
    if (std::fabs(det) < 1e-5f) continue;
    const float s = (-ex * fy + ey * fx) / det;
    const float t = (dx * ey - dy * ex) / det;
    if (t < -1e-5f || t > 1.00001f) continue;
    candidates[count++] = {code, t, s, i0, i1};
  }
  if (count == 0) return false;
  bool allBehind = true;
  for (uint32_t i = 0; i < count; ++i) allBehind = allBehind && candidates[i].reach < 0.0f;
  if (allBehind)
    for (uint32_t i = 0; i < count; ++i) candidates[i].reach = -candidates[i].reach;
  const bool nearest = allBehind && step == 0;
  const Candidate* best = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const Candidate& c = candidates[i];
    if (c.reach < 0.0f) continue;
    if (!best || (nearest ? c.reach < best->reach : c.reach > best->reach)) best = &c;
  }
  if (!best) return false;
  exit.code = best->code;
  exit.t = best->t;
  exit.from = best->from;
  exit.to = best->to;
  return true;
}

struct CrossOutcome {
  int32_t result = 0;
  bool stop = false;
  bool reported = false;
  int32_t neighbourElement = -1, neighbourTriangle = -1;
};

bool InSlopeRange(float z, const SurfaceWalkParams& p) { return !(z > p.maxNormalZ || z < p.minNormalZ); }

// Across the crossed edge onto the neighbour that shares it, unless a stop
// condition holds there.
CrossOutcome CrossToNeighbourTriangle(const WalkMesh& mesh, const Transform& frame, int32_t& element,
                                      int32_t& triangle, const ExitEdge& edge, const SurfaceWalkParams& p) {
  CrossOutcome out;
  const TriangleNeighbours* n = mesh.Neighbours(element, triangle);
  int32_t ne = -1, nt = -1;
  for (int k = 0; n && k < 3 && ne < 0; ++k) {
    const int32_t e = n->neighbourElement[k] == 0xFFFF ? -1 : n->neighbourElement[k];
    const int32_t t = n->neighbour[k];
    if (!mesh.Valid(e, t)) continue;
    const uint16_t* pts = mesh.Tri(e, t).mu16_Points;
    const auto has = [pts](uint16_t v) { return pts[0] == v || pts[1] == v || pts[2] == v; };
    if (has(edge.from) && has(edge.to)) {
      ne = e;
      nt = t;
    }
  }
  if (ne < 0) {
    element = triangle = -1;
    return out;  // the mesh border
  }
  const auto report = [&]() {
    out.reported = true;
    out.neighbourElement = ne;
    out.neighbourTriangle = nt;
  };
  bool stop = false;
  if (p.stopOnElementChange && ne != element) {
    report();
    element = triangle = -1;
    if (!p.elementChangeResult) {
      out.stop = true;
      return out;
    }
    stop = true;
  }
  if (!stop && element >= 0 && p.minCreaseCos > mesh.Normal(ne, nt).Dot(mesh.Normal(element, triangle))) {
    report();
    if (!p.creaseResult) {
      out.stop = true;
      return out;
    }
    stop = true;
  }
  const float z = WalkNormalToWorld(frame, mesh.Normal(ne, nt)).z;
  const bool inRange = InSlopeRange(z, p);
  if (!stop && p.stopOutOfRange && !inRange) {
    report();
    if (!p.outOfRangeResult) {
      out.stop = true;
      return out;
    }
    stop = true;
  }
  if (!p.stopInRange || !inRange || stop) {
    out.result = 1;
    out.stop = stop;
    if (!stop) {
      element = ne;
      triangle = nt;
    }
    return out;
  }
  report();
  out.result = p.inRangeResult ? 1 : 0;
  out.stop = true;
  return out;
}

void WalkFail(SurfaceWalkResult& out, const Vector3& position) {
  out.position = position;
  out.endNormal = out.nextNormal = Vector3(0, 0, 0);
  out.element = out.triangle = -1;
}

}  // namespace

SurfaceWalkParams SurfaceWalkParams::FromReaperParams(const ReaperCastParams& block) {
  SurfaceWalkParams p;
  p.elementChangeResult = block.mau32_Cleared[0] != 0;
  p.stopOnElementChange = block.mau32_Cleared[1] != 0;
  p.inRangeResult = block.mau32_Cleared[2] != 0;
  p.stopInRange = block.mau32_Cleared[3] != 0;
  p.outOfRangeResult = block.mau32_Cleared[4] != 0;
  p.stopOutOfRange = block.mau32_Cleared[5] != 0;
  p.maxNormalZ = block.mf_Scale;
  p.creaseResult = block.maf_Pairs[0][0] != 0.0f;
  p.minCreaseCos = block.maf_Pairs[0][1];
  p.distanceResult = block.maf_Pairs[1][0] != 0.0f;
  p.maxDistance = block.maf_Pairs[1][1];
  p.heightResult = block.maf_Pairs[2][0] != 0.0f;
  p.maxHeight = block.maf_Pairs[2][1];
  p.minNormalZ = block.maf_Pairs[3][1];
  p.itemIndex = block.mi32_Index;
  p.maxSteps = static_cast<int32_t>(block.mu32_Limit);
  return p;
}

int32_t MeshSurfaceWalk(Zev_geometric& geometry, const Transform& frame, const Vector3& start,
                        const Vector3& dirA, const Vector3& dirB, int32_t element, int32_t triangle,
                        const SurfaceWalkParams& params, SurfaceWalkResult& out) {
  WalkMesh mesh(geometry);
  if (!mesh.Valid(element, triangle)) return 0;
  if (!geometry.GetAdjacency() && !geometry.BuildAdjacency()) return 0;
  SurfaceWalkParams p = params;
  if (p.maxNormalZ == -1.0f) p.maxNormalZ = 0.5f;
  const Vector3 a = WalkNormalised(dirA), b = WalkNormalised(dirB);

  // The start triangle's own slope.
  if (p.stopInRange || p.stopOutOfRange) {
    const Vector3 n = WalkNormalToWorld(frame, mesh.Normal(element, triangle));
    const bool inRange = InSlopeRange(n.z, p);
    if ((!inRange && p.stopOutOfRange) || (inRange && p.stopInRange)) {
      out.position = start;
      out.endNormal = out.nextNormal = n;
      out.element = element;
      out.triangle = triangle;
      return inRange ? p.inRangeResult : p.outOfRangeResult;
    }
  }

  int32_t e = element, t = triangle;
  int32_t lastE = e, lastT = t;  // the last triangle stepped on
  Vector3 point = start;
  int32_t entry[2] = {-1, -1};
  int32_t result = 0;
  uint8_t steps = 0;
  CrossOutcome crossing;
  // Distance and height limits on a point: 0 go on, 1 stop after this
  // step with result 1 (distance), -1 stop now with the returned result.
  const auto limits = [&](const Vector3& q, int32_t& stopResult) -> int {
    bool after = false;
    if (p.maxDistance > 0.0f && (q - start).Length() > p.maxDistance) {
      if (!p.distanceResult) {
        stopResult = 0;
        return -1;
      }
      after = true;
    }
    if (p.maxHeight > 0.0f && std::fabs(q.z - start.z) > p.maxHeight) {
      stopResult = p.heightResult ? 1 : 0;
      return p.heightResult ? 1 : -1;
    }
    if (after) stopResult = 1;
    return after ? 1 : 0;
  };
  bool fail = false;
  for (;;) {
    int32_t limitResult = 0;
    if (limits(point, limitResult) != 0) {
      result = limitResult;
      break;
    }
    const GeomTriangle& tri = mesh.Tri(e, t);
    Vector3 world[3];
    for (int k = 0; k < 3; ++k) world[k] = WalkToWorld(frame, mesh.Point(tri.mu16_Points[k]));
    ExitEdge exit;
    if (!TriangleExitEdge(point, a, b, world, tri.mu16_Points, entry, steps, exit)) break;
    entry[0] = exit.from;
    entry[1] = exit.to;
    const int edges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    const Vector3 from = world[edges[exit.code][0]], to = world[edges[exit.code][1]];
    point = from + (to - from) * exit.t;
    const int limit = limits(point, limitResult);
    if (limit < 0) {
      result = 0;
      break;
    }
    lastE = e;
    lastT = t;
    crossing = CrossToNeighbourTriangle(mesh, frame, e, t, exit, p);
    result = crossing.result;
    if (e >= 0) {
      lastE = e;
      lastT = t;
    }
    ++steps;
    if (limit > 0) break;  // the step completes with the crossing's result
    if (crossing.stop || steps == static_cast<uint8_t>(p.maxSteps - 1) || e < 0) break;
    if (steps >= p.maxSteps) {
      fail = true;
      break;
    }
  }
  out.steps = steps;
  if (fail || steps == 0) {
    WalkFail(out, point);
    return 0;
  }
  out.position = point;
  out.endNormal = WalkNormalToWorld(frame, mesh.Normal(lastE, lastT));
  if (crossing.reported) {
    out.nextNormal = WalkNormalToWorld(frame, mesh.Normal(crossing.neighbourElement, crossing.neighbourTriangle));
    out.element = crossing.neighbourElement;
    out.triangle = crossing.neighbourTriangle;
  } else {
    out.nextNormal = Vector3(0, 0, 0);
    out.element = e;
    out.triangle = t;
  }
  return result;
}

}  // namespace physics
