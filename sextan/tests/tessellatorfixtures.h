#pragma once
// Helpers of the tessellator tests: contours whose ids are indices in a
// mesh's vertex pool, and checks of a triangle list against the polygon it
// came from (winding, links, coverage and area).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sextan/core/navarray.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/vertexpool.h"
#include "navmeshfixtures.h"

namespace Sextan::testing {

struct Pt {
  float x, y;
};

// A contour in the vertex pool of a mesh: points and the ids they got.
struct Contour {
  NavArray<NavVector> points;
  NavArray<int32_t> ids;
};

inline void AddContour(NavMesh& mesh, const std::vector<Pt>& pts, Contour& out, float z = 0.0f) {
  for (const Pt& p : pts) {
    const NavVector v = MakeVector(p.x, p.y, z);
    out.points.Append(v);
    out.ids.Append(static_cast<int32_t>(mesh.GetVertexPool().AddVertex(v, 0, true)));
  }
}

struct TriLists {
  NavArray<int32_t> triangles;
  NavArray<int32_t> neighbours;
  uint32_t Count() const { return triangles.GetCount() / 4; }
  int32_t Tag(uint32_t t) const { return triangles[t * 4 + 3]; }
};

inline NavVector PositionOf(const NavMesh& mesh, int32_t id) {
  return mesh.GetVertexPool().GetVertex(static_cast<uint32_t>(id)).m_Position;
}

inline float SignedArea(const NavMesh& mesh, const TriLists& l, uint32_t t) {
  const NavVector a = PositionOf(mesh, l.triangles[t * 4]);
  const NavVector b = PositionOf(mesh, l.triangles[t * 4 + 1]);
  const NavVector c = PositionOf(mesh, l.triangles[t * 4 + 2]);
  return 0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

inline NavVector Centroid(const NavMesh& mesh, const TriLists& l, uint32_t t) {
  NavVector c{};
  for (uint32_t k = 0; k < 3; ++k) c += PositionOf(mesh, l.triangles[t * 4 + k]);
  return c * (1.0f / 3.0f);
}

// Ray-crossing parity of a point against a polygon.
inline bool InsidePolygon(const std::vector<Pt>& poly, float x, float y) {
  bool inside = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    if ((poly[i].y > y) != (poly[j].y > y) &&
        x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x) {
      inside = !inside;
    }
  }
  return inside;
}

inline double PolygonArea(const std::vector<Pt>& poly) {
  double area = 0.0;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    area += double(poly[j].x) * poly[i].y - double(poly[i].x) * poly[j].y;
  }
  return 0.5 * area;
}

// Every triangle counter-clockwise in x-y (or of zero area with
// allowSlivers) and every link answered by a link back across the same two
// vertices; returns the total area.
inline double CheckTriangles(const NavMesh& mesh, const TriLists& l, bool allowSlivers = false) {
  double total = 0.0;
  EXPECT_EQ(l.triangles.GetCount() / 4, l.neighbours.GetCount() / 3);
  for (uint32_t t = 0; t < l.Count(); ++t) {
    const float area = SignedArea(mesh, l, t);
    EXPECT_GT(area, allowSlivers ? -1e-6f : 0.0f) << "triangle " << t;
    total += area;
    for (uint32_t e = 0; e < 3; ++e) {
      const int32_t n = l.neighbours[t * 3 + e];
      if (n < 0) continue;
      EXPECT_LT(static_cast<uint32_t>(n), l.Count());
      if (static_cast<uint32_t>(n) >= l.Count()) continue;
      const int32_t a = l.triangles[t * 4 + e], b = l.triangles[t * 4 + (e + 1) % 3];
      bool back = false;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t nn = static_cast<uint32_t>(n);
        back = back || (l.neighbours[nn * 3 + k] == static_cast<int32_t>(t) && l.triangles[nn * 4 + k] == b &&
                        l.triangles[nn * 4 + (k + 1) % 3] == a);
      }
      EXPECT_TRUE(back) << "triangle " << t << " edge " << e;
    }
  }
  return total;
}

}  // namespace Sextan::testing
