/*
 * Answers bounds, ray, containment and support queries for a convex solid kept in several parallel
 * forms. The face planes serve the ray casts and the point test, the vertices serve support
 * queries, and the local box alone gives the world bounds. Building from points fills the
 * vertices, triangles, box and hull, while Read and Clone also fill the planes, mass data and
 * support table. Read takes the counts first and the vertices before whatever refers to them,
 * since triangles and table entries are checked against the vertex count.
 */
#include "runtime/convexshape.h"

#include <cmath>
#include <cstring>

#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

constexpr uint32_t kConvexKind = kShapeConvexBit | kShapeConvex;


}  // namespace

ConvexShape::ConvexShape() : ConvexShapeBase(kConvexKind) {}

// Indices come three to a triangle and a remainder is dropped, so 7 indices give 2 triangles. The
// unnamed argument is ignored. Any defaultMaterial other than 1 drops the material the base starts
// with; Clone passes 1.
ConvexShape::ConvexShape(const float* points, uint16_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                         uint32_t, int32_t defaultMaterial)
    : ConvexShapeBase(kConvexKind) {
  if (defaultMaterial != 1) DropMaterial();
  const uint32_t triangleCount = indexCount / 3;
  // A constructor cannot return failure: when an array is refused, the shape is left without
  // geometry and the box and hull are not computed.
  if (!SetGeometry(points, vertexCount, indices, triangleCount)) return;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    for (int k = 0; k < 3; ++k) {
      const float v = points[3 * i + k];
      // The first vertex seeds both ends, so the box needs no prior value: x values 2, -1, 5 give
      // a minimum of -1 and a maximum of 5.
      if (i == 0 || v < m_box[k]) m_box[k] = v;
      if (i == 0 || v > m_box[3 + k]) m_box[3 + k] = v;
    }
  }
  m_hull = ConvexHull::FromTriangles(points, vertexCount, indices, triangleCount);
}

ConvexShape::~ConvexShape() {
  // The shape owns its hull, which must go back through ConvexHull::Free rather than delete.
  ConvexHull::Free(m_hull);
  m_hull = nullptr;
  m_planes.SetCapacity(0);
  m_candidateLists.SetCapacity(0);
  m_supportEntries.SetCapacity(0);
  m_triangles.SetCapacity(0);
  m_vertices.SetCapacity(0);
}

// All or nothing: both arrays are reserved before anything is copied, and a capacity that differs
// from the request is how a refused allocation shows.
bool ConvexShape::SetGeometry(const float* points, uint32_t vertexCount, const uint16_t* indices,
                              uint32_t triangleCount) {
  m_vertices.SetCapacity(vertexCount + 1);
  m_triangles.SetCapacity(triangleCount);
  if (m_vertices.capacity != vertexCount + 1 || m_triangles.capacity != triangleCount) {
    m_vertices.SetCapacity(0);
    m_triangles.SetCapacity(0);
    return false;
  }
  if (vertexCount != 0) std::memcpy(m_vertices.data, points, sizeof(HullPoint) * vertexCount);
  // One spare point follows the real ones because Vertex loads 16 bytes from a 12-byte point. The
  // array's count includes it, so loops over real vertices must use VertexCount() instead.
  m_vertices[vertexCount] = {0.0f, 0.0f, 0.0f};
  m_vertices.count = vertexCount + 1;
  if (triangleCount != 0) std::memcpy(m_triangles.data, indices, sizeof(ConvexTriangle) * triangleCount);
  m_triangles.count = triangleCount;
  return true;
}

PhysVector4 ConvexShape::Vertex(uint32_t i) const {
  // Four floats: the last vertex reads into the spare point.
  return PhysVector4::ClearW(PhysVector4::LoadUnaligned(&m_vertices[i].x));
}

// Transforms the box's centre and half extents instead of eight corners. Rows 0 to 2 are the
// images of the local axes and row 3 is the translation. The result encloses the rotated local
// box, so it can be looser than the bounds of the vertices themselves.
void ConvexShape::ComputeAabb(float box[6], const PhysTransform& t) const {
  float c[3], h[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = (m_box[k] + m_box[3 + k]) * 0.5f;
    h[k] = m_box[3 + k] - c[k];
  }
  for (int k = 0; k < 3; ++k) {
    const float centre = c[0] * t.row[0].Lane(k) + c[1] * t.row[1].Lane(k) + c[2] * t.row[2].Lane(k) + t.row[3].Lane(k);
    // Absolute values make each axis add its full reach whatever its sign. With half extents (2,
    // 1, 0) and a quarter turn about z, rows (0, 1, 0) and (-1, 0, 0) give world halves of 1 in x
    // and 2 in y.
    const float half =
        std::fabs(t.row[0].Lane(k)) * h[0] + std::fabs(t.row[1].Lane(k)) * h[1] + std::fabs(t.row[2].Lane(k)) * h[2];
    box[k] = centre - half;
    box[3 + k] = centre + half;
  }
}

// Clips origin + t * direction * length, t in [0, 1], by every plane.
bool ConvexShape::ClipRay(const ShapeRay& ray, float& tIn, float& tOut, int32_t& entry, int32_t& exit) const {
  // The interval starts as the whole segment. An index stays -1 until a plane moves its end, so
  // tIn > 0 implies a valid entry and tOut < 1 a valid exit; RayCastAll relies on both.
  tIn = 0.0f;
  tOut = 1.0f;
  entry = -1;
  exit = -1;
  // Scaling by the length makes t a fraction of the segment. For a plane at x = 1 facing +x, an
  // origin at x = 3 and a ray of length 4 along -x, den is -4, num is -2 and t is 0.5, a distance
  // of 2.
  const float d[3] = {ray.direction[0] * ray.length, ray.direction[1] * ray.length, ray.direction[2] * ray.length};
  for (uint32_t i = 0; i < m_planes.count; ++i) {
    const FacePlane& plane = m_planes[i];
    const float den = Dot(plane.normal, d);
    const float num = Dot(plane.normal, plane.point) - Dot(plane.normal, ray.origin);
    // The segment runs parallel to the plane, so dividing is impossible. A negative num puts the
    // origin outside, which rules out the whole segment; an origin lying in the plane is kept.
    if (den == 0.0f) {
      if (num < 0.0f) return false;
    } else if (den < 0.0f) {
      const float t = num / den;
      // Moving against an outward normal enters the half-space, so the latest entry wins. A start
      // inside gives a negative t and leaves tIn at 0; on a tie the lower plane index stays.
      if (t > tIn) {
        tIn = t;
        entry = static_cast<int32_t>(i);
      }
    } else {
      const float t = num / den;
      if (t < tOut) {
        tOut = t;
        exit = static_cast<int32_t>(i);
      }
    }
    if (tIn > tOut) return false;
  }
  return true;
}

bool ConvexShape::RayCastAny(const ShapeRay& ray) const {
  float tIn, tOut;
  int32_t entry, exit;
  if (!ClipRay(ray, tIn, tOut, entry, exit)) return false;
  // Without the flag, a ray starting inside or on the surface is a miss, because tIn is still 0.
  // With it, any interval that survives the clip counts.
  return (ray.flags & ShapeRay::kReportExits) != 0 || tIn > 0.0f;
}

bool ConvexShape::RayCastAll(const ShapeRay& ray, RayHitList& hits) const {
  float tIn, tOut;
  int32_t entry, exit;
  if (!ClipRay(ray, tIn, tOut, entry, exit)) return false;
  // Reached only when the clip succeeds; after a miss the list keeps its earlier contents, so
  // callers must go by the return value.
  hits.Clear();
  // The normal is the plane's outward one for both kinds of hit, so at an exit it points along the
  // ray's travel, not against it.
  const auto add = [&](float t, int32_t plane) {
    RayHit hit;
    hit.distance = ray.length * t;
    for (int k = 0; k < 3; ++k) {
      hit.point[k] = ray.origin[k] + ray.direction[k] * hit.distance;
      hit.normal[k] = m_planes[static_cast<uint32_t>(plane)].normal[k];
    }
    hit.material = m_material;
    hit.feature = plane;
    hits.Append(hit);
  };
  // Entry goes in before exit, so the hits are ordered by distance and there are at most two.
  if (tIn > 0.0f) add(tIn, entry);
  if ((ray.flags & ShapeRay::kReportExits) != 0 && tOut < 1.0f) add(tOut, exit);
  return hits.Count() > 0;
}

// Maps a direction, whatever its length, to a cell of a cubic grid over the range -1 to 1 on each
// axis. With 4 cells per axis and m_halfCells 2, (0.6, 0, -0.8) gives 3.2, 2 and 0.4, hence cells
// 3, 2, 0 and index (0 * 4 + 2) * 4 + 3 = 11.
uint32_t ConvexShape::SupportCell(const PhysVector4& direction) const {
  const float length = std::sqrt(PhysVector4::Dot3(direction, direction).X());
  const float h = m_halfCells;
  uint32_t c[3];
  for (int k = 0; k < 3; ++k) {
    const float value = h + direction.Lane(k) * h / length;
    // Written as a negated test so that NaN lands here too; converting NaN or an out-of-range
    // negative to an unsigned integer is undefined.
    if (!(value >= 1.0f)) {
      c[k] = 0;  // also a zero or non-finite direction
    } else if (value >= static_cast<float>(m_lastCell)) {
      c[k] = m_lastCell;
    } else {
      c[k] = static_cast<uint32_t>(value);
    }
  }
  return (c[2] * m_cellsPerAxis + c[1]) * m_cellsPerAxis + c[0];
}

uint32_t ConvexShape::FindSupportVertex(const PhysVector4& direction) const {
  if (HasSupportTable()) {
    // The low bit tells the two kinds of entry apart. Entry 14 is vertex 7 outright; entry 9
    // starts a candidate list at position 4. In a list the low bit marks the last item, so 6, 11
    // means vertices 3 and 5, then stop.
    const uint32_t entry = m_supportEntries[SupportCell(direction)];
    if ((entry & 1) == 0) return entry >> 1;
    uint32_t at = entry >> 1;
    const uint32_t first = m_candidateLists[at];
    uint32_t best = first >> 1;
    // A list of one needs no dot product.
    if ((first & 1) != 0) return best;
    float bestDot = PhysVector4::Dot3(Vertex(best), direction).X();
    while (++at < m_candidateLists.count) {
      const uint32_t candidate = m_candidateLists[at];
      const float dot = PhysVector4::Dot3(Vertex(candidate >> 1), direction).X();
      if (dot > bestDot) {
        bestDot = dot;
        best = candidate >> 1;
      }
      if ((candidate & 1) != 0) break;
    }
    return best;
  }
  // Without a table every vertex is tried. The comparison is strict, so ties go to the lowest
  // index, and a NaN direction yields vertex 0.
  uint32_t best = 0;
  float bestDot = -3.4028235e38f;
  for (uint32_t i = 0; i < VertexCount(); ++i) {
    const float dot = PhysVector4::Dot3(Vertex(i), direction).X();
    if (dot > bestDot) {
      bestDot = dot;
      best = i;
    }
  }
  return best;
}

PhysVector4 ConvexShape::GetSupportSimd(const PhysVector4& direction) const {
  // FindSupportVertex returns index 0 even when there are no vertices, so the empty shape has to
  // be answered before Vertex is called.
  if (VertexCount() == 0) return PhysVector4::Zero();
  return Vertex(FindSupportVertex(direction));
}

void ConvexShape::GetSupport(float out[3], const float direction[3]) const {
  PhysVector4::StoreXyz(GetSupportSimd(PhysVector4::Make(direction[0], direction[1], direction[2], 0.0f)), out);
}

bool ConvexShape::Contains(const float p[3]) const {
  for (uint32_t i = 0; i < m_planes.count; ++i) {
    const FacePlane& plane = m_planes[i];
    const float d[3] = {p[0] - plane.point[0], p[1] - plane.point[1], p[2] - plane.point[2]};
    // Normals point outward, so one positive distance is enough to reject; a point exactly on a
    // face counts as inside.
    if (Dot(d, plane.normal) > 0.0f) return false;
  }
  return true;
}

bool ConvexShape::ContainsSimd(const PhysVector4& p) const {
  const float q[3] = {p.X(), p.Y(), p.Z()};
  return Contains(q);
}

void ConvexShape::GetCenterOfMass(float out[3]) const {
  for (int k = 0; k < 3; ++k) out[k] = m_centerOfMass[k];
}

// The constructor copies the geometry, recomputes the box and rebuilds the hull from the
// triangles; the steps after it carry over what cannot be had from points alone. The caller owns
// the result.
Shape* ConvexShape::Clone() const {
  const uint32_t vertexCount = VertexCount();
  auto* copy =
      new ConvexShape(vertexCount == 0 ? nullptr : &m_vertices.data[0].x, static_cast<uint16_t>(vertexCount),
                      m_triangles.count == 0 ? nullptr : m_triangles.data[0].index, m_triangles.count * 3, 0, 1);
  if (copy == nullptr) return nullptr;
  CopyBaseTo(copy);
  copy->m_volume = m_volume;
  std::memcpy(copy->m_centerOfMass, m_centerOfMass, sizeof m_centerOfMass);
  copy->m_inertia = m_inertia;
  copy->m_diameter = m_diameter;
  copy->m_supportEntries.SetCapacity(m_supportEntries.count);
  copy->m_candidateLists.SetCapacity(m_candidateLists.count);
  copy->m_planes.SetCapacity(m_planes.count);
  // If any of the three arrays was refused, the partial copy is deleted and null is returned.
  if (copy->m_supportEntries.capacity != m_supportEntries.count ||
      copy->m_candidateLists.capacity != m_candidateLists.count || copy->m_planes.capacity != m_planes.count) {
    delete copy;
    return nullptr;
  }
  // An empty array may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (m_supportEntries.count != 0) {
    std::memcpy(copy->m_supportEntries.data, m_supportEntries.data, sizeof(uint32_t) * m_supportEntries.count);
  }
  if (m_candidateLists.count != 0) {
    std::memcpy(copy->m_candidateLists.data, m_candidateLists.data, sizeof(uint32_t) * m_candidateLists.count);
  }
  if (m_planes.count != 0) std::memcpy(copy->m_planes.data, m_planes.data, sizeof(FacePlane) * m_planes.count);
  copy->m_supportEntries.count = m_supportEntries.count;
  copy->m_candidateLists.count = m_candidateLists.count;
  copy->m_planes.count = m_planes.count;
  // SupportCell computes its index from these numbers, so they must travel with the entries they
  // describe.
  copy->m_lastCell = m_lastCell;
  copy->m_cellsPerAxis = m_cellsPerAxis;
  copy->m_halfCells = m_halfCells;
  return copy;
}

// Reading.

namespace {

// Reads count elements of a trivially copyable type into a fresh array of
// exactly that size; false (error flag set by the reader) when short.
template <typename T>
bool ReadShapeArray(MotionDataReader& reader, PhysicsArray<T>& out, uint32_t count, uint32_t spare = 0) {
  out.SetCapacity(0);
  if (count + spare == 0) return true;
  out.SetCapacity(count + spare);
  if (out.capacity != count + spare) {
    reader.SetError();
    return false;
  }
  // Only count elements come from the data. Spare ones are included in the array's count but left
  // unset, so the caller must fill them.
  if (!reader.ReadBytes(out.data, static_cast<uint32_t>(sizeof(T)) * count)) {
    out.SetCapacity(0);
    return false;
  }
  out.count = count + spare;
  return true;
}

}  // namespace

void ConvexShape::Read(MotionDataReader& reader) {
  Shape::Read(reader);
  // Every later array is sized from these counts, so nothing more can be read without them. Past
  // this point a chunk that fails does not stop the ones after it.
  if (!reader.FindChunk(kChunkCounts, 12, 3, true)) return;
  const uint32_t vertexCount = reader.ReadU32();
  const uint32_t triangleCount = reader.ReadU32();
  const uint32_t planeCount = reader.ReadU32();
  // Triangles, support entries and hull indices name vertices in 16 bits,
  // and the plane array counts in 16 bits: larger counts are malformed.
  if (vertexCount > 0xFFFF || planeCount > 0xFFFF) {
    reader.SetError();
    return;
  }

  // 52 bytes are 13 floats: the volume, three for the centre of mass and nine for the inertia
  // rows, whose fourth lane is not stored and is set to zero.
  if (reader.FindChunk(kChunkMass, 52, 3, true)) {
    m_volume = reader.ReadF32();
    for (float& c : m_centerOfMass) c = reader.ReadF32();
    for (PhysVector4& row : m_inertia.row) {
      const float x = reader.ReadF32(), y = reader.ReadF32(), z = reader.ReadF32();
      row = PhysVector4::Make(x, y, z, 0.0f);
    }
  }
  // 28 bytes are seven floats: the box minimum, its maximum, then the diameter.
  if (reader.FindChunk(kChunkBounds, 28, 3, true)) {
    for (float& b : m_box) b = reader.ReadF32();
    m_diameter = reader.ReadF32();
  }
  if (reader.FindCountedChunk(kChunkVertices, vertexCount, sizeof(HullPoint), 0, 3, true) &&
      ReadShapeArray(reader, m_vertices, vertexCount, 1)) {
    m_vertices[vertexCount] = {0.0f, 0.0f, 0.0f};
  }
  if (reader.FindCountedChunk(kChunkTriangles, triangleCount, sizeof(ConvexTriangle), 0, 3, true) &&
      ReadShapeArray(reader, m_triangles, triangleCount)) {
    // A triangle past the vertices would make every later use of the
    // triangles (cloning, rebuilding the hull) read out of bounds.
    for (uint32_t t = 0; t < m_triangles.count; ++t) {
      for (uint16_t i : m_triangles[t].index) {
        if (i >= VertexCount()) {
          reader.SetError();
          m_triangles.SetCapacity(0);
          // This leaves only the inner loop, before it touches the dropped array again; the outer
          // loop then ends because the count is zero.
          break;
        }
      }
    }
  }
  if (reader.FindCountedChunk(kChunkPlanes, planeCount, sizeof(FacePlane), 0, 3, true)) {
    m_planes.SetCapacity(0);
    m_planes.SetCapacity(planeCount);
    if (m_planes.capacity == planeCount &&
        (planeCount == 0 || reader.ReadBytes(m_planes.data, static_cast<uint32_t>(sizeof(FacePlane)) * planeCount))) {
      m_planes.count = static_cast<uint16_t>(planeCount);
    } else {
      m_planes.SetCapacity(0);
      reader.SetError();
    }
  }
  // Needs the vertices already in place, since the table is checked against them. On failure the
  // entries, lists and grid numbers are cleared together, so no half-read grid remains.
  if (reader.FindChunk(kChunkSupportHeader, 16, 3, true) && !ReadSupportTable(reader)) {
    reader.SetError();
    m_supportEntries.SetCapacity(0);
    m_candidateLists.SetCapacity(0);
    m_lastCell = 0;
    m_cellsPerAxis = 0;
    m_halfCells = 0.0f;
  }
  ReadHull(reader);
}

bool ConvexShape::ReadSupportTable(MotionDataReader& reader) {
  m_lastCell = reader.ReadU32();
  m_cellsPerAxis = reader.ReadU32();
  m_halfCells = reader.ReadF32();
  const uint32_t listLength = reader.ReadU32();
  const uint32_t n = m_cellsPerAxis;
  // Bounding n comes before cubing it, and m_lastCell being n - 1 keeps every index from
  // SupportCell below n * n * n. m_halfCells needs no check because SupportCell clamps whatever it
  // produces.
  if (n == 0 || n > kMaxCellsPerAxis || m_lastCell != n - 1) return false;
  const uint32_t cells = n * n * n;
  if (!reader.FindCountedChunk(kChunkSupportEntries, cells, 4, 0, 3, true) ||
      !ReadShapeArray(reader, m_supportEntries, cells)) {
    return false;
  }
  if (!reader.FindCountedChunk(kChunkCandidates, listLength, 4, 0, 3, true) ||
      !ReadShapeArray(reader, m_candidateLists, listLength)) {
    return false;
  }
  return SupportTableIsSound();
}

// Every entry names a vertex, or the start of a candidate list of vertices;
// the array's last entry ends a list, so every walk stops inside it.
bool ConvexShape::SupportTableIsSound() const {
  const uint32_t vertices = VertexCount();
  const uint32_t length = m_candidateLists.count;
  if (vertices == 0) return false;
  // FindSupportVertex walks until it meets a set low bit, so the final item must carry one.
  if (length != 0 && (m_candidateLists[length - 1] & 1) == 0) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if ((m_candidateLists[i] >> 1) >= vertices) return false;
  }
  for (uint32_t i = 0; i < m_supportEntries.count; ++i) {
    const uint32_t e = m_supportEntries[i];
    // The limit depends on the entry's kind. With 8 vertices and 5 list items, 14 (vertex 7) and 9
    // (position 4) pass, while 16 (vertex 8) and 11 (position 5) fail.
    if ((e >> 1) >= ((e & 1) == 0 ? vertices : length)) return false;
  }
  return true;
}

// Any earlier hull is freed first, so reading again does not leak it. The new one stays local
// until every check has passed, so m_hull is either null or a complete hull.
void ConvexShape::ReadHull(MotionDataReader& reader) {
  ConvexHull::Free(m_hull);
  m_hull = nullptr;
  if (!reader.FindChunk(kChunkHullCounts, 10, 3, true)) return;
  const uint16_t vertexCount = reader.ReadU16();
  const uint16_t faceCount = reader.ReadU16();
  const uint16_t edgeCount = reader.ReadU16();
  const uint32_t indexCount = reader.ReadU32();
  // The index area must fit what the data can still hold before the block
  // is sized from it.
  if (uint64_t{indexCount} * 2 > reader.RemainingInBlob()) {
    reader.SetError();
    return;
  }
  ConvexHull* hull = ConvexHull::Allocate(vertexCount, faceCount, edgeCount, indexCount);
  if (hull == nullptr) {
    reader.SetError();
    return;
  }
  // The && chain stops at the first chunk that is absent or short, so each block is read only
  // after its own chunk was found.
  const bool complete = reader.FindCountedChunk(kChunkHullVertices, vertexCount, sizeof(HullPoint), 0, 3, true) &&
                        reader.ReadBytes(hull->vertices, sizeof(HullPoint) * vertexCount) &&
                        reader.FindCountedChunk(kChunkHullFaces, faceCount, sizeof(HullFace), 0, 3, true) &&
                        reader.ReadBytes(hull->faces, sizeof(HullFace) * faceCount) &&
                        reader.FindCountedChunk(kChunkHullEdges, edgeCount, sizeof(HullEdge), 0, 3, true) &&
                        reader.ReadBytes(hull->edges, sizeof(HullEdge) * edgeCount) &&
                        reader.FindCountedChunk(kChunkHullIndices, indexCount, 2, 0, 3, true) &&
                        reader.ReadBytes(hull->indices, 2 * indexCount);
  // Each loop below also tests this flag, so after an incomplete read none of the unfilled hull
  // memory is examined.
  bool sound = complete;
  for (uint32_t f = 0; f < faceCount && sound; ++f) {
    const HullFace& face = hull->faces[f];
    sound =
        face.vertexCount <= ConvexHull::kMaxFaceVertices && uint32_t{face.firstIndex} + face.vertexCount <= indexCount;
  }
  for (uint32_t i = 0; i < indexCount && sound; ++i) sound = hull->indices[i] < vertexCount;
  for (uint32_t e = 0; e < edgeCount && sound; ++e) {
    const HullEdge& edge = hull->edges[e];
    sound = edge.vertex[0] < vertexCount && edge.vertex[1] < vertexCount && edge.face[0] < faceCount &&
            edge.face[1] < faceCount;
  }
  if (!sound) {
    reader.SetError();
    ConvexHull::Free(hull);
    return;
  }
  m_hull = hull;
}

// Registers the maker that creates an empty shape and fills it through Read. The shape is returned
// even when reading fails, so the caller must look at the reader's error state and not only for
// null.
void InstallConvexShapeMaker(MotionObjectRegistry& registry) {
  registry.SetShapeMaker(kShapeConvex, [](MotionDataReader& reader) -> Shape* {
    auto* shape = new ConvexShape();
    if (shape == nullptr) return nullptr;
    shape->DropMaterial();
    shape->Read(reader);
    return shape;
  });
}

}  // namespace motion
