/*
 * Finds, for a direction in space, which vertices of a convex mesh can be farthest along it. A
 * cube of n x n x n cells spans -1 to 1 on each axis, and a vertex is listed in the cells its cone
 * of adjacent face normals touches, because it is the farthest one for directions inside that
 * cone. The constructor builds only the face planes. BuildSupportData then runs centroid, face
 * normals, faces per vertex, cones to cells and packing in that order, each step using the results
 * of earlier ones. The steps share pooled scratch lists and report failure through m_failed.
 */
#include "runtime/convexshapebuilder.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "runtime/physicspool.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

constexpr uint16_t kNodesPerBlock = 512;
constexpr float kPlaneMatch = 1e-5f;       // per component, between face plane normals
constexpr float kNormalRepeat = 1e-6f;     // per component, between sorted cone normals
constexpr float kTinyNormal = 1e-10f;      // a face normal left unnormalised
constexpr float kAngleScale = 10430.219f;  // 65535 / 2 pi
// Splitting halves the longest edge; far below this depth a cone triangle
// is smaller than any cell's tolerance. The bound only stops data that
// never gets there (non-finite normals).
constexpr uint32_t kMaxSplitDepth = 48;

// Rounding can push the dot product of two unit vectors slightly past 1, for instance to
// 1.0000001, where acos returns NaN. Clamping first makes that an angle of 0.
float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// The base constructor has to store the points and wind the triangles outward before the planes
// are taken from them. The support table, diameter and mass properties stay unset until
// BuildSupportData is called.
ConvexShapeBuilder::ConvexShapeBuilder(const float* points, uint16_t vertexCount, const uint16_t* indices,
                                       uint32_t indexCount, uint32_t context)
    : ConvexShape(points, vertexCount, indices, indexCount, context, 1) {
  BuildFacePlanes();
}

ConvexShapeBuilder::~ConvexShapeBuilder() { ReleaseScratch(); }

// Prepends, so a list runs from the newest value to the oldest. If the pool gives no node the list
// stays as it was and m_failed records the loss for BuildSupportData to return.
void ConvexShapeBuilder::Push(PhysicsPool* pool, ListNode*& head, uint32_t value) {
  auto* node = static_cast<ListNode*>(pool->Allocate());
  if (node == nullptr) {
    m_failed = true;
    return;
  }
  node->value = value;
  node->next = head;
  head = node;
}

// Computes one normal per triangle and keeps it only if no stored plane has nearly the same one.
// On a convex hull two faces with the same outward normal lie in the same plane, so comparing
// normals is enough: the 12 triangles of a cube give 6 planes.
void ConvexShapeBuilder::BuildFacePlanes() {
  for (uint32_t t = 0; t < m_triangles.count; ++t) {
    const uint16_t* i = m_triangles[t].index;
    const PhysVector4 a = Vertex(i[0]);
    PhysVector4 n = PhysVector4::Cross3(PhysVector4::Sub(Vertex(i[1]), a), PhysVector4::Sub(Vertex(i[2]), a));
    n = PhysVector4::ClearW(n);
    PhysVector4::Normalize3InPlace(n);
    const float normal[3] = {n.X(), n.Y(), n.Z()};
    bool known = false;
    for (uint32_t p = 0; p < m_planes.count && !known; ++p) {
      const float* m = m_planes[p].normal;
      known = std::fabs(m[0] - normal[0]) <= kPlaneMatch && std::fabs(m[1] - normal[1]) <= kPlaneMatch &&
              std::fabs(m[2] - normal[2]) <= kPlaneMatch;
    }
    if (known) continue;
    // Capacity starts at 8 and doubles. Capacity still equal to the count afterwards means the
    // array could not grow.
    if (m_planes.count == m_planes.capacity) {
      m_planes.SetCapacity(m_planes.capacity == 0 ? 8u : m_planes.capacity * 2u);
      if (m_planes.count == m_planes.capacity) return;
    }
    m_planes[m_planes.count++] = {{normal[0], normal[1], normal[2]}, {a.X(), a.Y(), a.Z()}};
  }
}

// Returns false for a bad cell count or when any step ran out of memory. The diameter and mass
// properties do not depend on the table, so they are computed even when the table fails.
bool ConvexShapeBuilder::BuildSupportData(uint32_t n) {
  // Above 1024 a coordinate would no longer fit its ten bits in a packed cell. At 1024 the cell
  // count is 2^30, which still fits 32 bits.
  if (n == 0 || n > kMaxCellsPerAxis) return false;
  m_failed = false;
  m_faceNodes = new PhysicsPool(sizeof(ListNode), kNodesPerBlock, 0, 16);
  m_cellNodes = new PhysicsPool(sizeof(ListNode), kNodesPerBlock, 0, 16);
  if (m_faceNodes == nullptr || m_cellNodes == nullptr) {
    ReleaseScratch();
    return false;
  }
  m_n = n;
  m_builderHalfCells = static_cast<float>(n) * 0.5f;
  // A cell is 2 / n wide. For n = 16 that is 0.125, with a close tolerance of about 0.0021 and a
  // boundary tolerance of about 0.0062, roughly a twentieth of a cell.
  m_cellSize = 1.0f / (static_cast<float>(n) * 0.5f);
  m_closeTolerance = 0.033f / static_cast<float>(n);
  m_boundaryTolerance = 3.0f * m_closeTolerance;
  const int32_t s = static_cast<int32_t>(n);
  // Faces are numbered low then high for x, y, z, so face / 2 is the axis and an odd face is the
  // high side. Each step is the change in linear cell index when crossing that face: for n = 16
  // they are -1, 1, -16, 16, -256, 256.
  const int32_t steps[6] = {-1, 1, -s, s, -s * s, s * s};
  std::copy(steps, steps + 6, m_faceSteps);

  ComputeCentroid();
  ComputeDiameter();
  ComputeFaceNormals();
  LinkVertexFaces();
  RasterizeNormalCones();
  if (!m_failed) CompactSupportTable();
  ComputeMassProperties();
  const bool ok = !m_failed;
  ReleaseScratch();
  return ok;
}

// Averages the vertices, which is not the centre of mass but lies inside a convex hull. It serves
// as the inner point from which face normals are oriented outward. The sums are in double so that
// many points do not wear away precision.
void ConvexShapeBuilder::ComputeCentroid() {
  const uint32_t count = VertexCount();
  double sum[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    sum[0] += m_vertices[i].x;
    sum[1] += m_vertices[i].y;
    sum[2] += m_vertices[i].z;
  }
  for (int k = 0; k < 3; ++k) m_centroid[k] = count == 0 ? 0.0f : static_cast<float>(sum[k] / count);
}

// Tests each pair of vertices once and compares squared distances, so only one square root is
// taken. A unit cube gives best = 3 and a diameter of about 1.732. The cost grows with the square
// of the vertex count.
void ConvexShapeBuilder::ComputeDiameter() {
  float best = 0.0f;
  const uint32_t count = VertexCount();
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = i + 1; j < count; ++j) {
      const PhysVector4 d = PhysVector4::Sub(Vertex(i), Vertex(j));
      const float d2 = PhysVector4::Dot3(d, d).X();
      if (d2 > best) best = d2;
    }
  }
  m_diameter = std::sqrt(best);
}

// Stores one normal per triangle at the triangle's own index, which is the value LinkVertexFaces
// puts in the vertex lists. The count is set only at the end, so a failed allocation is visible as
// a mismatch with the triangle count.
void ConvexShapeBuilder::ComputeFaceNormals() {
  m_faceNormals.SetCapacity(m_triangles.count);
  if (m_faceNormals.capacity != m_triangles.count) {
    m_failed = true;
    return;
  }
  const PhysVector4 centroid = PhysVector4::Make(m_centroid[0], m_centroid[1], m_centroid[2], 0.0f);
  for (uint32_t t = 0; t < m_triangles.count; ++t) {
    const uint16_t* i = m_triangles[t].index;
    const PhysVector4 a = Vertex(i[0]);
    PhysVector4 n =
        PhysVector4::ClearW(PhysVector4::Cross3(PhysVector4::Sub(Vertex(i[1]), a), PhysVector4::Sub(Vertex(i[2]), a)));
    // A sliver triangle has a cross product close to zero, and dividing by its length would yield
    // meaningless or non-finite components, so it keeps its tiny vector.
    if (std::fabs(n.X()) > kTinyNormal || std::fabs(n.Y()) > kTinyNormal || std::fabs(n.Z()) > kTinyNormal) {
      PhysVector4::Normalize3InPlace(n);
    }
    // A positive dot product means the normal points toward the centroid, hence inward. Flipping
    // it here makes the result independent of the triangle's winding.
    if (PhysVector4::Dot3(PhysVector4::Sub(centroid, a), n).X() > 0.0f) n = PhysVector4::Negate(n);
    m_faceNormals[t] = {n.X(), n.Y(), n.Z()};
  }
  m_faceNormals.count = m_triangles.count;
}

void ConvexShapeBuilder::LinkVertexFaces() {
  const uint32_t count = VertexCount();
  m_vertexFaces.SetCapacity(count);
  if (m_vertexFaces.capacity != count) {
    m_failed = true;
    return;
  }
  // Push reads the old head as the next node, so the heads must be null before the first triangle
  // is linked.
  for (uint32_t i = 0; i < count; ++i) m_vertexFaces[i] = nullptr;
  m_vertexFaces.count = count;
  for (uint32_t t = 0; t < m_triangles.count; ++t) {
    // Each triangle goes onto the lists of its three corners, which gives RasterizeVertexCone the
    // faces around a vertex without searching the mesh.
    for (uint16_t v : m_triangles[t].index) Push(m_faceNodes, m_vertexFaces[v], t);
  }
}

void ConvexShapeBuilder::RasterizeNormalCones() {
  const uint32_t cells = m_n * m_n * m_n;
  m_cellLists.SetCapacity(cells);
  if (m_cellLists.capacity != cells) {
    m_failed = true;
    return;
  }
  for (uint32_t c = 0; c < cells; ++c) m_cellLists[c] = nullptr;
  m_cellLists.count = cells;
  // An earlier step that failed leaves its count short, and indexing its array below would then go
  // out of range.
  if (m_faceNormals.count != m_triangles.count || m_vertexFaces.count != VertexCount()) return;
  // Vertices must be taken in ascending order. MarkCell prepends, so each cell list is strictly
  // descending; two cells with the same vertices then have identical lists, which both its
  // duplicate test and CompactSupportTable depend on.
  for (uint32_t i = 0; i < VertexCount() && !m_failed; ++i) RasterizeVertexCone(i);
}

// Collects the normals of the faces around the vertex, sorts them by angle about their mean, drops
// repeats, and rasterizes the resulting cone as triangles on the unit sphere.
void ConvexShapeBuilder::RasterizeVertexCone(uint32_t vertex) {
  struct Keyed {
    Dir n;
    uint16_t key;
  };
  uint32_t count = 0;
  for (ListNode* node = m_vertexFaces[vertex]; node != nullptr; node = node->next) ++count;
  // Fewer than three faces cannot enclose a cone with any area, so the vertex marks no cell.
  if (count < 3) return;
  PhysicsArray<Keyed> normals;
  normals.SetCapacity(count);
  if (normals.capacity != count) {
    m_failed = true;
    return;
  }
  float mean[3] = {0, 0, 0};
  for (ListNode* node = m_vertexFaces[vertex]; node != nullptr; node = node->next) {
    const Dir& n = m_faceNormals[node->value];
    normals[normals.count++] = {n, 0};
    mean[0] += n.x;
    mean[1] += n.y;
    mean[2] += n.z;
  }
  const float length = std::sqrt(Dot(mean, mean));
  const Dir m = {mean[0] / length, mean[1] / length, mean[2] / length};
  Dir e;
  // The helper axis is never the dominant axis of the mean. The dominant component is at least
  // 0.577 for a unit vector, so the cross product below stays well away from zero length.
  if (std::fabs(m.x) >= std::fabs(m.y) && std::fabs(m.x) >= std::fabs(m.z)) {
    e = {0, 1, 0};
  } else if (std::fabs(m.y) >= std::fabs(m.z)) {
    e = {0, 0, 1};
  } else {
    e = {1, 0, 0};
  }
  const auto cross = [](const Dir& a, const Dir& b) {
    return Dir{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const auto unit = [](const Dir& a) {
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return Dir{a.x / l, a.y / l, a.z / l};
  };
  // U and V span the plane perpendicular to the mean. Projected onto it, the normals can be
  // ordered by a single angle around the cone.
  m_basisU = unit(cross(m, e));
  m_basisV = unit(cross(m, m_basisU));
  for (uint32_t i = 0; i < normals.count; ++i) {
    const Dir& n = normals[i].n;
    const float along = n.x * m_basisU.x + n.y * m_basisU.y + n.z * m_basisU.z;
    const float across = n.x * m_basisV.x + n.y * m_basisV.y + n.z * m_basisV.z;
    const float key = (std::atan2(across, along) + 3.1415927f) * kAngleScale;
    // The angle from -pi to pi becomes a key from 0 to 65535, with angle 0 landing near 32767. The
    // negated comparison also sends NaN to 0, since converting NaN to an integer is undefined.
    normals[i].key = !(key > 0.0f) ? 0 : (key >= 65535.0f ? 0xFFFF : static_cast<uint16_t>(key));
  }
  // Few normals: a bubble sort that swaps only strictly descending
  // neighbours keeps equal keys in list order.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (uint32_t i = 0; i + 1 < normals.count; ++i) {
      if (normals[i].key > normals[i + 1].key) {
        std::swap(normals[i], normals[i + 1]);
        swapped = true;
      }
    }
  }
  // Coplanar triangles sharing the vertex repeat a normal, and equal normals get equal keys, so
  // after sorting they are neighbours. A cube corner may touch up to six triangles but keeps three
  // normals.
  uint32_t kept = 1;
  for (uint32_t i = 1; i < normals.count; ++i) {
    const Dir& a = normals[kept - 1].n;
    const Dir& b = normals[i].n;
    if (std::fabs(a.x - b.x) <= kNormalRepeat && std::fabs(a.y - b.y) <= kNormalRepeat &&
        std::fabs(a.z - b.z) <= kNormalRepeat) {
      continue;
    }
    normals[kept++] = normals[i];
  }
  if (kept >= 3) {
    m_currentVertex = vertex;
    // Three normals already form one triangle. With more, a fan around the mean direction covers
    // the cone, and the call after the loop closes it from the last normal back to the first.
    if (kept == 3) {
      RasterizeConeTriangle(normals[0].n, normals[1].n, normals[2].n, 0);
    } else {
      for (uint32_t j = 0; j + 1 < kept; ++j) RasterizeConeTriangle(normals[j].n, normals[j + 1].n, m, 0);
      RasterizeConeTriangle(normals[kept - 1].n, normals[0].n, m, 0);
    }
  }
  normals.SetCapacity(0);
}

// Maps each coordinate from -1..1 to a cell and packs x, y, z from the low bits up. With n = 16,
// 0.3 becomes 1.3 * 8 = 10.4 and so cell 10, while 1.0 becomes 16 and is held to cell 15. Values
// below the range, and NaN, fall into cell 0.
uint32_t ConvexShapeBuilder::PackedCell(const Dir& p) const {
  const float c[3] = {p.x, p.y, p.z};
  uint32_t packed = 0;
  for (int k = 0; k < 3; ++k) {
    const float v = (c[k] + 1.0f) * m_builderHalfCells;
    uint32_t cell = 0;
    if (v >= static_cast<float>(m_n - 1)) {
      cell = m_n - 1;
    } else if (v >= 1.0f) {
      cell = static_cast<uint32_t>(v);
    }
    packed |= cell << (10 * k);
  }
  return packed;
}

// Turns packed coordinates into the linear index used by the cell arrays, x varying fastest. For n
// = 16, cell (10, 0, 15) is 10 + 16 * (0 + 16 * 15) = 3850.
uint32_t ConvexShapeBuilder::CellIndex(uint32_t packed) const {
  const uint32_t x = packed & 0x3FF, y = (packed >> 10) & 0x3FF, z = packed >> 20;
  return x + m_n * (y + m_n * z);
}

// False on the outer boundary of the cube. Callers test this before stepping, because a linear
// step from there would land in an unrelated cell or outside the array.
bool ConvexShapeBuilder::HasNeighbour(uint32_t packed, int32_t face) const {
  const uint32_t c = (packed >> (10 * (face / 2))) & 0x3FF;
  return (face & 1) == 0 ? c > 0 : c < m_n - 1;
}

// Distance along one axis, in direction units. With n = 16 and a coordinate of 0.3, the low face
// is 0.4 * 0.125 = 0.05 away and the high face 0.075.
float ConvexShapeBuilder::DistanceToFace(const Dir& p, int32_t face) const {
  const float c[3] = {p.x, p.y, p.z};
  const int axis = face / 2;
  const uint32_t cell = (PackedCell(p) >> (10 * axis)) & 0x3FF;
  // Measured in the point's own cell, so a point clamped into the last
  // cell is not taken for one on its low face.
  float low = ((c[axis] + 1.0f) * m_builderHalfCells - static_cast<float>(cell)) * m_cellSize;
  // Rounding may put a unit vector's component just under -1, which would otherwise give a
  // negative distance.
  low = low < 0.0f ? 0.0f : low;
  return (face & 1) == 0 ? low : m_cellSize - low;
}

// An arc that crosses a face and comes back must be at least as long as the two end points'
// distances to that face added together. A shorter angle therefore proves the arc stays inside; a
// longer one only means it might leave, and the caller splits.
bool ConvexShapeBuilder::EdgeLeavesCellExcept(const Dir& a, const Dir& b, int32_t except) const {
  const float theta = std::acos(Clamp1(a.x * b.x + a.y * b.y + a.z * b.z));
  const uint32_t cell = PackedCell(a);
  for (int32_t face = 0; face < 6; ++face) {
    // When the end points lie in cells on either side of a face, crossing that face is expected,
    // so its whole axis is left out of the test.
    if (except >= 0 && (face == except || face == OppositeFace(except))) continue;
    if (!HasNeighbour(cell, face)) continue;
    if (theta >= DistanceToFace(a, face) + DistanceToFace(b, face)) return true;
  }
  return false;
}

void ConvexShapeBuilder::MarkCell(uint32_t cellIndex) {
  ListNode*& head = m_cellLists[cellIndex];
  // One vertex is rasterized at a time and new entries go to the head, so looking at the head
  // alone is enough to keep a vertex from being listed twice.
  if (head != nullptr && head->value == m_currentVertex) return;
  Push(m_cellNodes, head, m_currentVertex);
}

// Marks p's cell, then, for the axes on which p lies within the boundary
// tolerance of a face with a neighbour beyond it, the cells reached by
// stepping across those faces one after another in the order x, y, z.
void ConvexShapeBuilder::MarkCellAndNeighbours(const Dir& p) {
  const uint32_t packed = PackedCell(p);
  const int32_t base = static_cast<int32_t>(CellIndex(packed));
  int32_t step[3] = {0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    const int32_t lowFace = 2 * axis, highFace = 2 * axis + 1;
    // The tolerance is far smaller than a cell, so a point cannot be near both faces of an axis
    // and at most one step per axis is set.
    if (m_boundaryTolerance >= DistanceToFace(p, lowFace) && HasNeighbour(packed, lowFace)) {
      step[axis] = m_faceSteps[lowFace];
    } else if (m_boundaryTolerance >= DistanceToFace(p, highFace) && HasNeighbour(packed, highFace)) {
      step[axis] = m_faceSteps[highFace];
    }
  }
  MarkCell(static_cast<uint32_t>(base));
  int32_t cell = base;
  for (int axis = 0; axis < 3; ++axis) {
    if (step[axis] == 0) continue;
    // The steps add up instead of each starting from the base. With n = 16 and steps of +1 in x
    // and -256 in z, cell c marks c, c + 1 and c - 255.
    cell += step[axis];
    MarkCell(static_cast<uint32_t>(cell));
  }
}

// Marks the cells touched by a triangle of directions. It stops when the triangle is tiny, lies in
// one cell, or lies in two cells sharing a face; anything else is split and handed back here.
void ConvexShapeBuilder::RasterizeConeTriangle(const Dir& p1, const Dir& p2, const Dir& p3, uint32_t depth) {
  const auto close = [this](const Dir& a, const Dir& b) {
    return std::fabs(a.x - b.x) <= m_closeTolerance && std::fabs(a.y - b.y) <= m_closeTolerance &&
           std::fabs(a.z - b.z) <= m_closeTolerance;
  };
  // At this size, about 1/60 of a cell, p1 can stand for the whole triangle. The boundary
  // tolerance is three times larger, so cells that the other corners reach just across a face are
  // still marked.
  if ((close(p1, p2) && close(p2, p3) && close(p3, p1)) || depth >= kMaxSplitDepth) {
    MarkCellAndNeighbours(p1);
    return;
  }
  const uint32_t a = PackedCell(p1), l = PackedCell(p2), u = PackedCell(p3);
  if (a == l && l == u) {
    // Corners in one cell do not settle it, because the edge between two of them is an arc on the
    // sphere and can bulge through a face.
    if (EdgeLeavesCell(p1, p2) || EdgeLeavesCell(p2, p3) || EdgeLeavesCell(p3, p1)) {
      SplitConeTriangle(p1, p2, p3, depth);
    } else {
      MarkCell(CellIndex(a));
    }
    return;
  }
  // Two corners in one cell and the third in a cell across one face of it.
  const auto faceBetween = [](uint32_t from, uint32_t to) -> int32_t {
    int32_t face = -1;
    for (int axis = 0; axis < 3; ++axis) {
      const int32_t d =
          static_cast<int32_t>((to >> (10 * axis)) & 0x3FF) - static_cast<int32_t>((from >> (10 * axis)) & 0x3FF);
      if (d == 0) continue;
      // Cells that differ on two axes, or by more than one cell on an axis, share no face and give
      // -1. From x cell 10 to x cell 11 the result is face 1.
      if ((d != 1 && d != -1) || face >= 0) return -1;
      face = 2 * axis + (d > 0 ? 1 : 0);
    }
    return face;
  };
  const Dir* odd = nullptr;
  const Dir* s1 = nullptr;
  const Dir* s2 = nullptr;
  uint32_t oddCell = 0, sharedCell = 0;
  // Finds the corner that is alone in its cell. If all three cells differ, odd stays null and the
  // triangle is split.
  if (l == u) {
    odd = &p1, s1 = &p2, s2 = &p3, oddCell = a, sharedCell = l;
  } else if (a == u) {
    odd = &p2, s1 = &p3, s2 = &p1, oddCell = l, sharedCell = a;
  } else if (a == l) {
    odd = &p3, s1 = &p1, s2 = &p2, oddCell = u, sharedCell = a;
  }
  const int32_t f = odd == nullptr ? -1 : faceBetween(oddCell, sharedCell);
  if (f < 0) {
    SplitConeTriangle(p1, p2, p3, depth);
    return;
  }
  // The edge between the two corners of the shared cell must stay inside it. The other two edges
  // have to cross face f, so only the remaining axes are checked; the two cells have equal
  // coordinates there, so it does not matter which end is passed first.
  if (EdgeLeavesCell(*s2, *s1) || EdgeLeavesCellExcept(*s1, *odd, f) || EdgeLeavesCellExcept(*odd, *s2, f)) {
    SplitConeTriangle(p1, p2, p3, depth);
    return;
  }
  MarkCell(CellIndex(oddCell));
  MarkCell(CellIndex(sharedCell));
}

// Cuts the longest edge at its middle and recurses on both halves, which together cover the same
// area. The second half may come out wound the other way, which is harmless because the cell tests
// ignore winding.
void ConvexShapeBuilder::SplitConeTriangle(const Dir& p1, const Dir& p2, const Dir& p3, uint32_t depth) {
  const auto angle = [](const Dir& a, const Dir& b) { return std::acos(Clamp1(a.x * b.x + a.y * b.y + a.z * b.z)); };
  const auto midpoint = [](const Dir& a, const Dir& b) {
    const Dir m = {a.x + b.x, a.y + b.y, a.z + b.z};
    const float l = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    // The midpoint is scaled back to unit length so that it remains a direction on the sphere that
    // the cells divide.
    return Dir{m.x / l, m.y / l, m.z / l};
  };
  const float a12 = angle(p1, p2), a23 = angle(p2, p3), a31 = angle(p3, p1);
  if (a23 <= a12 && a31 <= a12) {
    const Dir m = midpoint(p1, p2);
    RasterizeConeTriangle(p1, m, p3, depth + 1);
    RasterizeConeTriangle(p2, m, p3, depth + 1);
  } else if (a23 >= a31 && a23 >= a12) {
    const Dir m = midpoint(p2, p3);
    RasterizeConeTriangle(p2, m, p1, depth + 1);
    RasterizeConeTriangle(p3, m, p1, depth + 1);
  } else {
    const Dir m = midpoint(p3, p1);
    RasterizeConeTriangle(p3, m, p2, depth + 1);
    RasterizeConeTriangle(p1, m, p2, depth + 1);
  }
}

// Packs the linked cell lists into the shape's two flat arrays. Sorting the cells by list brings
// equal lists together, so each distinct list is stored once however many cells use it.
void ConvexShapeBuilder::CompactSupportTable() {
  const uint32_t cells = m_cellLists.count;
  PhysicsArray<uint32_t> order;
  PhysicsArray<uint32_t> canonical;
  order.SetCapacity(cells);
  canonical.SetCapacity(cells);
  m_supportEntries.SetCapacity(0);
  m_supportEntries.SetCapacity(cells);
  if (order.capacity != cells || canonical.capacity != cells || m_supportEntries.capacity != cells) {
    order.SetCapacity(0);
    canonical.SetCapacity(0);
    m_supportEntries.SetCapacity(0);
    m_failed = true;
    return;
  }
  for (uint32_t c = 0; c < cells; ++c) {
    order[c] = c;
    canonical[c] = c;
  }
  const auto compare = [this](uint32_t x, uint32_t y) {
    const ListNode* a = m_cellLists[x];
    const ListNode* b = m_cellLists[y];
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      if (a->value != b->value) return a->value < b->value;
    }
    return a == nullptr && b != nullptr;  // a prefix sorts first
  };
  const auto equal = [this](uint32_t x, uint32_t y) {
    const ListNode* a = m_cellLists[x];
    const ListNode* b = m_cellLists[y];
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      if (a->value != b->value) return false;
    }
    return a == nullptr && b == nullptr;
  };
  const auto length = [this](uint32_t c) {
    uint32_t n = 0;
    for (const ListNode* node = m_cellLists[c]; node != nullptr; node = node->next) ++n;
    return n;
  };
  // Stable: among equal lists the lowest cell stays canonical.
  std::stable_sort(order.data, order.data + cells, compare);
  for (uint32_t i = 1; i < cells; ++i) {
    const uint32_t earlier = order[i - 1], later = order[i];
    // Lists of one vertex or none are encoded in the entry itself and need no sharing. Longer ones
    // pass the canonical cell along a run of equals, so the whole run points to its first cell.
    if (length(later) >= 2 && equal(earlier, later)) canonical[later] = canonical[earlier];
  }
  uint32_t total = 0;
  for (uint32_t c = 0; c < cells; ++c) {
    const uint32_t n = length(c);
    // Counts exactly what the loop below writes: the lengths of the canonical lists that have two
    // or more vertices.
    if (canonical[c] == c && n >= 2) total += n;
  }
  m_candidateLists.SetCapacity(0);
  m_candidateLists.SetCapacity(total);
  if (m_candidateLists.capacity != total) {
    m_failed = true;
  } else {
    for (uint32_t c = 0; c < cells; ++c) {
      if (canonical[c] != c) continue;
      const ListNode* head = m_cellLists[c];
      if (head == nullptr) {
        // A cell that no cone marked gets the same entry as one holding vertex 0 alone, so a
        // lookup still yields a vertex.
        m_supportEntries[c] = 0;
      } else if (head->next == nullptr) {
        m_supportEntries[c] = head->value << 1;
      } else {
        // The low bit tells the two forms apart: even is a vertex, odd is a start position in the
        // candidate array. Vertex 7 alone is stored as 14, and a list starting at position 5 as
        // 11.
        m_supportEntries[c] = (m_candidateLists.count << 1) | 1;
        for (const ListNode* node = head; node != nullptr; node = node->next) {
          // The low bit marks the end of a list, so no length is stored. Vertices 9 and 4 become
          // 18 and 9.
          m_candidateLists[m_candidateLists.count++] = (node->value << 1) | (node->next == nullptr ? 1 : 0);
        }
      }
    }
    // Canonical cells map to themselves and already hold their final entries, so copying in place
    // gives the same result in any order.
    for (uint32_t c = 0; c < cells; ++c) m_supportEntries[c] = m_supportEntries[canonical[c]];
    m_supportEntries.count = cells;
    m_lastCell = m_n - 1;
    m_cellsPerAxis = m_n;
    m_halfCells = static_cast<float>(m_n) * 0.5f;
  }
  if (m_failed) {
    m_supportEntries.SetCapacity(0);
    m_candidateLists.SetCapacity(0);
  }
  order.SetCapacity(0);
  canonical.SetCapacity(0);
}

// The polyhedral mass-property integrals (volume, first and second moments
// by the divergence theorem, per triangle) for density 1.
void ConvexShapeBuilder::ComputeMassProperties() {
  const auto subexpressions = [](float w0, float w1, float w2, float& f1, float& f2, float& f3, float& g0, float& g1,
                                 float& g2) {
    // With all three inputs 1, f1, f2 and f3 come out as 3, 6 and 10, the number of terms of
    // degree one, two and three in three variables.
    const float temp0 = w0 + w1;
    f1 = temp0 + w2;
    const float temp1 = w0 * w0;
    const float temp2 = temp1 + w1 * temp0;
    f2 = temp2 + w2 * f1;
    f3 = w0 * temp1 + w1 * temp2 + w2 * f2;
    g0 = f2 + w0 * (f1 + w0);
    g1 = f2 + w1 * (f1 + w1);
    g2 = f2 + w2 * (f1 + w2);
  };
  float integral[10] = {};
  const float centroid[3] = {m_centroid[0], m_centroid[1], m_centroid[2]};
  for (uint32_t t = 0; t < m_triangles.count; ++t) {
    const uint16_t* i = m_triangles[t].index;
    const HullPoint& a = m_vertices[i[0]];
    const HullPoint& b = m_vertices[i[1]];
    const HullPoint& c = m_vertices[i[2]];
    const float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    float d[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float fromCentroid[3] = {a.x - centroid[0], a.y - centroid[1], a.z - centroid[2]};
    // A triangle wound inward would subtract its contribution instead of adding it. Orienting d
    // away from the centroid makes the integrals independent of winding.
    if (Dot(fromCentroid, d) < 0.0f) {
      for (float& v : d) v = -v;
    }
    float f1x, f2x, f3x, g0x, g1x, g2x, f1y, f2y, f3y, g0y, g1y, g2y, f1z, f2z, f3z, g0z, g1z, g2z;
    subexpressions(a.x, b.x, c.x, f1x, f2x, f3x, g0x, g1x, g2x);
    subexpressions(a.y, b.y, c.y, f1y, f2y, f3y, g0y, g1y, g2y);
    subexpressions(a.z, b.z, c.z, f1z, f2z, f3z, g0z, g1z, g2z);
    integral[0] += d[0] * f1x;
    integral[1] += d[0] * f2x;
    integral[2] += d[1] * f2y;
    integral[3] += d[2] * f2z;
    integral[4] += d[0] * f3x;
    integral[5] += d[1] * f3y;
    integral[6] += d[2] * f3z;
    integral[7] += d[0] * (a.y * g0x + b.y * g1x + c.y * g2x);
    integral[8] += d[1] * (a.z * g0y + b.z * g1y + c.z * g2y);
    integral[9] += d[2] * (a.x * g0z + b.x * g1z + c.x * g2z);
  }
  // The divisors belong to the integrals and are applied once after summing. For a cube from 0 to
  // 1, the two triangles at x = 1 each add 1 * 3, and 6 / 6 gives volume 1.
  integral[0] /= 6.0f;
  for (int k = 1; k <= 3; ++k) integral[k] /= 24.0f;
  for (int k = 4; k <= 6; ++k) integral[k] /= 60.0f;
  for (int k = 7; k <= 9; ++k) integral[k] /= 120.0f;

  const float volume = integral[0];
  m_volume = volume;
  float cm[3] = {0, 0, 0};
  // A flat mesh has no volume to divide by, so its centre of mass stays at the origin.
  if (volume != 0.0f) {
    for (int k = 0; k < 3; ++k) cm[k] = integral[1 + k] / volume;
  }
  for (int k = 0; k < 3; ++k) m_centerOfMass[k] = cm[k];
  // The integrals are about the origin, and the subtracted term moves the inertia to the centre of
  // mass. For a cube from 0 to 1 this is 1/3 + 1/3 - (1/4 + 1/4) = 1/6.
  const float xx = integral[5] + integral[6] - volume * (cm[1] * cm[1] + cm[2] * cm[2]);
  const float yy = integral[4] + integral[6] - volume * (cm[2] * cm[2] + cm[0] * cm[0]);
  const float zz = integral[4] + integral[5] - volume * (cm[0] * cm[0] + cm[1] * cm[1]);
  // Off-diagonal entries of an inertia tensor are the negated products of inertia, and each fills
  // two mirrored places in the matrix.
  const float xy = -(integral[7] - volume * cm[0] * cm[1]);
  const float yz = -(integral[8] - volume * cm[1] * cm[2]);
  const float xz = -(integral[9] - volume * cm[2] * cm[0]);
  m_inertia.row[0] = PhysVector4::Make(xx, xy, xz, 0.0f);
  m_inertia.row[1] = PhysVector4::Make(xy, yy, yz, 0.0f);
  m_inertia.row[2] = PhysVector4::Make(xz, yz, zz, 0.0f);
}

// Can run repeatedly, as it does after a build and again from the destructor: the list heads are
// emptied and the pool pointers set to null, so a second call finds nothing to free.
void ConvexShapeBuilder::ReleaseScratch() {
  m_faceNormals.SetCapacity(0);
  const auto drain = [](PhysicsPool* pool, PhysicsArray4<ListNode*>& heads) {
    for (uint32_t i = 0; i < heads.count; ++i) {
      for (ListNode* node = heads[i]; node != nullptr;) {
        ListNode* next = node->next;
        if (pool != nullptr) pool->Free(node);
        node = next;
      }
      heads[i] = nullptr;
    }
    heads.SetCapacity(0);
  };
  // The nodes live in pool memory, so both sets of lists must be drained before the pools are
  // deleted below.
  drain(m_faceNodes, m_vertexFaces);
  drain(m_cellNodes, m_cellLists);
  for (PhysicsPool** pool : {&m_faceNodes, &m_cellNodes}) {
    if (*pool == nullptr) continue;
    (*pool)->ReleaseUnusedMemory();
    delete *pool;
    *pool = nullptr;
  }
}

}  // namespace motion
