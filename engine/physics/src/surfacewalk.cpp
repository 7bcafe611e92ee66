#include "enginephysics/surfacewalk.h"

#include <cmath>

#include "kernel/geom/intersect.h"
#include "kernel/math/transform.h"
#include "world/objectfilter.h"
#include "zev/geometryquery.h"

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

// The mesh the walk reads: points, elements and their adjacency.
class WalkMesh {
 public:
  explicit WalkMesh(Zev_geometric& g) : m_G(g), m_V(zev::GeometryQuery::View(g)) {}
  bool Valid(int32_t e, int32_t t) const {
    if (e < 0 || t < 0 || !m_V.mp_Elements || static_cast<uint32_t>(e) >= m_V.mu32_ElementCount) return false;
    const GeomElement& el = m_V.mp_Elements[e];
    if (!el.mp_Triangles || static_cast<uint32_t>(t) >= el.mu32_TriangleCount) return false;
    const GeomTriangle& tri = el.mp_Triangles[t];
    for (uint16_t p : tri.mu16_Points)
      if (p >= m_V.mu32_PointCount || !m_V.mp_Points) return false;
    return true;
  }
  const GeomTriangle& Tri(int32_t e, int32_t t) const { return m_V.mp_Elements[e].mp_Triangles[t]; }
  Vector3 Point(uint16_t p) const { return m_V.mp_Points[p]; }
  // Object-space unit normal from the corners: (b - a) x (c - a).
  Vector3 Normal(int32_t e, int32_t t) const {
    const GeomTriangle& tri = Tri(e, t);
    const Vector3 a = Point(tri.mu16_Points[0]), b = Point(tri.mu16_Points[1]), c = Point(tri.mu16_Points[2]);
    return WalkNormalised(WalkCross(b - a, c - a));
  }
  const TriangleNeighbours* Neighbours(int32_t e, int32_t t) const {
    const ElementAdjacency* table = zev::GeometryQuery::GetAdjacency(m_G);
    if (!table || !table[e].mp_Triangles || static_cast<uint32_t>(t) >= table[e].mu32_TriangleCount) return nullptr;
    return &table[e].mp_Triangles[t];
  }

 private:
  Zev_geometric& m_G;
  const zev::GeometryView m_V;
};

// One way out of the current face: the crossing's reach along the walk
// direction and its parameter along the edge.
struct ExitCandidate {
  int32_t code;
  float t, reach;
};

// The walk direction on a face of normal n: of a and b, the one nearer the
// face's plane guides, the other projects the guide onto the plane.
Vector3 WalkDirection(const Vector3& dirA, const Vector3& dirB, const Vector3& n) {
  const bool aGuides = std::fabs(dirA.Dot(n)) <= std::fabs(dirB.Dot(n));
  const Vector3& guide = aGuides ? dirA : dirB;
  const Vector3& projector = aGuides ? dirB : dirA;
  if (std::fabs(projector.Dot(n)) < 0.001f) return WalkNormalised(projector);
  const float s = -guide.Dot(n) / projector.Dot(n);
  return WalkNormalised(guide + projector * s);
}

// The candidate the walk leaves by: the farthest ahead; when every one lies
// behind, the walk turns back and, on its first step, takes the nearest.
const ExitCandidate* ChooseExit(ExitCandidate* candidates, uint32_t count, uint32_t step) {
  bool allBehind = count > 0;
  for (uint32_t i = 0; i < count; ++i) allBehind = allBehind && candidates[i].reach < 0.0f;
  if (allBehind)
    for (uint32_t i = 0; i < count; ++i) candidates[i].reach = -candidates[i].reach;
  const bool nearest = allBehind && step == 0;
  const ExitCandidate* best = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ExitCandidate& c = candidates[i];
    if (c.reach < 0.0f) continue;
    if (!best || (nearest ? c.reach < best->reach : c.reach > best->reach)) best = &c;
  }
  return best;
}

struct ExitEdge {
  int32_t code = -1;
  float t = 0.0f;
  uint16_t from = 0, to = 0;  // the edge's vertex indices
};

constexpr int kTriangleEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// Where the walk leaves the triangle: the edge it crosses and the crossing's
// parameter along it. False when no edge qualifies.
bool TriangleExitEdge(const Vector3& point, const Vector3& dirA, const Vector3& dirB, const Vector3 world[3],
                      const uint16_t index[3], const int32_t entry[2], uint32_t step, ExitEdge& exit) {
  const Vector3 ab = world[1] - world[0];
  const Vector3 x = WalkNormalised(ab);
  const Vector3 n = WalkNormalised(WalkCross(ab, world[2] - world[0]));
  const Vector3 y = WalkCross(n, x);
  const Vector3 direction = WalkDirection(dirA, dirB, n);
  const float dx = direction.Dot(x), dy = direction.Dot(y);
  ExitCandidate candidates[3];
  uint32_t count = 0;
  for (int code = 0; code < 3; ++code) {
    const uint16_t i0 = index[kTriangleEdges[code][0]], i1 = index[kTriangleEdges[code][1]];
    if ((entry[0] == i0 && entry[1] == i1) || (entry[0] == i1 && entry[1] == i0)) continue;
    const Vector3 p0 = world[kTriangleEdges[code][0]] - point, p1 = world[kTriangleEdges[code][1]] - point;
    const float ex = p0.Dot(x), ey = p0.Dot(y);
    const float fx = (p1 - p0).Dot(x), fy = (p1 - p0).Dot(y);
    // s (dx, dy) = (ex, ey) + t (fx, fy)
    const float det = -dx * fy + dy * fx;
    if (std::fabs(det) < 1e-5f) continue;
    const float s = (-ex * fy + ey * fx) / det;
    const float t = (dx * ey - dy * ex) / det;
    if (t < -1e-5f || t > 1.00001f) continue;
    candidates[count++] = {code, t, s};
  }
  const ExitCandidate* best = ChooseExit(candidates, count, step);
  if (!best) return false;
  exit.code = best->code;
  exit.t = best->t;
  exit.from = index[kTriangleEdges[best->code][0]];
  exit.to = index[kTriangleEdges[best->code][1]];
  return true;
}

bool InSlopeRange(float z, const SurfaceWalkParams& p) { return !(z > p.maxNormalZ || z < p.minNormalZ); }

struct CrossOutcome {
  int32_t result = 0;
  bool stop = false;
  bool reported = false;     // the face beyond is the walk's answer
  bool move = false;         // onto the face beyond
  bool elementStop = false;  // reported for an element change
};

// Whether the walk goes on across an edge onto a face of world normal z,
// whose normal makes creaseCos with the current one: the element, crease
// and slope stops in that order; the first stop that counts as a failure
// ends the walk at once, one that counts as success lets the step end.
CrossOutcome DecideCrossing(bool elementChange, float creaseCos, float z, const SurfaceWalkParams& p) {
  CrossOutcome out;
  bool stop = false;
  if (p.stopOnElementChange && elementChange) {
    out.reported = out.elementStop = true;
    if (!p.elementChangeResult) {
      out.stop = true;
      return out;
    }
    stop = true;
  }
  if (!stop && p.minCreaseCos > creaseCos) {
    out.reported = true;
    if (!p.creaseResult) {
      out.stop = true;
      return out;
    }
    stop = true;
  }
  const bool inRange = InSlopeRange(z, p);
  if (!stop && p.stopOutOfRange && !inRange) {
    out.reported = true;
    if (!p.outOfRangeResult) {
      out.stop = true;
      return out;
    }
    stop = true;
  }
  if (!p.stopInRange || !inRange || stop) {
    out.result = 1;
    out.stop = stop;
    out.move = !stop;
    return out;
  }
  out.reported = true;
  out.result = p.inRangeResult ? 1 : 0;
  out.stop = true;
  return out;
}

// The start face's own slope: true when the walk ends there at once, with
// the answer written.
bool StartFaceStops(const Vector3& start, const Vector3& normal, int32_t element, int32_t triangle,
                    const SurfaceWalkParams& p, SurfaceWalkResult& out, int32_t& result) {
  if (!p.stopInRange && !p.stopOutOfRange) return false;
  const bool inRange = InSlopeRange(normal.z, p);
  if (!((!inRange && p.stopOutOfRange) || (inRange && p.stopInRange))) return false;
  out.position = start;
  out.endNormal = out.nextNormal = normal;
  out.element = element;
  out.triangle = triangle;
  result = inRange ? p.inRangeResult : p.outOfRangeResult;
  return true;
}

// The triangles of a collision mesh as the walk loop sees them.
class MeshSurface {
 public:
  MeshSurface(const WalkMesh& mesh, const Transform& frame, const Vector3& a, const Vector3& b, int32_t element,
              int32_t triangle)
      : m_Mesh(mesh), m_Frame(frame), m_A(a), m_B(b), mi_E(element), mi_T(triangle), mi_LastE(element),
        mi_LastT(triangle) {}

  // Onto the edge the walk leaves the current triangle by.
  bool Exit(Vector3& point, uint32_t step) {
    const GeomTriangle& tri = m_Mesh.Tri(mi_E, mi_T);
    Vector3 world[3];
    for (int k = 0; k < 3; ++k) world[k] = WalkToWorld(m_Frame, m_Mesh.Point(tri.mu16_Points[k]));
    if (!TriangleExitEdge(point, m_A, m_B, world, tri.mu16_Points, mai_Entry, step, m_Exit)) return false;
    mai_Entry[0] = m_Exit.from;
    mai_Entry[1] = m_Exit.to;
    const Vector3 from = world[kTriangleEdges[m_Exit.code][0]], to = world[kTriangleEdges[m_Exit.code][1]];
    point = from + (to - from) * m_Exit.t;
    return true;
  }

  // Across the crossed edge onto the neighbour that shares it, unless a
  // stop condition holds there.
  CrossOutcome Cross(const SurfaceWalkParams& p) {
    const TriangleNeighbours* n = m_Mesh.Neighbours(mi_E, mi_T);
    int32_t ne = -1, nt = -1;
    for (int k = 0; n && k < 3 && ne < 0; ++k) {
      const int32_t e = n->neighbourElement[k] == 0xFFFF ? -1 : n->neighbourElement[k];
      const int32_t t = n->neighbour[k];
      if (!m_Mesh.Valid(e, t)) continue;
      const uint16_t* pts = m_Mesh.Tri(e, t).mu16_Points;
      const auto has = [pts](uint16_t v) { return pts[0] == v || pts[1] == v || pts[2] == v; };
      if (has(m_Exit.from) && has(m_Exit.to)) {
        ne = e;
        nt = t;
      }
    }
    if (ne < 0) {
      mi_E = mi_T = -1;
      return {};  // the mesh border
    }
    const Vector3 normal = m_Mesh.Normal(ne, nt);
    CrossOutcome out =
        DecideCrossing(ne != mi_E, normal.Dot(m_Mesh.Normal(mi_E, mi_T)), WalkNormalToWorld(m_Frame, normal).z, p);
    if (out.reported) {
      mi_NextE = ne;
      mi_NextT = nt;
    }
    if (out.elementStop) mi_E = mi_T = -1;
    if (out.move) {
      mi_E = ne;
      mi_T = nt;
    }
    return out;
  }

  bool OnFace() const { return mi_E >= 0; }
  void MarkLast() {
    mi_LastE = mi_E;
    mi_LastT = mi_T;
  }
  Vector3 LastNormal() const { return WalkNormalToWorld(m_Frame, m_Mesh.Normal(mi_LastE, mi_LastT)); }
  Vector3 NextNormal() const { return WalkNormalToWorld(m_Frame, m_Mesh.Normal(mi_NextE, mi_NextT)); }
  int32_t Element(bool next) const { return next ? mi_NextE : mi_E; }
  int32_t Triangle(bool next) const { return next ? mi_NextT : mi_T; }

 private:
  const WalkMesh& m_Mesh;
  const Transform& m_Frame;
  Vector3 m_A, m_B;
  int32_t mi_E, mi_T, mi_LastE, mi_LastT;
  int32_t mi_NextE = -1, mi_NextT = -1;
  int32_t mai_Entry[2] = {-1, -1};
  ExitEdge m_Exit;
};

// The six faces of a box (-x, +x, -y, +y, -z, +z) as the walk loop sees
// them. Points and directions are worked on in the box's frame; the loop's
// points, the limits and the answer are in the world.
class BoxSurface {
 public:
  static constexpr float kOnFace = 0.01f;

  BoxSurface(const Transform& frame, const Vector3& half, const Vector3& a, const Vector3& b)
      : m_Frame(frame), m_Half(half), m_A(ToLocalDirection(a)), m_B(ToLocalDirection(b)) {}

  static int Axis(int face) { return face / 2; }
  static float Sign(int face) { return (face & 1) ? 1.0f : -1.0f; }
  static Vector3 LocalNormal(int face) {
    Vector3 n(0, 0, 0);
    n[Axis(face)] = Sign(face);
    return n;
  }
  Vector3 WorldNormal(int face) const { return WalkNormalToWorld(m_Frame, LocalNormal(face)); }
  Vector3 ToLocal(const Vector3& world) const {
    const mth::Matrix44& m = m_Frame.m_RotationMatrix;
    const Vector3 d = world - m_Frame.m_Translation;
    return Vector3(d.Dot(m.GetRow3(0)), d.Dot(m.GetRow3(1)), d.Dot(m.GetRow3(2)));
  }
  Vector3 ToLocalDirection(const Vector3& world) const {
    const mth::Matrix44& m = m_Frame.m_RotationMatrix;
    return Vector3(world.Dot(m.GetRow3(0)), world.Dot(m.GetRow3(1)), world.Dot(m.GetRow3(2)));
  }
  Vector3 ToWorld(const Vector3& local) const {
    const mth::Matrix44& m = m_Frame.m_RotationMatrix;
    return m_Frame.m_Translation + m.GetRow3(0) * local.x + m.GetRow3(1) * local.y + m.GetRow3(2) * local.z;
  }

  // The face the walk starts on, or -1 when the point lies on none.
  int StartFace(const Vector3& world, const SurfaceWalkParams& p) const {
    const Vector3 local = ToLocal(world);
    int found[6];
    int count = 0;
    uint32_t axes = 0;
    for (int face = 0; face < 6; ++face)
      if (std::fabs(local[Axis(face)] - Sign(face) * m_Half[Axis(face)]) < kOnFace) {
        found[count++] = face;
        axes |= 1u << Axis(face);
      }
    if (count == 0) return -1;
    // On an edge or a corner the walk prefers a face it would not stop on
    // at once.
    if ((axes & (axes - 1)) != 0 && (p.stopInRange || p.stopOutOfRange))
      for (int i = 0; i < count; ++i) {
        const bool inRange = InSlopeRange(WorldNormal(found[i]).z, p);
        if ((!inRange && p.stopInRange) || (inRange && p.stopOutOfRange)) return found[i];
      }
    return found[count - 1];
  }
  void Begin(int face) { mi_Face = mi_Last = face; }

  bool Exit(Vector3& point, uint32_t step) {
    const Vector3 local = ToLocal(point);
    const int axis = Axis(mi_Face);
    const Vector3 direction = WalkDirection(m_A, m_B, LocalNormal(mi_Face));
    ExitCandidate candidates[4];
    uint32_t count = 0;
    for (int side = 0; side < 6; ++side) {
      const int k = Axis(side);
      if (k == axis || side == mi_Entry) continue;
      const int other = 3 - axis - k;
      if (std::fabs(direction[k]) < 1e-5f) continue;
      const float reach = (Sign(side) * m_Half[k] - local[k]) / direction[k];
      const float along = local[other] + direction[other] * reach;
      const float length = 2.0f * m_Half[other];
      const float t = length > 0.0f ? (along + m_Half[other]) / length : 0.0f;
      if (t < -1e-5f || t > 1.00001f) continue;
      candidates[count++] = {side, t, reach};
    }
    const ExitCandidate* best = ChooseExit(candidates, count, step);
    if (!best) return false;
    const int k = Axis(best->code), other = 3 - axis - k;
    Vector3 moved = local;
    moved[k] = Sign(best->code) * m_Half[k];
    moved[other] = -m_Half[other] + best->t * 2.0f * m_Half[other];
    moved[axis] = Sign(mi_Face) * m_Half[axis];
    point = ToWorld(moved);
    mi_Across = best->code;
    return true;
  }

  // Faces meet at right angles: the crease cosine is 0.
  CrossOutcome Cross(const SurfaceWalkParams& p) {
    CrossOutcome out = DecideCrossing(false, 0.0f, WorldNormal(mi_Across).z, p);
    if (out.reported) mi_Next = mi_Across;
    if (out.move) {
      mi_Entry = mi_Face;
      mi_Face = mi_Across;
    }
    return out;
  }

  bool OnFace() const { return mi_Face >= 0; }
  void MarkLast() { mi_Last = mi_Face; }
  Vector3 LastNormal() const { return WorldNormal(mi_Last); }
  Vector3 NextNormal() const { return WorldNormal(mi_Next); }
  int32_t Element(bool) const { return -1; }
  int32_t Triangle(bool) const { return -1; }

 private:
  const Transform& m_Frame;
  Vector3 m_Half;
  Vector3 m_A, m_B;  // in the box's frame
  int mi_Face = -1, mi_Last = -1, mi_Next = -1;
  int mi_Entry = -1;   // the face the walk came from
  int mi_Across = -1;  // the face beyond the edge found last
};

void WalkFail(SurfaceWalkResult& out, const Vector3& position) {
  out.position = position;
  out.endNormal = out.nextNormal = Vector3(0, 0, 0);
  out.element = out.triangle = -1;
}

// The walk itself, over either surface: step across edges until a stop,
// the step limit or the surface's border.
template <class Surface>
int32_t RunWalk(Surface& surface, const Vector3& start, const SurfaceWalkParams& p, SurfaceWalkResult& out) {
  Vector3 point = start;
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
    if (!surface.Exit(point, steps)) break;
    const int limit = limits(point, limitResult);
    if (limit < 0) {
      result = 0;
      break;
    }
    surface.MarkLast();
    crossing = surface.Cross(p);
    result = crossing.result;
    if (surface.OnFace()) surface.MarkLast();
    ++steps;
    if (limit > 0) break;  // the step completes with the crossing's result
    if (crossing.stop || steps == static_cast<uint8_t>(p.maxSteps - 1) || !surface.OnFace()) break;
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
  out.endNormal = surface.LastNormal();
  out.nextNormal = crossing.reported ? surface.NextNormal() : Vector3(0, 0, 0);
  out.element = surface.Element(crossing.reported);
  out.triangle = surface.Triangle(crossing.reported);
  return result;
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

void SetReaperParamF(ReaperCastParams& block, int32_t which, float value, const bool* result) {
  if (which == 0) block.mf_Scale = value;
  if (which == 4) block.maf_Pairs[3][1] = value;
  if (which < 1 || which > 3) return;
  block.maf_Pairs[which - 1][1] = value;
  block.maf_Pairs[which - 1][0] = (!result || *result) ? 1.0f : 0.0f;
}

void SetReaperParamI(ReaperCastParams& block, int32_t which, int32_t value, const bool* result) {
  if (which >= 0 && which <= 2) {
    // The switches go in pairs: the result flag, then the stop.
    block.mau32_Cleared[2 * which + 1] = value != 0;
    if (result) block.mau32_Cleared[2 * which] = *result;
  }
  if (which == 3) block.mi32_Index = value;
  if (which == 4) block.mu32_Limit = static_cast<uint32_t>(value);
}

bool NearestMeshTriangle(const Zev_geometric& geometry, const Transform& frame, const Vector3& point,
                         int32_t& element, int32_t& triangle, Vector3& onTriangle) {
  bool found = false;
  float best = 0.0f;
  const zev::GeometryView v = zev::GeometryQuery::View(geometry);
  for (uint32_t e = 0; e < v.mu32_ElementCount && v.mp_Points; ++e) {
    const GeomElement& el = v.mp_Elements[e];
    for (uint32_t t = 0; el.mp_Triangles && t < el.mu32_TriangleCount; ++t) {
      const uint16_t* p = el.mp_Triangles[t].mu16_Points;
      if (p[0] >= v.mu32_PointCount || p[1] >= v.mu32_PointCount || p[2] >= v.mu32_PointCount) continue;
      const Vector3 a = WalkToWorld(frame, v.mp_Points[p[0]]);
      const Vector3 b = WalkToWorld(frame, v.mp_Points[p[1]]);
      const Vector3 c = WalkToWorld(frame, v.mp_Points[p[2]]);
      const Vector3 normal = WalkNormalised(WalkCross(b - a, c - a));
      if (normal.x == 0.0f && normal.y == 0.0f && normal.z == 0.0f) continue;  // degenerate
      Vector3 nearest;
      mth::ClosestPointOnTriangle(a, b, c, normal, point, nearest);
      const float d = (nearest - point).LengthSquared();
      if (!found || d < best) {
        found = true;
        best = d;
        element = static_cast<int32_t>(e);
        triangle = static_cast<int32_t>(t);
        onTriangle = nearest;
      }
    }
  }
  return found;
}

int32_t MeshSurfaceWalk(Zev_geometric& geometry, const Transform& frame, const Vector3& start,
                        const Vector3& dirA, const Vector3& dirB, int32_t element, int32_t triangle,
                        const SurfaceWalkParams& params, SurfaceWalkResult& out) {
  WalkMesh mesh(geometry);
  if (!mesh.Valid(element, triangle)) return 0;
  if (!zev::GeometryQuery::GetAdjacency(geometry) && !zev::GeometryQuery::BuildAdjacency(geometry)) return 0;
  SurfaceWalkParams p = params;
  if (p.maxNormalZ == -1.0f) p.maxNormalZ = 0.5f;
  int32_t result = 0;
  if (StartFaceStops(start, WalkNormalToWorld(frame, mesh.Normal(element, triangle)), element, triangle, p, out,
                     result))
    return result;
  MeshSurface surface(mesh, frame, WalkNormalised(dirA), WalkNormalised(dirB), element, triangle);
  return RunWalk(surface, start, p, out);
}

int32_t BoxSurfaceWalk(const Transform& box, const Vector3& half, const Vector3& start, const Vector3& dirA,
                       const Vector3& dirB, const SurfaceWalkParams& params, SurfaceWalkResult& out) {
  SurfaceWalkParams p = params;
  if (p.maxNormalZ == -1.0f) p.maxNormalZ = 0.5f;
  BoxSurface surface(box, half, WalkNormalised(dirA), WalkNormalised(dirB));
  const int face = surface.StartFace(start, p);
  if (face < 0) return 0;
  int32_t result = 0;
  if (StartFaceStops(start, surface.WorldNormal(face), -1, -1, p, out, result)) return result;
  surface.Begin(face);
  return RunWalk(surface, start, p, out);
}

}  // namespace physics
