/*
 * Turns a closed triangle surface into a convex hull record with polygon faces and shared edges,
 * stored in one memory block. Each triangle first becomes a face with its own vertex loop; edges
 * are then found by matching opposite steps in those loops, and neighbouring faces that are nearly
 * coplanar are joined across their edge. Edges refer to faces by index, so each removal of a face
 * must also correct the edge list. The finished lists are last copied into a block whose size is
 * worked out from their counts.
 */
#include "runtime/convexhull.h"

#include <cmath>
#include <cstring>

#include "runtime/physicsallocator.h"
#include "runtime/physicsarray.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// About 2.9 degrees. This is only the first test: the joined polygon must also pass the plane and
// convexity checks.
constexpr float kMergeAngle = 0.05f;      // radians between two face normals
constexpr float kPlaneTolerance = 5e-4f;  // of merged vertices, and of convexity

// A face while the hull is built: its plane and its growing vertex loop.
struct WorkFace {
  Float3 normal;
  float d;
  PhysicsArray<uint16_t> loop;
};

// Working state for one build. The steps run in the order MakeFaces, MakeEdges,
// MergeCoplanarFaces, WriteBlock, each using the lists the one before it left. The vertex array is
// borrowed and must outlive the object. Copying is barred because the destructor releases the
// loops, which two copies would both do.
class HullMaker {
 public:
  HullMaker(const float* vertices, uint32_t vertexCount) : m_vertices(vertices), m_vertexCount(vertexCount) {}
  ~HullMaker() { FreeFaces(); }
  HullMaker(const HullMaker&) = delete;
  HullMaker& operator=(const HullMaker&) = delete;

  bool MakeFaces(const uint16_t* indices, uint32_t triangleCount);
  bool MakeEdges();
  void MergeCoplanarFaces();
  ConvexHull* WriteBlock() const;

 private:
  Float3 Vertex(uint16_t i) const { return {m_vertices[3 * i], m_vertices[3 * i + 1], m_vertices[3 * i + 2]}; }
  // The first face after `after` whose loop holds the step v -> u, or -1.
  int32_t FindFaceWithEdge(int32_t after, uint16_t u, uint16_t v) const;
  // The loop position p where (loop[p], loop[p + 1]) is {u, v} in either
  // direction, the loop being closed; -1 when none.
  static int32_t FindEdgeInLoop(const PhysicsArray<uint16_t>& loop, uint16_t u, uint16_t v);
  uint32_t CountIndices() const;
  bool IsConvexLoop(const PhysicsArray<uint16_t>& loop, const Float3& n) const;
  static bool MergeLoops(PhysicsArray<uint16_t>& out, const PhysicsArray<uint16_t>& f, int32_t atF,
                         const PhysicsArray<uint16_t>& g, int32_t atG);
  void NewellPlane(const PhysicsArray<uint16_t>& loop, Float3& normal, float& d) const;
  void RemapEdgeFace(uint16_t newFace, uint16_t oldFace);
  void FreeFaces();

  const float* m_vertices;
  uint32_t m_vertexCount;
  PhysicsArray<WorkFace> m_faces;
  PhysicsArray<HullEdge> m_edges;
};

bool HullMaker::MakeFaces(const uint16_t* indices, uint32_t triangleCount) {
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const uint16_t i = indices[3 * t], j = indices[3 * t + 1], k = indices[3 * t + 2];
    const Float3 a = Vertex(i), b = Vertex(j), c = Vertex(k);
    WorkFace face{};
    face.normal = Normalize(Cross(Sub(b, a), Sub(c, a)));
    face.d = Dot(face.normal, a);
    // The face goes into the list before its loop is filled, so that if a later append is refused
    // the destructor still finds the loop and frees it.
    if (!m_faces.Append(face)) return false;
    PhysicsArray<uint16_t>& loop = m_faces[m_faces.count - 1].loop;
    if (!loop.Append(i) || !loop.Append(j) || !loop.Append(k)) return false;
  }
  return true;
}

int32_t HullMaker::FindFaceWithEdge(int32_t after, uint16_t u, uint16_t v) const {
  for (uint32_t f = static_cast<uint32_t>(after) + 1; f < m_faces.count; ++f) {
    const PhysicsArray<uint16_t>& loop = m_faces[f].loop;
    for (uint32_t p = 0; p < loop.count; ++p) {
      if (loop[p] == v && loop[(p + 1) % loop.count] == u) return static_cast<int32_t>(f);
    }
  }
  return -1;
}

// Walks each loop and records an edge the first time it is met. Triangles (0,1,2) and (0,2,3) give
// five edges: face 0 adds 2-0, 0-1 and 1-2, the first of them shared with face 1; face 1 adds 3-0
// and 2-3 and skips 0-2.
bool HullMaker::MakeEdges() {
  for (uint32_t i = 0; i < m_faces.count; ++i) {
    const PhysicsArray<uint16_t>& loop = m_faces[i].loop;
    // Starting from the last vertex makes the first step the one that closes the loop.
    uint16_t u = loop[loop.count - 1];
    for (uint32_t p = 0; p < loop.count; ++p) {
      const uint16_t v = loop[p];
      bool seen = false;
      for (uint32_t e = 0; e < m_edges.count && !seen; ++e)
        seen = m_edges[e].vertex[0] == v && m_edges[e].vertex[1] == u;
      if (!seen) {
        // With both faces wound the same way, the neighbour runs along the edge backwards, v to u.
        // Searching only later faces is enough, since an earlier one would have recorded the edge
        // already.
        const int32_t j = FindFaceWithEdge(static_cast<int32_t>(i), u, v);
        const HullEdge edge = {{u, v}, {static_cast<uint16_t>(i), static_cast<uint16_t>(j < 0 ? i : j)}};
        if (!m_edges.Append(edge)) return false;
      }
      u = v;
    }
  }
  return true;
}

int32_t HullMaker::FindEdgeInLoop(const PhysicsArray<uint16_t>& loop, uint16_t u, uint16_t v) {
  for (uint32_t p = 0; p < loop.count; ++p) {
    const uint16_t a = loop[p], b = loop[(p + 1) % loop.count];
    if ((a == u && b == v) || (a == v && b == u)) return static_cast<int32_t>(p);
  }
  return -1;
}

uint32_t HullMaker::CountIndices() const {
  uint32_t n = 0;
  for (uint32_t f = 0; f < m_faces.count; ++f) n += m_faces[f].loop.count;
  return n;
}

bool HullMaker::IsConvexLoop(const PhysicsArray<uint16_t>& loop, const Float3& n) const {
  uint16_t a = loop[loop.count - 1];
  for (uint32_t p = 0; p < loop.count; ++p) {
    const uint16_t b = loop[p];
    const Float3 va = Vertex(a);
    // For a counter-clockwise loop this points out of the polygon, in its plane: an edge along +x
    // with normal +z gives -y. The loop is convex when no other vertex lies further out than the
    // tolerance.
    const Float3 m = Normalize(Cross(Sub(Vertex(b), va), n));
    const float offset = Dot(m, va);
    for (uint32_t q = 0; q < loop.count; ++q) {
      const uint16_t w = loop[q];
      if (w == a || w == b) continue;
      if (Dot(m, Vertex(w)) - offset > kPlaneTolerance) return false;
    }
    a = b;
  }
  return true;
}

// Each loop without its vertex at the shared edge's position, starting
// after it, F's first: the two polygons joined along the edge, neither
// reversed.
bool HullMaker::MergeLoops(PhysicsArray<uint16_t>& out, const PhysicsArray<uint16_t>& f, int32_t atF,
                           const PhysicsArray<uint16_t>& g, int32_t atG) {
  // Dropping one end of the edge from each loop keeps both ends once in the result. Joining
  // (0,1,2) and (0,2,3) along 2-0, found at places 2 and 0, gives 0, 1 from F and 2, 3 from G.
  for (uint32_t k = 0; k + 1 < f.count; ++k) {
    if (!out.Append(f[(static_cast<uint32_t>(atF) + 1 + k) % f.count])) return false;
  }
  for (uint32_t k = 0; k + 1 < g.count; ++k) {
    if (!out.Append(g[(static_cast<uint32_t>(atG) + 1 + k) % g.count])) return false;
  }
  return true;
}

// Newell's method: the sum over all edges is a vector along the normal, twice the polygon's area
// long, so a loop that is not quite flat still gets a balanced plane. For the unit square in z =
// 0, counter-clockwise, the sum is (0, 0, 2). The plane is placed through the mean of the
// vertices.
void HullMaker::NewellPlane(const PhysicsArray<uint16_t>& loop, Float3& normal, float& d) const {
  Float3 sum = {0, 0, 0};
  Float3 centre = {0, 0, 0};
  for (uint32_t p = 0; p < loop.count; ++p) {
    const Float3 a = Vertex(loop[p]);
    const Float3 b = Vertex(loop[(p + 1) % loop.count]);
    sum.x += (a.y - b.y) * (a.z + b.z);
    sum.y += (a.z - b.z) * (a.x + b.x);
    sum.z += (a.x - b.x) * (a.y + b.y);
    centre.x += a.x;
    centre.y += a.y;
    centre.z += a.z;
  }
  const float inverse = 1.0f / static_cast<float>(loop.count);
  normal = Normalize(sum);
  d = Dot(normal, {centre.x * inverse, centre.y * inverse, centre.z * inverse});
}

// Both face fields are looked at: an edge that names the old face on both
// sides must not keep a face index that is about to be reused.
void HullMaker::RemapEdgeFace(uint16_t newFace, uint16_t oldFace) {
  for (uint32_t e = 0; e < m_edges.count; ++e) {
    for (uint16_t& face : m_edges[e].face) {
      if (face == oldFace) face = newFace;
    }
  }
}

void HullMaker::MergeCoplanarFaces() {
  // Counting down goes with the swap removal below: the edge moved into place e has already been
  // visited. Faces grow as the pass goes on, so each test uses the planes and loops as merged so
  // far.
  for (uint32_t e = m_edges.count; e-- > 0;) {
    const HullEdge edge = m_edges[e];
    const uint16_t f = edge.face[0], g = edge.face[1];
    if (f == g) continue;  // a boundary edge: nothing to merge with
    WorkFace& F = m_faces[f];
    WorkFace& G = m_faces[g];
    float cosine = Dot(F.normal, G.normal) / (std::sqrt(Dot(F.normal, F.normal)) * std::sqrt(Dot(G.normal, G.normal)));
    // Rounding can put the cosine just outside -1 to 1, where acos returns NaN.
    cosine = cosine < -1.0f ? -1.0f : (cosine > 1.0f ? 1.0f : cosine);
    if (!(std::acos(cosine) < kMergeAngle)) continue;

    const int32_t atF = FindEdgeInLoop(F.loop, edge.vertex[0], edge.vertex[1]);
    const int32_t atG = FindEdgeInLoop(G.loop, edge.vertex[0], edge.vertex[1]);
    if (atF < 0 || atG < 0) continue;
    PhysicsArray<uint16_t> merged;
    if (!MergeLoops(merged, F.loop, atF, G.loop, atG)) {
      merged.SetCapacity(0);
      continue;
    }
    Float3 normal;
    float d;
    NewellPlane(merged, normal, d);
    // A small angle alone does not make a flat polygon. Two unit squares bent by 0.04 radians pass
    // the angle test, yet their shared edge lies about 0.013 off the common plane, far over the
    // tolerance, so they stay apart.
    bool flat = true;
    for (uint32_t p = 0; p < merged.count && flat; ++p)
      flat = std::fabs(Dot(normal, Vertex(merged[p])) - d) <= kPlaneTolerance;
    if (!flat || !IsConvexLoop(merged, normal)) {
      // No face has taken over this loop, so it must be released here.
      merged.SetCapacity(0);
      continue;
    }

    m_edges.RemoveAtSwap(e);
    F.loop.SetCapacity(0);
    F.loop = merged;
    F.normal = normal;
    F.d = d;
    // Edges leave index g before the last face moves into it; the other way round, the two faces'
    // edges could no longer be told apart. With f = 1, g = 2 and last = 5, edges naming 2 now name
    // 1, face 5 moves to slot 2, and edges naming 5 then name 2. This also holds when f itself is
    // the last face.
    RemapEdgeFace(f, g);
    G.loop.SetCapacity(0);
    const uint16_t last = static_cast<uint16_t>(m_faces.count - 1);
    if (g != last) {
      m_faces[g] = m_faces[last];
      RemapEdgeFace(g, last);
    }
    --m_faces.count;
  }
}

ConvexHull* HullMaker::WriteBlock() const {
  const uint32_t indexCount = CountIndices();
  ConvexHull* hull = ConvexHull::Allocate(static_cast<uint16_t>(m_vertexCount), static_cast<uint16_t>(m_faces.count),
                                          static_cast<uint16_t>(m_edges.count), indexCount);
  if (hull == nullptr) return nullptr;
  // All input vertices are copied, used or not, so the indices in loops and edges stay valid
  // without renumbering.
  if (m_vertexCount != 0) std::memcpy(hull->vertices, m_vertices, sizeof(HullPoint) * m_vertexCount);
  uint32_t first = 0;
  for (uint32_t f = 0; f < m_faces.count; ++f) {
    const WorkFace& face = m_faces[f];
    HullFace& out = hull->faces[f];
    out.plane[0] = face.normal.x;
    out.plane[1] = face.normal.y;
    out.plane[2] = face.normal.z;
    out.plane[3] = face.d;
    out.vertexCount = static_cast<uint16_t>(face.loop.count);
    // Loops are stored end to end: lengths 4, 4 and 3 start at 0, 4 and 8.
    out.firstIndex = static_cast<uint16_t>(first);
    std::memcpy(hull->indices + first, face.loop.data, sizeof(uint16_t) * face.loop.count);
    first += face.loop.count;
  }
  if (m_edges.count != 0) std::memcpy(hull->edges, m_edges.data, sizeof(HullEdge) * m_edges.count);
  return hull;
}

void HullMaker::FreeFaces() {
  // The loops go first, since they can be reached only through the face array.
  for (uint32_t f = 0; f < m_faces.count; ++f) m_faces[f].loop.SetCapacity(0);
  m_faces.SetCapacity(0);
  m_edges.SetCapacity(0);
}

}  // namespace

// Must count the same parts as Allocate lays out. A cube with 8 vertices, 6 faces, 12 edges and 24
// indices takes 40 + 96 + 120 + 96 + 48 = 400 bytes.
size_t ConvexHull::BlockSize(uint32_t vertexCount, uint32_t faceCount, uint32_t edgeCount, uint32_t indexCount) {
  return sizeof(ConvexHull) + sizeof(HullPoint) * size_t{vertexCount} + sizeof(HullFace) * size_t{faceCount} +
         sizeof(HullEdge) * size_t{edgeCount} + sizeof(uint16_t) * size_t{indexCount};
}

ConvexHull* ConvexHull::Allocate(uint16_t vertexCount, uint16_t faceCount, uint16_t edgeCount, uint32_t indexCount) {
  const size_t size = BlockSize(vertexCount, faceCount, edgeCount, indexCount);
  auto* block = static_cast<unsigned char*>(PhysicsAlloc(size, 16));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  auto* hull = reinterpret_cast<ConvexHull*>(block);
  // Every array starts at a multiple of its element's alignment: the header
  // is a multiple of 8, points and faces of 4, edges of 2.
  size_t at = sizeof(ConvexHull);
  // For that cube the vertices start at byte 40, the faces at 136, the edges at 256 and the
  // indices at 352.
  hull->vertices = reinterpret_cast<HullPoint*>(block + at);
  at += sizeof(HullPoint) * size_t{vertexCount};
  hull->faces = reinterpret_cast<HullFace*>(block + at);
  at += sizeof(HullFace) * size_t{faceCount};
  hull->edges = reinterpret_cast<HullEdge*>(block + at);
  at += sizeof(HullEdge) * size_t{edgeCount};
  hull->indices = reinterpret_cast<uint16_t*>(block + at);
  hull->vertexCount = vertexCount;
  hull->faceCount = faceCount;
  hull->edgeCount = edgeCount;
  return hull;
}

// The arrays lie inside the block, so this one call releases them too; their pointers must not be
// freed on their own.
void ConvexHull::Free(ConvexHull* hull) { PhysicsFree(hull); }

ConvexHull* ConvexHull::FromTriangles(const float* vertices, uint32_t vertexCount, const uint16_t* indices,
                                      uint32_t triangleCount) {
  HullMaker maker(vertices, vertexCount);
  // Returning early is enough on failure, as the maker's destructor frees the partial lists. A
  // merge that cannot be done is no failure: those faces just stay separate.
  if (!maker.MakeFaces(indices, triangleCount) || !maker.MakeEdges()) return nullptr;
  maker.MergeCoplanarFaces();
  return maker.WriteBlock();
}

// The block does not store its index count, so it is taken as the furthest end of any face's
// range: faces starting at 0 with 4 vertices and at 4 with 3 give 7. A hull without faces gives 0.
uint32_t ConvexHull::IndexCount() const {
  uint32_t n = 0;
  for (uint32_t f = 0; f < faceCount; ++f) {
    const uint32_t end = uint32_t{faces[f].firstIndex} + faces[f].vertexCount;
    if (end > n) n = end;
  }
  return n;
}

}  // namespace motion
