#pragma once
// Exact penetration depths in double precision, the reference the contact
// kernels are held to. A box or hull becomes a list of world vertices, face
// planes, edge directions and face loops; the depth of two polyhedra is the
// least overlap of their projections over the face normals of both and the
// cross products of every edge pair. A capsule is its axis and radius: when
// the axis meets the polyhedron the depth is the radius plus the least
// overlap over the polyhedron's face normals and its edges crossed with the
// axis; when it stays outside, the radius minus the axis's distance.
#include <algorithm>
#include <cmath>
#include <vector>

#include "pairkernel_fixture.h"
#include "runtime/convexhull.h"
#include "runtime/convexshape.h"

namespace physics_test {

struct D3 {
  double x = 0, y = 0, z = 0;
};
inline D3 operator+(const D3& a, const D3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator-(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator*(const D3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 Cross(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Length(const D3& a) { return std::sqrt(Dot(a, a)); }
inline D3 ToD3(const motion::PhysVector4& v) { return {v.X(), v.Y(), v.Z()}; }

struct Polyhedron {
  std::vector<D3> vertices;
  std::vector<D3> normals;
  std::vector<double> offsets;
  std::vector<D3> edges;
  std::vector<std::vector<int>> loops;
};

inline D3 WorldPoint(const motion::PhysTransform& t, double x, double y, double z) {
  return ToD3(t.row[0]) * x + ToD3(t.row[1]) * y + ToD3(t.row[2]) * z + ToD3(t.row[3]);
}

inline Polyhedron PolyhedronOfBox(const motion::PhysTransform& t, const float h[3]) {
  Polyhedron p;
  for (int i = 0; i < 8; ++i) {
    p.vertices.push_back(WorldPoint(t, i & 1 ? h[0] : -h[0], i & 2 ? h[1] : -h[1], i & 4 ? h[2] : -h[2]));
  }
  // Loops as corner index lists (bit 0 x, bit 1 y, bit 2 z); orientation
  // does not matter to the distance of a point.
  const int loops[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  for (int f = 0; f < 6; ++f) {
    const D3 axis = ToD3(t.row[f / 2]);
    const D3 n = f % 2 == 0 ? axis : axis * -1.0;
    p.normals.push_back(n);
    p.offsets.push_back(Dot(n, ToD3(t.row[3])) + h[f / 2]);
    p.loops.push_back({loops[f][0], loops[f][1], loops[f][2], loops[f][3]});
  }
  for (int i = 0; i < 3; ++i) p.edges.push_back(ToD3(t.row[i]));
  return p;
}

inline Polyhedron PolyhedronOfHull(const motion::PhysTransform& t, const motion::ConvexHull& hull) {
  Polyhedron p;
  for (uint32_t i = 0; i < hull.vertexCount; ++i) {
    const motion::HullPoint& v = hull.vertices[i];
    p.vertices.push_back(WorldPoint(t, v.x, v.y, v.z));
  }
  for (uint32_t f = 0; f < hull.faceCount; ++f) {
    const motion::HullFace& face = hull.faces[f];
    D3 n = ToD3(t.row[0]) * face.plane[0] + ToD3(t.row[1]) * face.plane[1] + ToD3(t.row[2]) * face.plane[2];
    n = n * (1.0 / Length(n));
    p.normals.push_back(n);
    std::vector<int> loop;
    for (uint32_t k = 0; k < face.vertexCount; ++k) loop.push_back(hull.indices[face.firstIndex + k]);
    p.offsets.push_back(Dot(n, p.vertices[loop[0]]));
    p.loops.push_back(loop);
  }
  for (uint32_t e = 0; e < hull.edgeCount; ++e) {
    p.edges.push_back(p.vertices[hull.edges[e].vertex[1]] - p.vertices[hull.edges[e].vertex[0]]);
  }
  return p;
}

inline Polyhedron PolyhedronOf(const Placed& placed) {
  if (placed.shape->ClassId() == motion::kShapeBox) {
    return PolyhedronOfBox(placed.t, static_cast<const motion::BoxShape*>(placed.shape)->m_halfExtents);
  }
  return PolyhedronOfHull(placed.t, *static_cast<const motion::ConvexShape*>(placed.shape)->m_hull);
}

// Overlap of the two point sets' projections on axis n (negative: apart).
inline double Overlap(const std::vector<D3>& a, const std::vector<D3>& b, const D3& n) {
  double minA = 1e300, maxA = -1e300, minB = 1e300, maxB = -1e300;
  for (const D3& p : a) {
    minA = std::min(minA, Dot(p, n));
    maxA = std::max(maxA, Dot(p, n));
  }
  for (const D3& p : b) {
    minB = std::min(minB, Dot(p, n));
    maxB = std::max(maxB, Dot(p, n));
  }
  return std::min(maxA - minB, maxB - minA);
}

// Least overlap over the candidate axes: the penetration depth when
// positive, minus a lower bound of the gap otherwise.
inline double LeastOverlap(const std::vector<D3>& a, const std::vector<D3>& b, const std::vector<D3>& axes) {
  double least = 1e300;
  for (const D3& axis : axes) {
    const double length = Length(axis);
    if (length < 1e-9) continue;
    least = std::min(least, Overlap(a, b, axis * (1.0 / length)));
  }
  return least;
}

inline double PolyhedraDepth(const Polyhedron& a, const Polyhedron& b) {
  std::vector<D3> axes = a.normals;
  axes.insert(axes.end(), b.normals.begin(), b.normals.end());
  for (const D3& ea : a.edges) {
    for (const D3& eb : b.edges) {
      const D3 c = Cross(ea, eb);
      // Nearly parallel edges add nothing the face normals miss.
      if (Length(c) > 1e-6 * Length(ea) * Length(eb)) axes.push_back(c);
    }
  }
  return LeastOverlap(a.vertices, b.vertices, axes);
}

// Closest point of triangle (a, b, c) to p.
inline D3 ClosestOnTriangle(const D3& p, const D3& a, const D3& b, const D3& c) {
  const D3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const D3 bp = p - b;
  const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const D3 cp = p - c;
  const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// Signed distance of a point to the polyhedron (negative inside); convex.
inline double SignedDistance(const Polyhedron& p, const D3& x) {
  double inside = -1e300;
  for (size_t f = 0; f < p.normals.size(); ++f) inside = std::max(inside, Dot(p.normals[f], x) - p.offsets[f]);
  if (inside <= 0) return inside;
  double best = 1e300;
  for (const std::vector<int>& loop : p.loops) {
    for (size_t k = 1; k + 1 < loop.size(); ++k) {
      const D3 q = ClosestOnTriangle(x, p.vertices[loop[0]], p.vertices[loop[k]], p.vertices[loop[k + 1]]);
      best = std::min(best, Length(q - x));
    }
  }
  return best;
}

// Depth of a capsule (axis p0-p1, radius r) in a polyhedron; negative
// when they are apart.
inline double CapsuleDepth(const Polyhedron& poly, const D3& p0, const D3& p1, double r) {
  // Least signed distance along the axis by golden-section search.
  double lo = 0, hi = 1;
  auto at = [&](double t) { return SignedDistance(poly, p0 + (p1 - p0) * t); };
  const double g = 0.6180339887498949;
  double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = at(x1), f2 = at(x2);
  for (int i = 0; i < 50; ++i) {
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - g * (hi - lo);
      f1 = at(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + g * (hi - lo);
      f2 = at(x2);
    }
  }
  const double least = std::min({f1, f2, at(0), at(1)});
  if (least > 0) return r - least;
  // The axis meets the polyhedron.
  std::vector<D3> axes = poly.normals;
  for (const D3& e : poly.edges) axes.push_back(Cross(e, p1 - p0));
  return r + LeastOverlap(poly.vertices, {p0, p1}, axes);
}

}  // namespace physics_test
