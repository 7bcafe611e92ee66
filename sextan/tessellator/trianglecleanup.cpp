/*
 * Edits a triangle list and its neighbour list in place, keeping the two in step: triangle t owns
 * ints t * 4 onwards in one and t * 3 onwards in the other. Collapsing picks a close pair of
 * vertices, moves the references of one to the other, then rewrites the triangles; dropping a
 * triangle renumbers all later ones in both lists. Flipping keeps the numbers and the count, and
 * rewrites two triangles and the links around them. The shape tests look at x-y alone, while the
 * length tests also use z.
 */
#include "sextan/tessellator/trianglecleanup.h"

#include <cmath>
#include <cstring>

#include "sextan/navmesh/vertexpool.h"

namespace Sextan {

namespace {

constexpr float ShortX = 0.005f;
constexpr float ShortY = 0.005f;
constexpr float ShortZ = 0.001f;
constexpr float MinEdgeSquared = 1.0000001e-6f;
// Compared with a squared cosine, so a corner counts as flat within about 0.7 degrees of 180.
constexpr float FlatCosineSquared = 0.9998477f;
// Also a squared cosine: sides within about 0.57 degrees of parallel count as collinear, whether
// they fold back or run straight on.
constexpr float CollinearCosineSquared = 0.9999f;
constexpr int MaxFlipPasses = 3;

struct Vec2 {
  float x, y;
};

Vec2 Sub(const NavVector& a, const NavVector& b) { return {a.x - b.x, a.y - b.y}; }
float Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float Cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
float DistanceSquared(const NavVector& a, const NavVector& b) {
  const Vec2 d = Sub(a, b);
  return Dot(d, d);
}

// Removes count elements at position.
void EraseRange(NavArray<int32_t>& list, uint32_t position, uint32_t count) {
  const uint32_t total = list.GetCount();
  // The ranges can overlap, hence memmove. The order of the rest is kept, so later triangles just
  // move down by one number.
  std::memmove(list.GetItems() + position, list.GetItems() + position + count,
               size_t{total - position - count} * sizeof(int32_t));
  list.SetCount(total - count);
}

// In triangle t, the neighbour entry naming from becomes to.
void Rename(NavArray<int32_t>& neighbours, int32_t t, int32_t from, int32_t to) {
  // A border edge has no triangle behind it, so callers can pass its -1 unchecked.
  if (t < 0) return;
  for (int k = 0; k < 3; ++k) {
    int32_t& entry = neighbours[static_cast<uint32_t>(t) * 3 + k];
    if (entry == from) {
      entry = to;
      return;
    }
  }
}

// Intersection of the lines p + s d and q + u e in x-y; false when they are
// (nearly) parallel.
bool IntersectLines(Vec2 p, Vec2 d, Vec2 q, Vec2 e, Vec2& out) {
  // det grows with the lengths of d and e, so the limit is no pure angle. For the bisectors below,
  // its magnitude is twice the triangle's area.
  const float det = d.x * (-e.y) - d.y * (-e.x);
  if (det > -1e-6f && det < 1e-6f) return false;
  const Vec2 r{q.x - p.x, q.y - p.y};
  const float s = (r.x * (-e.y) - r.y * (-e.x)) / det;
  out = {p.x + d.x * s, p.y + d.y * s};
  return true;
}

// Mean of the three pairwise intersections of the side bisectors; a pair of
// parallel bisectors contributes the origin.
Vec2 Circumcentre(const NavVector* c[3]) {
  Vec2 mid[3], dir[3];
  for (int i = 0; i < 3; ++i) {
    const NavVector& a = *c[i];
    const NavVector& b = *c[(i + 1) % 3];
    mid[i] = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    const Vec2 side = Sub(b, a);
    dir[i] = {side.y, -side.x};  // side x z axis
  }
  Vec2 sum{0, 0};
  for (int i = 0; i < 3; ++i) {
    Vec2 hit;
    if (IntersectLines(mid[i], dir[i], mid[(i + 1) % 3], dir[(i + 1) % 3], hit)) {
      sum.x += hit.x;
      sum.y += hit.y;
    }
  }
  return {sum.x * (1.0f / 3.0f), sum.y * (1.0f / 3.0f)};
}

// A corner whose two sides are collinear is ignored; every other corner must
// turn the way the first one does.
bool IsConvex(const NavVector* q[4]) {
  int direction = 0;
  for (int i = 0; i < 4; ++i) {
    const Vec2 next = Sub(*q[(i + 1) % 4], *q[i]);
    const Vec2 prev = Sub(*q[(i + 3) % 4], *q[i]);
    const float d = Dot(next, prev);
    const float lengths = Dot(next, next) * Dot(prev, prev);
    // The length test comes first, since two coinciding points would divide by zero.
    if (lengths <= 0.0f || d * d / lengths > CollinearCosineSquared) continue;
    // The sign depends on the winding, so just agreement between corners counts; both windings
    // pass.
    const int turn = Cross(prev, next) > 0.0f ? 1 : -1;
    if (direction == 0) {
      direction = turn;
    } else if (turn != direction) {
      return false;
    }
  }
  return true;
}

// The corner at b of the corners a, b, c is obtuse.
bool Obtuse(const NavVector& a, const NavVector& b, const NavVector& c) { return Dot(Sub(a, b), Sub(c, b)) < 0.0f; }

}  // namespace

bool TriangleListCleanup::CollapseShortEdges(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours,
                                             NavArray<int32_t>& idList) {
  static constexpr int Pairs[3][2] = {{2, 0}, {0, 1}, {1, 2}};
  bool any = false;
  // Repeats until a whole pass merges nothing, because a merge moves corners and can shorten edges
  // of triangles already passed. Each merge drops the walked triangle, which holds both vertices,
  // so the loop ends.
  while (triangles.GetCount() != 0) {
    bool merged = false;
    // Signed, because dropping triangle 0 while it is being walked takes walk to -1 before the
    // increment brings it back to 0.
    for (int64_t walk = 0; walk < static_cast<int64_t>(triangles.GetCount() / 4); ++walk) {
      for (const auto& pair : Pairs) {
        const int32_t first = triangles[static_cast<uint32_t>(walk) * 4 + pair[0]];
        const int32_t second = triangles[static_cast<uint32_t>(walk) * 4 + pair[1]];
        const Vertex& a = m_Pool.GetVertex(static_cast<uint32_t>(first));
        const Vertex& b = m_Pool.GetVertex(static_cast<uint32_t>(second));
        if (std::fabs(a.m_Position.x - b.m_Position.x) > ShortX || std::fabs(a.m_Position.y - b.m_Position.y) > ShortY ||
            std::fabs(a.m_Position.z - b.m_Position.z) > ShortZ) {
          continue;
        }
        // On equal reference counts the second vertex goes. The swap below keeps the chosen one if
        // it is fixed.
        int32_t removed = a.m_RefCount < b.m_RefCount ? first : second;
        int32_t kept = removed == first ? second : first;
        if (m_Pool.GetVertex(static_cast<uint32_t>(removed)).IsFixed()) {
          const int32_t swap = removed;
          removed = kept;
          kept = swap;
        }
        Merge(removed, kept, idList);
        ReplaceInTriangles(removed, kept, triangles, neighbours, walk);
        merged = true;
        // The walked triangle is gone and its slot may hold another, so its remaining pairs must
        // not be tested.
        break;
      }
    }
    if (!merged) break;
    any = true;
  }
  return any;
}

void TriangleListCleanup::Merge(int32_t removed, int32_t kept, NavArray<int32_t>& idList) {
  for (int32_t& id : idList) {
    if (id == removed) id = kept;
  }
  Vertex& gone = m_Pool.GetVertex(static_cast<uint32_t>(removed));
  // The count has to be read before the slot is released.
  m_Pool.GetVertex(static_cast<uint32_t>(kept)).m_RefCount += gone.m_RefCount;
  m_Pool.ReleaseVertex(static_cast<uint32_t>(removed));
}

void TriangleListCleanup::ReplaceInTriangles(int32_t removed, int32_t kept, NavArray<int32_t>& triangles,
                                             NavArray<int32_t>& neighbours, int64_t& walk) {
  for (uint32_t t = 0; t < triangles.GetCount() / 4;) {
    int32_t* corners = &triangles[t * 4];
    int found = -1;
    for (int k = 0; k < 3 && found < 0; ++k) {
      if (corners[k] == removed || corners[k] == kept) found = k;
    }
    if (found < 0) {
      ++t;
      continue;
    }
    // Looks for the other vertex of the pair in this triangle. If it is absent, the triangle
    // survives and at most needs a rename.
    const int other = corners[found] == removed ? kept : removed;
    const int before = (found + 2) % 3;
    const int after = (found + 1) % 3;
    if (corners[before] != other && corners[after] != other) {
      for (int k = 0; k < 3; ++k) {
        if (corners[k] == removed) corners[k] = kept;
      }
      ++t;
      continue;
    }
    // Collapsed: the two edges that do not join the pair remain, and the
    // triangles across them become neighbours of each other.
    const int firstEdge = corners[before] == other ? found : after;
    const int32_t self = static_cast<int32_t>(t);
    const int32_t n1 = neighbours[t * 3 + firstEdge];
    const int32_t n2 = neighbours[t * 3 + (firstEdge + 1) % 3];
    // Relink before erasing, while the old triangle numbers still hold.
    Rename(neighbours, n1, self, n2);
    Rename(neighbours, n2, self, n1);
    EraseRange(triangles, t * 4, 4);
    EraseRange(neighbours, t * 3, 3);
    // Everything after the dropped triangle moved down one place; -1 entries stay as they are. t
    // is not advanced, since the next triangle now sits in its slot.
    for (int32_t& n : neighbours) {
      if (n > self) --n;
    }
    if (static_cast<int64_t>(t) <= walk) --walk;
  }
}

bool TriangleListCleanup::FlipEdges(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, bool circleTest) {
  bool any = false;
  for (int pass = 0; pass < MaxFlipPasses; ++pass) {
    bool flipped = false;
    for (uint32_t t = 0; t < triangles.GetCount() / 4; ++t) {
      const NavVector* c[3];
      for (int k = 0; k < 3; ++k) c[k] = &m_Pool.GetVertex(static_cast<uint32_t>(triangles[t * 4 + k])).m_Position;
      bool tiny = false;
      for (int k = 0; k < 3; ++k) {
        const NavVector d = *c[(k + 1) % 3] - *c[k];
        tiny = tiny || d.x * d.x + d.y * d.y + d.z * d.z < MinEdgeSquared;
      }
      if (tiny) continue;
      // True means the triangle is flat, flipped or not, so it skips the circle test.
      if (FlipFlatCorner(triangles, neighbours, t, flipped)) continue;
      if (circleTest && FlipForCircle(triangles, neighbours, t)) flipped = true;
    }
    // Without a flip the lists' geometry is unchanged, so another pass would find nothing new.
    if (!flipped) break;
    any = true;
  }
  return any;
}

bool TriangleListCleanup::FlipFlatCorner(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, uint32_t t,
                                         bool& flipped) {
  const NavVector* c[3];
  for (int k = 0; k < 3; ++k) c[k] = &m_Pool.GetVertex(static_cast<uint32_t>(triangles[t * 4 + k])).m_Position;
  for (int i = 0; i < 3; ++i) {
    const Vec2 e = Sub(*c[(i + 1) % 3], *c[i]);
    const Vec2 f = Sub(*c[(i + 2) % 3], *c[i]);
    const float d = Dot(e, f);
    const float lengths = Dot(e, e) * Dot(f, f);
    // A negative d makes the corner obtuse; squaring alone would also accept a needle-sharp corner
    // near 0 degrees.
    if (!(d < 0.0f) || lengths <= 0.0f || d * d / lengths <= FlatCosineSquared) continue;
    int32_t& tag = triangles[t * 4 + 3];
    // Complementing makes the tag negative, so the test marks a triangle once; a second complement
    // in a later pass would remove the mark.
    if (tag >= 0) tag = ~tag;
    // Edge i + 1 joins the two other corners and lies opposite corner i. Flipping it runs the new
    // edge from the flat corner to the neighbour's far corner.
    const uint32_t edge = static_cast<uint32_t>((i + 1) % 3);
    const int32_t n = neighbours[t * 3 + edge];
    // Accepts a neighbour whose tag word is 1 or -1. One marked from 1 holds ~1 = -2 and is
    // refused.
    if (n < 0 || std::abs(triangles[static_cast<uint32_t>(n) * 4 + 3]) != 1) return true;
    // The neighbour's corners at the shared edge must not both be obtuse.
    const int32_t* nc = &triangles[static_cast<uint32_t>(n) * 4];
    int shared = -1;
    for (int k = 0; k < 3; ++k) {
      if (neighbours[static_cast<uint32_t>(n) * 3 + k] == static_cast<int32_t>(t)) shared = k;
    }
    if (shared < 0) return true;
    const NavVector& p0 = m_Pool.GetVertex(static_cast<uint32_t>(nc[shared])).m_Position;
    const NavVector& p1 = m_Pool.GetVertex(static_cast<uint32_t>(nc[(shared + 1) % 3])).m_Position;
    const NavVector& apex = m_Pool.GetVertex(static_cast<uint32_t>(nc[(shared + 2) % 3])).m_Position;
    if (Obtuse(apex, p0, p1) && Obtuse(p0, p1, apex)) return true;
    Flip(triangles, neighbours, t, edge);
    flipped = true;
    return true;
  }
  return false;
}

bool TriangleListCleanup::FlipForCircle(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, uint32_t t) {
  const NavVector* c[3];
  for (int k = 0; k < 3; ++k) c[k] = &m_Pool.GetVertex(static_cast<uint32_t>(triangles[t * 4 + k])).m_Position;
  const Vec2 centre2 = Circumcentre(c);
  // DistanceSquared ignores z, so 0 will do.
  const NavVector centre = MakeVector(centre2.x, centre2.y, 0.0f);
  const int32_t tag = std::abs(triangles[t * 4 + 3]);
  for (uint32_t i = 0; i < 3; ++i) {
    const int32_t n = neighbours[t * 3 + i];
    if (n < 0 || std::abs(triangles[static_cast<uint32_t>(n) * 4 + 3]) != tag) continue;
    const int32_t* nc = &triangles[static_cast<uint32_t>(n) * 4];
    const int32_t a = triangles[t * 4 + i];
    const int32_t b = triangles[t * 4 + (i + 1) % 3];
    int apex = -1;
    for (int k = 0; k < 3; ++k) {
      if (nc[k] != a && nc[k] != b) apex = k;
    }
    // The neighbour has no corner off the shared edge, so there is nothing to flip to.
    if (apex < 0) continue;
    const NavVector& p = m_Pool.GetVertex(static_cast<uint32_t>(nc[apex])).m_Position;
    const float dP = DistanceSquared(p, centre);
    // In squared distance: a dP of 2 gives 0.002, and below 0.1 the floor of 1e-4 applies. Corners
    // nearly on one circle thus stay as they are instead of flipping to and fro.
    const float margin = std::fmax(0.001f * dP, 1e-4f);
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && dP < DistanceSquared(*c[k], centre) - margin;
    if (!inside) continue;
    // The outline of both triangles in order, with p between the ends of the shared edge. Unless
    // it is convex, the new diagonal would leave the outline and the triangles would overlap.
    const NavVector* quad[4] = {c[i], &p, c[(i + 1) % 3], c[(i + 2) % 3]};
    if (!IsConvex(quad)) continue;
    Flip(triangles, neighbours, t, i);
    // Stops after one flip, since the corners in c no longer match the triangle.
    return true;
  }
  return false;
}

// Replaces the shared edge by the one from o to e. With o = 10, s0 = 11, s1 = 12 and e = 13, t
// becomes (11, 13, 10) and n becomes (13, 12, 10), both still counter-clockwise. Each tag word
// stays with its slot. Everything is read into locals first, because the copies overwrite both
// triangles.
void TriangleListCleanup::Flip(NavArray<int32_t>& triangles, NavArray<int32_t>& neighbours, uint32_t t,
                               uint32_t edge) {
  const int32_t n = neighbours[t * 3 + edge];
  const uint32_t un = static_cast<uint32_t>(n);
  // T = (o, s0, s1) with the shared edge s0 -> s1.
  const int o = static_cast<int>((edge + 2) % 3);
  const int s0 = (o + 1) % 3;
  const int s1 = (o + 2) % 3;
  const int32_t vo = triangles[t * 4 + o], v0 = triangles[t * 4 + s0], v1 = triangles[t * 4 + s1];
  int nOpp = 0;
  for (int k = 0; k < 3; ++k) {
    const int32_t v = triangles[un * 4 + k];
    if (v != v0 && v != v1) nOpp = k;
  }
  const int32_t ve = triangles[un * 4 + nOpp];
  // N = (e, ...): its edge ending at e runs from the corner before e, its
  // edge starting at e leaves e.
  const int32_t nEndingAtE = neighbours[un * 3 + (nOpp + 2) % 3];
  const int32_t nStartingAtE = neighbours[un * 3 + nOpp];
  const int32_t tAcrossOS0 = neighbours[t * 3 + o];
  const int32_t tAcrossS1O = neighbours[t * 3 + s1];
  const int32_t self = static_cast<int32_t>(t);
  const int32_t tag = triangles[t * 4 + 3];
  const int32_t nTag = triangles[un * 4 + 3];

  const int32_t newT[4] = {v0, ve, vo, tag};
  const int32_t newN[4] = {ve, v1, vo, nTag};
  std::memcpy(&triangles[t * 4], newT, sizeof(newT));
  std::memcpy(&triangles[un * 4], newN, sizeof(newN));
  const int32_t linksT[3] = {nEndingAtE, n, tAcrossOS0};
  const int32_t linksN[3] = {nStartingAtE, tAcrossS1O, self};
  std::memcpy(&neighbours[t * 3], linksT, sizeof(linksT));
  std::memcpy(&neighbours[un * 3], linksN, sizeof(linksN));
  // Two outer edges change owner: s1-o passes from t to n, and s0-e from n to t. The triangles
  // behind them must name the new owner; the other two outer links stay valid.
  Rename(neighbours, tAcrossS1O, self, n);
  Rename(neighbours, nEndingAtE, n, self);
}

}  // namespace Sextan
