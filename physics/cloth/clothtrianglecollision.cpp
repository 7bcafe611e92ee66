/*
 * Pushes cloth particles out of the triangles of a collision mesh or of another cloth by
 * correcting their positions in place. InitForMesh or InitForCloth fills the context with borrowed
 * pointers into both sides, and must have returned true before Collide or Replay is called.
 * Collide lets a query over the two bounding trees find pairs of leaves, unpacks these into
 * particles and triangles, and narrows them with boxes before projecting. When both trees are
 * index lists the candidate pairs can be recorded, and Replay projects them again without a new
 * query.
 */
#include "cloth/clothtrianglecollision.h"

#include <cmath>

#include "cloth/clothsolvermath.h"
#include "cloth/collisionmesh.h"

namespace motion {

using namespace clothmath;

namespace {

TreeNodeBox BoxOf(const PhysVector4* v, uint32_t n) {
  // The box starts from the first point, so n must be at least 1. Callers pass 3 to leave out the
  // previous corner stored in v[3].
  TreeNodeBox box = {v[0], v[0]};
  for (uint32_t i = 1; i < n; ++i) treebox::Grow(box, v[i]);
  return box;
}

// The particle's box: p +- (t, t, t, 0). Its weight stays in the fourth
// lane, which the triangles' boxes hold at 0: only weightless particles
// pass the box tests.
TreeNodeBox ParticleBox(const PhysVector4& p, float t) {
  const __m128 grow = _mm_setr_ps(t, t, t, 0.0f);
  return {{_mm_sub_ps(p.v, grow)}, {_mm_add_ps(p.v, grow)}};
}

}  // namespace

// Keeps the particle at distance t on the side of the triangle it came from, and returns true when
// it was moved. The side is taken from the previous particle position against the previous first
// corner, so a particle that has just crossed the plane is brought back rather than pushed on
// through.
bool ProjectParticleOnTriangle(PhysVector4& p, const PhysVector4& p0, const PhysVector4& v0, const PhysVector4& v1,
                               const PhysVector4& v2, const PhysVector4& v0p, float t) {
  const F4 pos = Get(p);
  if (pos.w < 0.0f) return false;
  const F4 a0 = Get(v0);
  const F4 e1 = Sub3(Get(v1), a0);
  const F4 e2 = Sub3(Get(v2), a0);
  const F4 big = Cross3(e1, e2);
  // A degenerate triangle gives a normal of NaN: every test below fails.
  const F4 n = Scale3(big, RsqrtEstimate(Dot3(big, big)));
  // Measured along the current normal; a particle that was exactly in the plane counts as being on
  // the positive side.
  const float side = Dot3(Sub3(Get(p0), Get(v0p)), n) < 0.0f ? -1.0f : 1.0f;
  const F4 q = Sub3(pos, a0);
  // g is the depth past the plane, negative while the particle is still on its own side. With side
  // 1 and t = 0.1, a height of 0.03 gives g = -0.03 and a move of 0.07; a height of -0.02 gives g
  // = 0.02 and a move of 0.12. Both end at about 0.1. At a depth of t or more the particle is left
  // alone.
  const float g = -side * Dot3(n, q);
  if (!(std::fabs(g) < t)) return false;
  const float a = Dot3(e1, e1), b = Dot3(e1, e2), c = Dot3(e2, e2);
  // Solves for the weights of v1 and v2 at the foot of the particle. For edges (2, 0, 0) and (0,
  // 2, 0) and q = (1, 0.5, z): a = c = 4, b = 0, the dot products are 2 and 1, so b1 = 8 / 16 =
  // 0.5 and b2 = 4 / 16 = 0.25, leaving 0.25 for v0. Three weights of zero or more mean inside,
  // borders included.
  const float inv = RcpEstimate(a * c - b * b) + 1.1920929e-7f;
  const float qe1 = Dot3(q, e1), qe2 = Dot3(q, e2);
  const float b1 = (c * qe1 - b * qe2) * inv;
  const float b2 = (a * qe2 - b * qe1) * inv;
  if (!(b1 >= 0.0f && b2 >= 0.0f && 1.0f - b1 - b2 >= 0.0f)) return false;
  MoveBy(p, n, (g + t) * side);
  return true;
}

// Common start of both Init methods. The context is reset first, so nothing of an earlier collider
// survives into the new one.
bool TriangleCollisionContext::InitCloth(ClothObject& cloth, const PhysVector4& currentOffset,
                                         const PhysVector4& previousOffset) {
  *this = TriangleCollisionContext();
  if (cloth.positions.data == nullptr || cloth.particleTree == nullptr || !cloth.particleTree->IsValid()) return false;
  // The later casts of the particle tree rest on this match between the cloth's kind and the
  // tree's kind.
  const auto kind = cloth.particleTree->GetKind();
  if (kind != (cloth.kind == ClothObject::kGrid ? ClothBoundingTree::Kind::kGridParticle
                                                : ClothBoundingTree::Kind::kIndexListParticle))
    return false;
  m_cloth = &cloth;
  // Doubles as the mark of a grid cloth: LeafParticles and Collide take the grid path when it is
  // not zero.
  m_clothGridWidth = cloth.kind == ClothObject::kGrid ? static_cast<GridClothObject&>(cloth).Width() : 0;
  if (cloth.boundsDirty) cloth.RefreshBounds();
  m_uniformThickness = cloth.settings.thickness;
  if (cloth.flags.slot[ClothFeatureFlags::kAttributeGravity + 2] != 0 && cloth.attributes != nullptr) {
    const QuantizedArray& q = cloth.attributes->records[2];
    // The record must cover the whole capacity, since Thickness reads it without a range check;
    // otherwise the uniform thickness stays in use.
    if (q.values != nullptr && q.ByteCount() >= cloth.Capacity()) m_thickness = &q;
  }
  // With the fourth lane cleared, adding an offset to a corner leaves that lane at 0.
  m_currentOffset = PhysVector4::ClearW(currentOffset);
  m_previousOffset = PhysVector4::ClearW(previousOffset);
  return true;
}

bool TriangleCollisionContext::InitForMesh(ClothObject& cloth, CollisionMesh& mesh, const PhysVector4& currentOffset,
                                           const PhysVector4& previousOffset) {
  if (!InitCloth(cloth, currentOffset, previousOffset)) return false;
  IndexListTriangleTree* tree = mesh.Tree();
  if (tree == nullptr || !tree->IsValid() || mesh.Vertices() == nullptr) return false;
  // The query reads the tree's boxes, so they have to exist before the context is handed out.
  if (!mesh.TreeBounds()) mesh.RefreshTree();
  m_colliderPositions = mesh.Vertices();
  m_colliderPositionCount = mesh.VertexCount();
  // A mesh without previous vertices lends its current ones, so that the side test still has a
  // first corner to measure from.
  const bool previous = mesh.PreviousVertexCount() != 0 && mesh.PreviousVertices() != nullptr;
  m_colliderPrevious = previous ? mesh.PreviousVertices() : mesh.Vertices();
  m_colliderPreviousCount = previous ? mesh.PreviousVertexCount() : mesh.VertexCount();
  m_colliderTriangles = mesh.Triangles();
  m_colliderTriangleCount = mesh.TriangleCount();
  m_colliderTree = tree;
  return true;
}

bool TriangleCollisionContext::InitForCloth(ClothObject& cloth, ClothObject& other, const PhysVector4& currentOffset,
                                            const PhysVector4& previousOffset) {
  if (!InitCloth(cloth, currentOffset, previousOffset)) return false;
  if (other.positions.data == nullptr || other.triangleTree == nullptr || !other.triangleTree->IsValid()) return false;
  if (other.triangleTreeDirty) other.RefreshTriangleTree();
  m_colliderPositions = other.positions.data;
  m_colliderPositionCount = other.particleCount;
  const bool previous = other.previousPositions.data != nullptr;
  m_colliderPrevious = previous ? other.previousPositions.data : other.positions.data;
  m_colliderPreviousCount = other.particleCount;
  m_colliderTree = other.triangleTree;
  if (other.kind == ClothObject::kMesh) {
    const auto& mesh = static_cast<const MeshClothObject&>(other);
    // The tree's kind is checked because LeafTriangles and Collide cast it according to
    // m_colliderIsGrid.
    if (m_colliderTree->GetKind() != ClothBoundingTree::Kind::kIndexListTriangle) return false;
    m_colliderTriangles = mesh.triangles;
    m_colliderTriangleCount = mesh.triangleCount;
  } else {
    const auto& grid = static_cast<const GridClothObject&>(other);
    if (m_colliderTree->GetKind() != ClothBoundingTree::Kind::kGridTriangle || grid.Width() == 0 ||
        grid.Height() == 0)
      return false;
    m_colliderIsGrid = true;
    m_colliderGridWidth = grid.Width();
    m_colliderGridHeight = grid.Height();
    // Two triangles per cell: a width of 4 gives 6 per row, or 8 when the row wraps. This is the
    // numbering that tearing uses for its triangle bytes, so Disabled can be asked with the same
    // index.
    m_colliderTrianglesPerRow = grid.WrapX() ? 2 * grid.Width() : 2 * grid.Width() - 2;
  }
  if (other.tear != nullptr && other.tear->triangleFlags.bytes != nullptr) {
    m_disabled = other.tear->triangleFlags.bytes;
    m_disabledCount = other.tear->triangleFlags.count;
  }
  return true;
}

float TriangleCollisionContext::Thickness(uint32_t particle) const {
  return m_thickness != nullptr ? m_thickness->Get(particle) : m_uniformThickness;
}

bool TriangleCollisionContext::Disabled(uint32_t triangle) const {
  // A triangle beyond the end of the flags counts as present.
  return m_disabled != nullptr && triangle < m_disabledCount && m_disabled[triangle] != 0;
}

// Fills v[0] to v[2] with the current corners and v[3] with the previous position of the first
// corner, each shifted by its own offset. Only the first corner needs a previous position, so it
// alone is checked against that count. On false v is left unwritten.
bool TriangleCollisionContext::Vertices(uint32_t a, uint32_t b, uint32_t c, PhysVector4 v[4]) const {
  if (a >= m_colliderPositionCount || b >= m_colliderPositionCount || c >= m_colliderPositionCount ||
      a >= m_colliderPreviousCount)
    return false;
  v[0].v = _mm_add_ps(PhysVector4::ClearW(m_colliderPositions[a]).v, m_currentOffset.v);
  v[1].v = _mm_add_ps(PhysVector4::ClearW(m_colliderPositions[b]).v, m_currentOffset.v);
  v[2].v = _mm_add_ps(PhysVector4::ClearW(m_colliderPositions[c]).v, m_currentOffset.v);
  v[3].v = _mm_add_ps(PhysVector4::ClearW(m_colliderPrevious[a]).v, m_previousOffset.v);
  return true;
}

bool TriangleCollisionContext::Project(uint32_t particle, const PhysVector4 v[4]) {
  ClothObject& cloth = *m_cloth;
  // A cloth without previous positions uses its current ones, and the side is then decided by
  // where the particle is now. The particle index must already be in range.
  const PhysVector4* previous = cloth.previousPositions.data != nullptr ? cloth.previousPositions.data
                                                                        : cloth.positions.data;
  return ProjectParticleOnTriangle(cloth.positions.data[particle], previous[particle], v[0], v[1], v[2], v[3],
                                   Thickness(particle));
}

uint32_t TriangleCollisionContext::LeafParticles(uint32_t leaf, uint32_t out[9]) const {
  uint32_t n = 0;
  if (m_clothGridWidth != 0) {
    // The leaf's block of the grid (three wide or high at an odd edge).
    const auto& tree = static_cast<const GridParticleTree&>(*m_cloth->particleTree);
    uint32_t x0, x1, y0, y1;
    // A grid leaf packs its column in the low byte and its row above it: 0x0302 is column 2, row
    // 3. Leaves outside the tree give no particles.
    if ((leaf & 0xFFu) >= tree.levels[0].nodesX || (leaf >> 8) >= tree.levels[0].nodesY) return 0;
    tree.LeafParticles(leaf & 0xFFu, leaf >> 8, x0, x1, y0, y1);
    for (uint32_t y = y0; y < y1; ++y) {
      for (uint32_t x = x0; x < x1 && n < 9; ++x) {
        const uint32_t p = y * m_clothGridWidth + x;
        if (p < m_cloth->particleCount) out[n++] = p;
      }
    }
    return n;
  }
  const auto& tree = static_cast<const IndexListTree&>(*m_cloth->particleTree);
  // A list leaf stands for four consecutive entries of the element order: leaf 5 covers entries 20
  // to 23, fewer at the end of the list.
  for (uint32_t e = 4 * leaf; e < 4 * leaf + 4 && e < tree.elementCount; ++e) {
    if (tree.elementOrder[e] < m_cloth->particleCount) out[n++] = tree.elementOrder[e];
  }
  return n;
}

uint32_t TriangleCollisionContext::LeafTriangles(uint32_t leaf, uint32_t tri[4][3], uint32_t index[4]) const {
  uint32_t n = 0;
  if (m_colliderIsGrid) {
    const uint32_t c = leaf & 0xFFu, r = leaf >> 8;
    const uint32_t w = m_colliderGridWidth;
    // The remainders close the seam of a wrapping grid, where the last column or row joins the
    // first.
    const uint32_t c1 = (c + 1) % w, r1 = (r + 1) % m_colliderGridHeight;
    const uint32_t a = r * w + c, b = r * w + c1, d = r1 * w + c, e = r1 * w + c1;
    // With a width of 4 and no wrap, the cell at column 2, row 1 has corners a = 6, b = 7, d = 10,
    // e = 11, and its triangles are numbers 6 + 4 = 10 and 11.
    const uint32_t first = r * m_colliderTrianglesPerRow + 2 * c;
    if (!Disabled(first)) {
      tri[n][0] = a, tri[n][1] = b, tri[n][2] = d;
      index[n++] = first;
    }
    if (!Disabled(first + 1)) {
      tri[n][0] = b, tri[n][1] = e, tri[n][2] = d;
      index[n++] = first + 1;
    }
    return n;
  }
  const auto& tree = static_cast<const IndexListTree&>(*m_colliderTree);
  for (uint32_t k = 4 * leaf; k < 4 * leaf + 4 && k < tree.elementCount; ++k) {
    const uint32_t t = tree.elementOrder[k];
    if (t >= m_colliderTriangleCount || Disabled(t)) continue;
    for (int j = 0; j < 3; ++j) tri[n][j] = m_colliderTriangles[3 * t + j];
    index[n++] = t;
  }
  return n;
}

// A particle stops at the first triangle of the leaf pair that moves it. Corrections are written
// at once, so later leaf pairs start from the moved position.
void TriangleCollisionContext::CollideFirstHit(const TreeLeafPairs& pairs) {
  PhysVector4* positions = m_cloth->positions.data;
  for (uint32_t k = 0; k < pairs.count; ++k) {
    uint32_t particles[9];
    uint32_t tri[4][3], index[4];
    const uint32_t np = LeafParticles(pairs.pairs[k] & 0xFFFFu, particles);
    const uint32_t nt = LeafTriangles(pairs.pairs[k] >> 16, tri, index);
    PhysVector4 v[4][4];
    TreeNodeBox boxes[4];
    bool valid[4];
    for (uint32_t j = 0; j < nt; ++j) {
      // Boxes of triangles whose corners could not be read stay unset; the valid flag has to be
      // tested before a box is used.
      valid[j] = Vertices(tri[j][0], tri[j][1], tri[j][2], v[j]);
      if (valid[j]) boxes[j] = BoxOf(v[j], 3);
    }
    for (uint32_t i = 0; i < np; ++i) {
      const uint32_t p = particles[i];
      if (IsFixed(positions[p])) continue;
      // The box of the particle before any correction of this leaf pair.
      const TreeNodeBox box = ParticleBox(positions[p], Thickness(p));
      for (uint32_t j = 0; j < nt; ++j) {
        if (valid[j] && treebox::Overlap4(box, boxes[j]) && Project(p, v[j])) break;
      }
    }
  }
}

void TriangleCollisionContext::CollideBatched(const TreeLeafPairs& pairs, TrianglePairBuffer* buffer) {
  // Room for the largest outcome, 4 particles times 4 triangles per leaf pair, is reserved up
  // front so that the inner loop can append without checking. If that fails the collisions still
  // run, just unrecorded.
  const bool record = buffer != nullptr && buffer->Reserve(buffer->count + 16 * pairs.count);
  PhysVector4* positions = m_cloth->positions.data;
  for (uint32_t k = 0; k < pairs.count; ++k) {
    uint32_t particles[9];
    const uint32_t np = LeafParticles(pairs.pairs[k] & 0xFFFFu, particles);
    if (np == 0) continue;
    // Short leaves are filled up with their first particle, so the loops below can run over four
    // entries throughout.
    for (uint32_t i = np; i < 4; ++i) particles[i] = particles[0];
    // The leaf's triangles that are not disabled; a short or thinned leaf
    // repeats its first one.
    uint32_t tri[4][3], index[4];
    const uint32_t nt = LeafTriangles(pairs.pairs[k] >> 16, tri, index);
    if (nt == 0) continue;
    for (uint32_t j = nt; j < 4; ++j) {
      for (int c = 0; c < 3; ++c) tri[j][c] = tri[0][c];
      index[j] = index[0];
    }
    // All boxes before any projection of this leaf pair.
    TreeNodeBox pbox[4];
    TreeNodeBox all = treebox::Empty();
    for (uint32_t i = 0; i < 4; ++i) {
      pbox[i] = ParticleBox(positions[particles[i]], Thickness(particles[i]));
      treebox::Grow(all, pbox[i]);
    }
    PhysVector4 v[4][4];
    TreeNodeBox tbox[4];
    bool valid[4];
    for (uint32_t j = 0; j < 4; ++j) {
      valid[j] = Vertices(tri[j][0], tri[j][1], tri[j][2], v[j]);
      if (valid[j]) tbox[j] = BoxOf(v[j], 3);
    }
    // Unlike in CollideFirstHit, a particle goes on to the remaining triangles after a hit and may
    // be moved by several of them. The joint box of the particles rejects a triangle before the
    // single tests.
    for (uint32_t j = 0; j < 4; ++j) {
      if (!valid[j] || !treebox::Overlap4(tbox[j], all)) continue;
      for (uint32_t i = 0; i < 4; ++i) {
        if (!treebox::Overlap4(pbox[i], tbox[j])) continue;
        // Recorded once the boxes overlap, whether or not the projection moves the particle, since
        // it may do so on replay. Particle 3 and triangle 10 give 3 * 65536 + 10 = 196618, so both
        // indices must fit in 16 bits.
        if (record) buffer->data[buffer->count++] = particles[i] << 16 | index[j];
        Project(particles[i], v[j]);
      }
    }
  }
}

void TriangleCollisionContext::Collide(TrianglePairBuffer* pairs) {
  if (m_cloth == nullptr) return;
  const float t = m_uniformThickness;
  const PhysVector4 margin = PhysVector4::Make(t, t, t, 0.0f);
  // Vertices moves the collider by the current offset; the query gets the opposite shift, which
  // expresses the same relative placement without touching the collider's tree.
  const PhysVector4 offset = PhysVector4::Sub(PhysVector4::Zero(), m_currentOffset);
  const ClothBoundingTree& first = *m_cloth->particleTree;
  const ClothBoundingTree& second = *m_colliderTree;
  if (m_clothGridWidth != 0) {
    const auto& a = static_cast<const GridTree&>(first);
    if (m_colliderIsGrid) {
      TreePairQueryGridGrid query(a, static_cast<const GridTree&>(second));
      CollideFirstHit(query.Run(offset, margin));
    } else {
      TreePairQueryGridList query(a, static_cast<const IndexListTree&>(second));
      CollideFirstHit(query.Run(offset, margin));
    }
    return;
  }
  const auto& a = static_cast<const IndexListTree&>(first);
  if (m_colliderIsGrid) {
    TreePairQueryListGrid query(a, static_cast<const GridTree&>(second));
    CollideFirstHit(query.Run(offset, margin));
  } else {
    TreePairQueryListList query(a, static_cast<const IndexListTree&>(second));
    // The only one of the four combinations that hands on the pair buffer; the others leave it as
    // it was.
    CollideBatched(query.Run(offset, margin), pairs);
  }
}

void TriangleCollisionContext::Replay(const TrianglePairEntry* entries, uint32_t count) {
  // Recording happens only for index list colliders, so a grid collider has nothing to replay.
  if (m_cloth == nullptr || m_colliderIsGrid || m_colliderTriangles == nullptr) return;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t i = entries[k] >> 16, j = entries[k] & 0xFFFFu;
    if (i >= m_cloth->particleCount || j >= m_colliderTriangleCount) continue;
    PhysVector4 v[4];
    const uint16_t* t = m_colliderTriangles + 3 * j;
    // Corners and particle are read afresh, so a replay works with the positions of the moment.
    // The box tests are not repeated; the projection's own distance and weight tests decide.
    if (Vertices(t[0], t[1], t[2], v)) Project(i, v);
  }
}

}  // namespace motion
