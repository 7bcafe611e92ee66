/*
 * Owns the vertices, triangles and tree of a collision mesh and sizes them together. Create and
 * Load both go through Size, which starts from an empty mesh and provides zeroed arrays; Load then
 * fills them from the reader's chunks. Transform turns the vertices in place, and RefreshTree
 * refits the tree to them. A flag set by that refit tells Bounds whether it may take the tree's
 * root box instead of measuring the vertices.
 */
#include "cloth/collisionmesh.h"

#include <cmath>
#include <cstring>

#include "cloth/clothrecords.h"
#include "runtime/motiondatareader.h"

namespace motion {

namespace {

// Null stands for an empty array as well as for a failed allocation, so the caller has to look at
// the count to tell them apart.
PhysVector4* AllocateVectors(uint32_t count) {
  if (count == 0) return nullptr;
  return static_cast<PhysVector4*>(PhysicsAlloc(sizeof(PhysVector4) * count, 16));
}

}  // namespace

void PointBounds(const PhysVector4* points, uint32_t count, PhysVector4& min, PhysVector4& max) {
  TreeNodeBox box = treebox::Empty();
  for (uint32_t i = 0; i < count; ++i) treebox::Grow(box, points[i]);
  min = box.min;
  max = box.max;
}

// Relies on the transpose of a rotation being its inverse: with identity rows as current, the
// result is next itself.
void RelativeRotation(const PhysVector4* current, const PhysVector4* next, PhysVector4 out[3]) {
  // Row i of the result = sum over k of current[k][i] * next[k].
  for (int i = 0; i < 3; ++i) {
    PhysVector4 sum = PhysVector4::Zero();
    for (int k = 0; k < 3; ++k) {
      sum = PhysVector4::Add(sum, PhysVector4::Mul(PhysVector4::Splat(current[k].Lane(i)), PhysVector4::ClearW(next[k])));
    }
    out[i] = sum;
  }
}

CollisionMesh* CollisionMesh::Create(uint32_t vertices, uint32_t triangles, bool keepPrevious) {
  auto* mesh = new CollisionMesh();
  if (mesh == nullptr) return nullptr;
  if (!mesh->Size(vertices, keepPrevious ? vertices : 0, triangles)) {
    delete mesh;
    return nullptr;
  }
  return mesh;
}

// Releases before checking the limits, so a refused size leaves the mesh empty and its former
// contents gone.
bool CollisionMesh::Size(uint32_t vertices, uint32_t previous, uint32_t triangles) {
  Release();
  if (vertices > kMaxVertices || previous > kMaxVertices || triangles > IndexListTree::kMaxElements) return false;
  m_vertices = AllocateVectors(vertices);
  m_previous = AllocateVectors(previous);
  if (triangles != 0) m_triangles = static_cast<uint16_t*>(PhysicsAlloc(6u * triangles, 16));
  m_tree = new IndexListTriangleTree(triangles);
  // Null arrays are accepted for zero counts, and a tree over no triangles need not be valid.
  const bool ok = (vertices == 0 || m_vertices != nullptr) && (previous == 0 || m_previous != nullptr) &&
                  (triangles == 0 || m_triangles != nullptr) && m_tree != nullptr &&
                  (triangles == 0 || m_tree->IsValid());
  if (!ok) {
    Release();
    return false;
  }
  // The counts are set only after the allocations have succeeded, so they never describe an array
  // that is not there.
  m_vertexCount = vertices;
  m_previousCount = previous;
  m_triangleCount = triangles;
  if (vertices != 0) std::memset(static_cast<void*>(m_vertices), 0, sizeof(PhysVector4) * vertices);
  if (previous != 0) std::memset(static_cast<void*>(m_previous), 0, sizeof(PhysVector4) * previous);
  if (triangles != 0) std::memset(m_triangles, 0, 6u * triangles);
  return true;
}

void CollisionMesh::Release() {
  delete m_tree;
  m_tree = nullptr;
  PhysicsFree(m_triangles);
  PhysicsFree(m_previous);
  PhysicsFree(m_vertices);
  m_triangles = nullptr;
  m_previous = nullptr;
  m_vertices = nullptr;
  m_vertexCount = m_previousCount = m_triangleCount = 0;
  m_treeBounds = 0;
}

bool CollisionMesh::Load(MotionDataReader& reader) {
  Release();
  if (!reader.FindChunk(kChunkCounts, 12, 3, true)) return false;
  const uint32_t n = reader.ReadU32();
  // The number of previous vertices. No chunk read here supplies them, so this count is held to
  // the vertex limit but not to the size of the blob, and their array stays zero.
  const uint32_t m = reader.ReadU32();
  const uint32_t t = reader.ReadU32();
  // Every count is checked against the data before anything is sized for
  // it: the vertices and triangles must still be in the blob.
  if (n > kMaxVertices || m > kMaxVertices || t > IndexListTree::kMaxElements || !BlobCanHold(reader, n, 16) ||
      !BlobCanHold(reader, t, 6) || !Size(n, m, t)) {
    reader.SetError();
    return false;
  }
  if (!reader.FindCountedChunk(kChunkVertices, n, 16, 0, 3, true)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const float x = reader.ReadF32();
    const float y = reader.ReadF32();
    const float z = reader.ReadF32();
    const float w = reader.ReadF32();
    m_vertices[i] = PhysVector4::Make(x, y, z, w);
  }
  if (!reader.FindCountedChunk(kChunkTriangles, t, 6, 0, 3, true)) return false;
  ReadClothBytes(reader, m_triangles, 6u * t);
  // Collision walks the vertices of every triangle: an index past them
  // would read outside the array.
  for (uint32_t i = 0; i < 3u * t; ++i) {
    if (m_triangles[i] >= n) {
      reader.SetError();
      // Leaves indices of 0 behind instead of partly checked ones.
      std::memset(m_triangles, 0, 6u * t);
      return false;
    }
  }
  return true;
}

// Leaves the tree and its bounds flag as they were, so RefreshTree or ClearTreeBounds has to
// follow before Bounds describes the turned vertices.
void CollisionMesh::Transform(const PhysVector4* current, const PhysVector4* next) {
  bool changed = false;
  for (int r = 0; r < 3 && !changed; ++r) {
    for (int c = 0; c < 3 && !changed; ++c) changed = std::fabs(next[r].Lane(c) - current[r].Lane(c)) > kRotationTolerance;
  }
  if (!changed) return;
  PhysVector4 rows[3];
  RelativeRotation(current, next, rows);
  for (uint32_t i = 0; i < m_vertexCount; ++i) {
    const PhysVector4 v = m_vertices[i];
    // The rows have a zero fourth lane, so a turned vertex ends up with w = 0.
    PhysVector4 out = PhysVector4::Mul(PhysVector4::SplatX(v), rows[0]);
    out = PhysVector4::Add(out, PhysVector4::Mul(PhysVector4::SplatY(v), rows[1]));
    m_vertices[i] = PhysVector4::Add(out, PhysVector4::Mul(PhysVector4::SplatZ(v), rows[2]));
  }
}

CollisionMesh* CollisionMesh::Clone() const {
  CollisionMesh* copy = Create(m_vertexCount, m_triangleCount, m_previousCount != 0);
  if (copy == nullptr) return nullptr;
  if (m_vertexCount != 0) std::memcpy(static_cast<void*>(copy->m_vertices), m_vertices, 16u * m_vertexCount);
  if (m_triangleCount != 0) std::memcpy(copy->m_triangles, m_triangles, 6u * m_triangleCount);
  if (m_previousCount != 0) std::memcpy(static_cast<void*>(copy->m_previous), m_previous, 16u * m_previousCount);
  // A failed tree copy does not fail the clone: the flag stays 0 and Bounds measures the vertices
  // instead.
  if (m_treeBounds != 0 && m_tree != nullptr && copy->m_tree != nullptr && m_tree->CopyTo(*copy->m_tree))
    copy->m_treeBounds = 1;
  return copy;
}

void CollisionMesh::Bounds(float out[6]) const {
  PhysVector4 min, max;
  if (m_treeBounds != 0 && m_tree != nullptr) {
    min = m_tree->rootMin;
    max = m_tree->rootMax;
  } else {
    PointBounds(m_vertices, m_vertexCount, min, max);
  }
  for (int i = 0; i < 3; ++i) {
    out[i] = min.Lane(i);
    out[3 + i] = max.Lane(i);
  }
}

void CollisionMesh::RefreshTree() {
  // A tree over no triangles has no root box: the vertices give the bounds.
  if (m_tree == nullptr || !m_tree->IsValid()) return;
  const ClothTriangles triangles = {m_triangles, m_triangleCount};
  m_tree->Refit(m_vertices, m_vertexCount, &triangles);
  m_treeBounds = 1;
}

}  // namespace motion
