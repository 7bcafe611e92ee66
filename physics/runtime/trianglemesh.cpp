/*
 * Builds, loads and ray-tests indexed triangle meshes. Create copies the arrays, drops degenerate
 * triangles unless told otherwise, then derives the bounding tree, the coplanar face groups and,
 * on request, the edge table; Read fills the same arrays from stored chunks and validates them.
 * The ray queries get candidate triangles from the tree and pass each to HitTriangle, which
 * applies the shape's scale, materials and facing rule. The derived arrays index m_triangles, so
 * they must be built after that array has its final order.
 */
#include "runtime/trianglemesh.h"

#include <cmath>
#include <cstring>

#include "runtime/hostcallbacks.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// Serves two tests: as a squared length it rejects edges up to 1e-4 long, and as a squared sine it
// rejects corners whose sides are within about 1e-4 radians of a line.
constexpr float kDegenerateEps = 1e-8f;

}  // namespace

// Normalises direction * length, so direction need not be a unit vector: (0,0,2) with length 3
// gives m_len2 36 and m_u (0,0,1). A zero segment leaves m_len2 at 0, which Hit tests before
// anything else.
RayTriangle::RayTriangle(const float origin[3], const float direction[3], float length) {
  for (int k = 0; k < 3; ++k) {
    m_origin[k] = origin[k];
    m_u[k] = direction[k] * length;
  }
  m_len2 = Dot(m_u, m_u);
  if (m_len2 <= 0.0f) return;
  const float inv = 1.0f / std::sqrt(m_len2);
  for (float& x : m_u) x *= inv;
}

// Solves for the barycentric weights beta and gamma and then the distance, leaving as soon as one
// is out of range. The sign of det is not tested, so both sides of the triangle count; tolerance
// widens the triangle in barycentric units. *t is written only on a hit.
bool RayTriangle::Hit(const float a[3], const float b[3], const float c[3], float tolerance, float* t) const {
  if (m_len2 <= 0.0f) return false;
  float e1[3], e2[3], p[3], s[3], q[3];
  Sub(e1, b, a);
  Sub(e2, c, a);
  Cross(p, m_u, e2);
  const float det = Dot(e1, p);
  // Zero means that the ray is parallel to the plane or the triangle has no area; the divisions
  // below need it nonzero.
  if (det == 0.0f) return false;
  Sub(s, m_origin, a);
  const float beta = Dot(s, p) / det;
  if (beta < -tolerance || beta > 1.0f + tolerance) return false;
  Cross(q, s, e1);
  const float gamma = Dot(m_u, q) / det;
  if (gamma < -tolerance || beta + gamma > 1.0f + tolerance) return false;
  const float dist = Dot(e2, q) / det;
  // The sign is tested first because squaring would lose it; the squared comparison saves a root.
  if (dist < 0.0f || dist * dist > m_len2) return false;
  *t = dist;
  return true;
}

bool RayTriangle::Intersect(const float origin[3], const float direction[3], float length, const float a[3],
                            const float b[3], const float c[3], float tolerance, float* t) {
  return RayTriangle(origin, direction, length).Hit(a, b, c, tolerance, t);
}

TriangleMesh::TriangleMesh() {
  if (g_root != nullptr) g_root->Meshes().Add(this);
}

TriangleMesh::TriangleMesh(const float* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                           uint32_t flag) {
  // One spare point beyond the count, as Read also allots; it is not counted, so no index may
  // refer to it.
  m_vertices.SetCapacity(vertexCount + 1);
  if (vertexCount != 0) std::memcpy(m_vertices.data, vertices, sizeof(MeshPoint) * vertexCount);
  m_vertices.count = vertexCount;
  const uint32_t triangleCount = indexCount / 3;
  if (triangleCount != 0) {
    m_triangles.SetCapacity(triangleCount);
    std::memcpy(m_triangles.data, indices, sizeof(MeshTriangle) * triangleCount);
    m_triangles.count = triangleCount;
  }
  // The flag is read twice: here only the value 1 keeps degenerate triangles, while FinishBuild
  // makes the edge table for any nonzero low byte. So 0 removes them without a table, 1 keeps them
  // with a table, and 2 removes them with a table.
  if (flag != 1) RemoveDegenerateTriangles();
  if (m_triangles.count != 0) {
    m_faceGroups.SetCapacity(m_triangles.count);
    m_faceGroups.count = m_triangles.count;
    // One group per triangle to start with; BuildFaceGroups overwrites this when the mesh comes
    // from Create.
    for (uint32_t i = 0; i < m_triangles.count; ++i) m_faceGroups[i] = static_cast<uint16_t>(i);
  }
  if (g_root != nullptr) g_root->Meshes().Add(this);
}

TriangleMesh::~TriangleMesh() {
  // Sent before anything is torn down, while the mesh is still registered and its arrays are
  // filled.
  NotifyMeshEvent(this, kHostEventDestroyed, m_hostUserData);
  if (g_root != nullptr) g_root->Meshes().Remove(this);
  m_cornerEdges.SetCapacity(0);
  m_edges.SetCapacity(0);
  m_tree.Release();
  m_faceGroups.SetCapacity(0);
  m_sourceIndex.SetCapacity(0);
  m_sourceTriangles.SetCapacity(0);
  m_triangles.SetCapacity(0);
  m_vertices.SetCapacity(0);
}

TriangleMesh* TriangleMesh::Create(const char* /*name*/, const float* vertices, uint32_t vertexCount,
                                   const uint16_t* indices, uint32_t indexCount, uint32_t flag, bool fast) {
  // Counts and indices are 16-bit; an index past the points would be read
  // by every query.
  if (vertexCount > 0xFFFFu || indexCount / 3 > 0xFFFFu) return nullptr;
  // The rounding ignores an incomplete last triangle, as the constructor does: 8 indices are
  // checked and copied as 6, two triangles.
  for (uint32_t i = 0; i < indexCount / 3 * 3; ++i)
    if (indices[i] >= vertexCount) return nullptr;
  TriangleMesh* mesh = new TriangleMesh(vertices, vertexCount, indices, indexCount, flag);
  mesh->FinishBuild(flag, fast);
  return mesh;
}

// Tests the three squared edge lengths, then each pair of edges by |x|^2 = |e|^2 |f|^2 sin^2,
// which needs no root or division. Survivors keep their order.
void TriangleMesh::RemoveDegenerateTriangles() {
  const uint32_t n = m_triangles.count;
  PhysicsArray<uint16_t> kept;
  for (uint32_t i = 0; i < n; ++i) {
    const MeshTriangle& t = m_triangles[i];
    const float* a = &m_vertices[t.v[0]].x;
    const float* b = &m_vertices[t.v[1]].x;
    const float* c = &m_vertices[t.v[2]].x;
    float ab[3], ac[3], bc[3], x[3];
    Sub(ab, b, a);
    Sub(ac, c, a);
    Sub(bc, c, b);
    const float lab = Dot(ab, ab), lac = Dot(ac, ac), lbc = Dot(bc, bc);
    bool degenerate = lab <= kDegenerateEps || lac <= kDegenerateEps || lbc <= kDegenerateEps;
    Cross(x, ac, ab);
    degenerate = degenerate || kDegenerateEps * lab * lac >= Dot(x, x);
    Cross(x, bc, ac);
    degenerate = degenerate || kDegenerateEps * lac * lbc >= Dot(x, x);
    Cross(x, bc, ab);
    degenerate = degenerate || kDegenerateEps * lbc * lab >= Dot(x, x);
    if (!degenerate) kept.Append(static_cast<uint16_t>(i));
  }
  // The source arrays are filled only when something was dropped; an empty m_sourceIndex means
  // that numbers are unchanged. If triangle 1 of 4 goes, m_sourceIndex is {0, 2, 3} and new
  // triangle 1 is reported as 2.
  if (kept.count != n) {
    m_sourceTriangles.SetCapacity(n);
    std::memcpy(m_sourceTriangles.data, m_triangles.data, sizeof(MeshTriangle) * n);
    m_sourceTriangles.count = n;
    for (uint32_t i = 0; i < kept.count; ++i) m_triangles[i] = m_sourceTriangles[kept[i]];
    m_triangles.count = kept.count;
    m_sourceIndex.SetCapacity(kept.count);
    if (kept.count != 0) std::memcpy(m_sourceIndex.data, kept.data, sizeof(uint16_t) * kept.count);
    m_sourceIndex.count = kept.count;
  }
  kept.SetCapacity(0);
}

// Runs on the final triangle list. The twin table is scratch data shared by the two builders and
// freed here.
void TriangleMesh::FinishBuild(uint32_t flag, bool fast) {
  m_tree.BuildFromTriangles(&m_vertices.data[0].x, &m_triangles.data[0].v[0], m_triangles.count * 3, fast);
  int32_t* twins = FindTwinCorners();
  BuildFaceGroups(twins);
  if ((flag & 0xFF) != 0) BuildEdgeTable(twins);
  PhysicsFree(twins);
}

// Corner i stands for the half-edge from its previous corner to itself, and twins[i] is the corner
// of the opposite half-edge or -1. In triangles (0,1,2) and (2,1,3), corner 2 is edge 1 to 2 and
// corner 4 is edge 2 to 1, so they become twins. The caller frees the result with PhysicsFree.
int32_t* TriangleMesh::FindTwinCorners() const {
  const uint32_t corners = m_triangles.count * 3;
  int32_t* twins = static_cast<int32_t*>(PhysicsAlloc(sizeof(int32_t) * (corners + 1), 16));
  // Per vertex, unmatched half-edges ending there, newest first.
  int32_t* head = static_cast<int32_t*>(PhysicsAlloc(sizeof(int32_t) * (m_vertices.count + 1), 16));
  int32_t* next = static_cast<int32_t*>(PhysicsAlloc(sizeof(int32_t) * (corners + 1), 16));
  for (uint32_t v = 0; v < m_vertices.count; ++v) head[v] = -1;
  const uint16_t* index = &m_triangles.data[0].v[0];
  // Wraps inside the triangle: the corner before 3 is 5, the one before 4 is 3.
  auto previous = [](uint32_t i) { return i % 3 == 0 ? i + 2 : i - 1; };
  // The vertex opposite the half-edge ending at i. Requiring it to differ keeps a triangle from
  // pairing with its own flipped copy, as (0,1,2) with (0,2,1).
  auto third = [&](uint32_t i) { return index[i % 3 == 2 ? i - 2 : i + 1]; };
  for (uint32_t i = 0; i < corners; ++i) {
    twins[i] = -1;
    const uint16_t a = index[previous(i)];
    const uint16_t b = index[i];
    bool matched = false;
    for (int32_t j = head[a]; j >= 0; j = next[j]) {
      // j ends at a; it starts at b when its previous corner is b.
      // Only unmatched half-edges: a third triangle on an edge would otherwise
      // take its twin away and leave a corner pointing at a half-edge that no
      // longer points back (and without an edge in the edge table).
      if (twins[j] == -1 && index[previous(static_cast<uint32_t>(j))] == b &&
          third(static_cast<uint32_t>(j)) != third(i)) {
        twins[i] = j;
        twins[j] = static_cast<int32_t>(i);
        matched = true;
        break;
      }
    }
    // A matched corner need not be listed, since it can take no second twin. Its partner stays in
    // its list and is passed over by the twins test.
    if (!matched) {
      next[i] = head[b];
      head[b] = static_cast<int32_t>(i);
    }
  }
  PhysicsFree(next);
  PhysicsFree(head);
  return twins;
}

// Flood-fills over twin edges into neighbours whose far corner lies in the current triangle's
// plane. 0xFFFF marks a triangle not reached yet, and group numbers start at 2.
void TriangleMesh::BuildFaceGroups(const int32_t* twins) {
  const uint32_t n = m_triangles.count;
  if (n == 0) return;
  m_faceGroups.SetCapacity(n);
  m_faceGroups.count = n;
  for (uint32_t i = 0; i < n; ++i) m_faceGroups[i] = 0xFFFF;
  // Room for n is enough: a triangle gets its group before it is queued, so it enters at most
  // once.
  uint16_t* queue = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * n, 16));
  uint32_t counter = 1;
  const uint16_t* index = &m_triangles.data[0].v[0];
  for (uint32_t t = 0; t < n; ++t) {
    if (m_faceGroups[t] != 0xFFFF) continue;
    ++counter;
    m_faceGroups[t] = static_cast<uint16_t>(counter);
    uint32_t head = 0, tail = 0;
    uint32_t visit = t;
    for (;;) {
      const float* a = &m_vertices[index[visit * 3]].x;
      float e1[3], e2[3], cr[3];
      Sub(e1, &m_vertices[index[visit * 3 + 1]].x, a);
      Sub(e2, &m_vertices[index[visit * 3 + 2]].x, a);
      // Left unnormalised, so the 1e-6 test below bounds a volume, not a distance: with two
      // perpendicular sides of length 1 the far corner may be 1e-6 off the plane, with sides of 10
      // only 1e-8.
      Cross(cr, e1, e2);
      for (uint32_t c = 0; c < 3; ++c) {
        const int32_t j = twins[visit * 3 + c];
        if (j < 0) continue;
        const uint32_t other = static_cast<uint32_t>(j) / 3;
        const uint32_t thirdCorner = static_cast<uint32_t>(j) % 3 == 2 ? j - 2 : j + 1;
        float e3[3];
        Sub(e3, &m_vertices[index[thirdCorner]].x, a);
        // The neighbour is compared with the triangle it was reached from, not with the group's
        // first one, so small bends can add up across a group.
        if (std::fabs(Dot(cr, e3)) <= 1e-6f && m_faceGroups[other] == 0xFFFF) {
          m_faceGroups[other] = static_cast<uint16_t>(counter);
          queue[tail++] = static_cast<uint16_t>(other);
        }
      }
      if (head == tail) break;
      visit = queue[head++];
    }
  }
  PhysicsFree(queue);
}

// Gives each twin pair one shared edge and each unpaired corner an edge of its own, with 0xFFFF
// for the absent neighbour. Create's limit keeps triangle numbers at 0xFFFE or below, clear of
// that mark.
void TriangleMesh::BuildEdgeTable(const int32_t* twins) {
  const uint32_t n = m_triangles.count * 3;
  uint32_t withTwin = 0;
  for (uint32_t i = 0; i < n; ++i) withTwin += twins[i] >= 0 ? 1 : 0;
  // A pair was counted twice, hence the half: two triangles sharing one edge have 6 corners, 2
  // with twins, and 5 edges.
  m_edges.SetCapacity(n - withTwin / 2);
  m_cornerEdges.SetCapacity(n);
  m_cornerEdges.count = n;
  m_edges.count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t j = twins[i];
    if (j < 0) {
      m_cornerEdges[i] = m_edges.count;
      m_edges.Append(MeshEdge{static_cast<uint16_t>(i / 3), 0xFFFF});
    } else if (static_cast<uint32_t>(j) > i) {
      m_cornerEdges[i] = m_edges.count;
      // The lower corner of a pair fills both slots, so nothing is left to do when the loop
      // reaches the higher one.
      m_cornerEdges[j] = m_edges.count;
      m_edges.Append(MeshEdge{static_cast<uint16_t>(i / 3), static_cast<uint16_t>(j / 3)});
    }
  }
}

// Tests one triangle for all the ray queries. A hit farther than beyond is refused, one exactly at
// it is accepted, and hit is written only on success.
bool TriangleMesh::HitTriangle(const ShapeRay& ray, const RayTriangle& segment, const TriangleMeshShape* shape,
                               const float scale[3], uint32_t t, bool any, float beyond, RayHit& hit) const {
  PhysicsMaterial* material = nullptr;
  if (shape != nullptr) {
    // The ray's material filter is applied here only to per-triangle materials, where a missing
    // material also means a miss. A shape with one material passes it on unfiltered.
    if (shape->m_triangleMaterials.count == 0) {
      material = shape->m_material;
    } else {
      material = shape->TriangleMaterial(t);
      const MaterialFilter filter{ray.materialAnyOf, ray.materialAllOf};
      if (material == nullptr || filter.Rejects(static_cast<uint32_t>(material->m_materialId))) return false;
    }
  }
  float v[3][3];
  for (int i = 0; i < 3; ++i) {
    const MeshPoint& p = m_vertices[m_triangles[t].v[i]];
    v[i][0] = p.x * scale[0];
    v[i][1] = p.y * scale[1];
    v[i][2] = p.z * scale[2];
  }
  float dist;
  // The small tolerance lets neighbouring triangles overlap slightly, so that rounding does not
  // let a ray slip through their shared edge.
  if (!segment.Hit(v[0], v[1], v[2], 1e-5f, &dist) || dist > beyond) return false;
  float e1[3], e2[3], normal[3];
  Sub(e1, v[1], v[0]);
  Sub(e2, v[2], v[1]);
  Cross(normal, e1, e2);
  const float len = std::sqrt(Dot(normal, normal));
  if (len > 0.0f)
    for (float& x : normal) x /= len;
  const float facing = Dot(ray.direction, normal);
  // The two modes differ for a triangle seen exactly edge-on, facing 0: an any-hit query refuses
  // it, the others accept it. kBackFaces overrides both.
  const bool front = any ? facing < 0.0f : !(facing > 0.0f);
  if ((ray.flags & ShapeRay::kBackFaces) == 0 && !front) return false;
  for (int k = 0; k < 3; ++k) {
    // dist is measured along the normalised segment, so the point lies on the triangle only if
    // ray.direction has unit length.
    hit.point[k] = ray.origin[k] + ray.direction[k] * dist;
    hit.normal[k] = normal[k];
  }
  hit.distance = dist;
  hit.material = material;
  // Reports the number the triangle had before degenerate ones were removed, so it matches the
  // caller's own index list.
  hit.feature = m_sourceIndex.count != 0 ? m_sourceIndex[t] : static_cast<int32_t>(t);
  return true;
}

// Hands hits to onHit in the tree's candidate order, not by distance; with any set it stops after
// the first.
template <typename OnHit>
bool TriangleMesh::CastRay(const ShapeRay& ray, const TriangleMeshShape* shape, bool any, const OnHit& onHit) const {
  const uint32_t n = m_triangles.count;
  if (n == 0) return false;
  const float* scale = ShapeScale(shape);
  const float zero[3] = {0, 0, 0};
  uint16_t stackBuffer[128];
  uint16_t* candidates = stackBuffer;
  uint32_t count;
  if (n == 1) {
    // A single triangle has no tree node.
    stackBuffer[0] = 0;
    count = 1;
  } else {
    const uint32_t capacity = n < 128 ? n : 128;
    count = m_tree.QuerySweep(ray.origin, ray.direction, ray.length, stackBuffer, capacity, zero, scale);
    // A full buffer may have cut the list short, so the query is repeated with room for every
    // triangle. With fewer than 128 triangles the capacity is n and this cannot happen.
    if (count == 128) {
      candidates = static_cast<uint16_t*>(PhysicsAlloc(sizeof(uint16_t) * n, 16));
      count = m_tree.QuerySweep(ray.origin, ray.direction, ray.length, candidates, n, zero, scale);
    }
  }
  const RayTriangle segment(ray.origin, ray.direction, ray.length);
  bool found = false;
  for (uint32_t c = 0; c < count && !(any && found); ++c) {
    const uint32_t t = candidates[c];
    // Validate compares the tree's node count but not the triangle numbers in its leaves, so they
    // are checked before use.
    if (t >= n) continue;
    RayHit hit;
    if (!HitTriangle(ray, segment, shape, scale, t, any, INFINITY, hit)) continue;
    onHit(hit);
    found = true;
  }
  if (candidates != stackBuffer) PhysicsFree(candidates);
  return found;
}

// A mesh queried without a shape gets unit scale; the array is static, so the returned pointer
// stays valid.
const float* TriangleMesh::ShapeScale(const TriangleMeshShape* shape) {
  static constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
  return shape != nullptr ? shape->m_scale : kOne;
}

// closest is written only when something is hit.
bool TriangleMesh::RayCastClosest(const ShapeRay& ray, RayHit& closest, const TriangleMeshShape* shape) const {
  const uint32_t n = m_triangles.count;
  if (n == 0) return false;
  const float* scale = ShapeScale(shape);
  // Keeps the nearest hit, the lower feature on equal distances, and tells
  // the walk to skip boxes beyond it.
  class Closest final : public MeshTreeRayVisitor {
   public:
    Closest(const TriangleMesh& mesh, const ShapeRay& ray, const TriangleMeshShape* shape, const float* scale,
            RayHit& out)
        : m_mesh(mesh), m_ray(ray), m_segment(ray.origin, ray.direction, ray.length), m_shape(shape), m_scale(scale),
          m_out(out) {}
    // Starts at the ray's length and shrinks to the best hit so far, which also becomes
    // HitTriangle's beyond.
    float Limit() const override { return m_found ? m_out.distance : m_ray.length; }
    void Approach(uint16_t t) override {
      if (t < m_mesh.m_triangles.count) __builtin_prefetch(&m_mesh.m_triangles[t]);
    }
    // Equal distances pass the beyond test and are settled by feature, so the result does not
    // depend on the walk's order: of features 7 and 3 both at 2.5, 3 is reported.
    float Visit(uint16_t t) override {
      RayHit hit;
      if (t < m_mesh.m_triangles.count && m_mesh.HitTriangle(m_ray, m_segment, m_shape, m_scale, t, false, Limit(), hit) &&
          (!m_found || hit.distance < m_out.distance ||
           (hit.distance == m_out.distance && hit.feature < m_out.feature))) {
        m_out = hit;
        m_found = true;
      }
      return Limit();
    }
    bool Found() const { return m_found; }

   private:
    const TriangleMesh& m_mesh;
    const ShapeRay& m_ray;
    const RayTriangle m_segment;
    const TriangleMeshShape* m_shape;
    const float* m_scale;
    RayHit& m_out;
    bool m_found = false;
  };
  Closest visitor(*this, ray, shape, scale, closest);
  if (n == 1) {
    // A single triangle has no tree node.
    visitor.Visit(0);
  } else {
    m_tree.WalkRayNearFirst(ray.origin, ray.direction, ray.length, scale, visitor);
  }
  return visitor.Found();
}

// The list is emptied first, even for a mesh without triangles, and the hits are not sorted by
// distance.
bool TriangleMesh::RayCastAll(const ShapeRay& ray, RayHitList& hits, const TriangleMeshShape* shape) const {
  hits.Clear();
  CastRay(ray, shape, false, [&](const RayHit& hit) { hits.Append(hit); });
  return hits.Count() != 0;
}

bool TriangleMesh::RayCastAny(const ShapeRay& ray, const TriangleMeshShape* shape) const {
  return CastRay(ray, shape, true, [](const RayHit&) {});
}

bool TriangleMesh::Load(const void* data, uint32_t size) { return ReadObjectFromData(*this, data, size); }

namespace {

// Returns false and leaves out as it was when the chunk is not found. Otherwise the old contents
// are replaced; extra slots lie beyond count.
template <typename T>
bool ReadMeshArray(MotionDataReader& reader, uint16_t key, uint32_t count, uint32_t elementSize, PhysicsArray<T>& out,
               uint32_t extra = 0) {
  if (!reader.FindCountedChunk(key, count, elementSize, 0, 3, false)) return false;
  out.SetCapacity(0);
  out.SetCapacity(count + extra);
  out.count = count;
  if (count != 0) reader.ReadBytes(out.data, count * elementSize);
  return true;
}

}  // namespace

void TriangleMesh::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeTriangleMesh);
  ReadHeader(reader);
  if (!reader.FindChunk(kChunkCounts, 12, 3, true)) return;
  const uint32_t v = reader.ReadU32();
  const uint32_t t = reader.ReadU32();
  // The edge limit leaves room for a mesh with no shared edges: 0xFFFF triangles have 0x2FFFD
  // corners, just under 0x30000.
  const uint32_t e = reader.ReadU32();
  // Counts are 16-bit; larger ones cannot be indexed and would overflow sizes.
  if (v > 0xFFFFu || t > 0xFFFFu || e > 0x30000u) {
    reader.SetError();
    return;
  }
  ReadMeshArray(reader, kChunkVertices, v, 12, m_vertices, 1);
  ReadMeshArray(reader, kChunkTriangles, t, 6, m_triangles);
  ReadMeshArray(reader, kChunkFaceGroups, t, 2, m_faceGroups);
  ReadMeshArray(reader, kChunkCornerEdges, t * 3, 4, m_cornerEdges);
  ReadMeshArray(reader, kChunkEdges, e, 4, m_edges);
  // Must follow the triangles, whose count it is given.
  m_tree.Read(reader, m_triangles.count);
  if (reader.HasError()) return;
  if (reader.FindChunk(kChunkSourceCount, 4, 3, false)) {
    const uint32_t s = reader.ReadU32();
    if (s > 0xFFFFu) {
      reader.SetError();
      return;
    }
    ReadMeshArray(reader, kChunkSourceTriangles, s, 6, m_sourceTriangles);
    // Values under the older key are divided by 3 to give triangle numbers, 7 becoming 2. If the
    // newer key is present too, the next read replaces them.
    if (ReadMeshArray(reader, kChunkSourceIndexOld, t, 2, m_sourceIndex))
      for (uint32_t i = 0; i < m_sourceIndex.count; ++i) m_sourceIndex[i] = static_cast<uint16_t>(m_sourceIndex[i] / 3);
    ReadMeshArray(reader, kChunkSourceIndex, t, 2, m_sourceIndex);
  }
  if (!reader.HasError() && !Validate()) reader.SetError();
}

// Every index the queries follow must stay inside its array.
bool TriangleMesh::Validate() const {
  // Edge and corner tables may be empty, since their loops then check nothing.
  for (uint32_t i = 0; i < m_triangles.count; ++i)
    for (uint16_t v : m_triangles[i].v)
      if (v >= m_vertices.count) return false;
  for (uint32_t i = 0; i < m_sourceTriangles.count; ++i)
    for (uint16_t v : m_sourceTriangles[i].v)
      if (v >= m_vertices.count) return false;
  for (uint32_t i = 0; i < m_edges.count; ++i) {
    if (m_edges[i].triangle >= m_triangles.count) return false;
    if (m_edges[i].neighbour != 0xFFFF && m_edges[i].neighbour >= m_triangles.count) return false;
  }
  for (uint32_t i = 0; i < m_cornerEdges.count; ++i)
    if (m_cornerEdges[i] >= m_edges.count) return false;
  // Empty is valid and means that no triangle was renumbered; otherwise there must be one entry
  // per triangle.
  if (m_sourceIndex.count != 0) {
    if (m_sourceIndex.count != m_triangles.count) return false;
    for (uint32_t i = 0; i < m_sourceIndex.count; ++i)
      if (m_sourceIndex[i] >= m_sourceTriangles.count) return false;
  }
  // A binary tree with one triangle per leaf has one node fewer than triangles, so 5 triangles
  // need 4 nodes. With fewer than 2 the ray queries do not use the tree.
  if (m_triangles.count >= 2 && m_tree.m_nodeCount != m_triangles.count - 1) return false;
  return true;
}

}  // namespace motion
