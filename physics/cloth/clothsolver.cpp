/*
 * Moves cloth particles in place to satisfy two-particle distance constraints and rebuilds
 * particle normals, for cloths laid out as a grid or as a mesh. The grid solver derives a
 * constraint's particles from row and column, the mesh solver reads them from pair lists; both
 * feed batches of up to four that are measured together before being corrected. The w component of
 * a position is its weight, negative for a fixed particle, and the corrections preserve it. Attach
 * must succeed first, because it sets the cloth pointer the passes test. Kinds from three upward
 * go to the shared per-particle code.
 */
#include "cloth/clothsolver.h"

#include "cloth/clothgpuinstance.h"
#include "cloth/clothsolvermath.h"

#include <algorithm>
#include <cmath>

namespace motion {

namespace {

using namespace clothmath;

// The correction factor of one batched constraint: k * (1 - rest / |d|),
// clamped to hi first and then to lo; zero for an inactive constraint or a
// constraint whose particles coincide.
float PairFactor(const F4& d, float rest, float magic, float k, float lo, float hi) {
  // The negated comparisons here and below also turn a NaN into "no correction".
  if (!(rest - magic < 0.0f)) return 0.0f;
  const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
  if (!(len2 > 0.0f)) return 0.0f;
  // A stretched pair gives a positive factor and is drawn together, a compressed one a negative
  // factor and is pushed apart. With k 1 and rest 1, a length of 2 gives 0.5, so the correction is
  // 1 and two free particles move 0.5 towards each other, ending at length 1.
  float f = k * (1.0f - rest / std::sqrt(len2));
  // std::min and std::max with f as first argument would let a NaN through both clamps and into
  // the positions.
  if (std::isnan(f)) f = hi;
  f = std::min(f, hi);
  // The lower limit wins if the two cross. With lo at 0, a pair at half its rest length (factor -1
  // for k 1) is left compressed.
  return std::max(f, lo);
}

// Moves a by +c/2 and b by -c/2, or the free one by the whole correction.
void ApplyPairCorrection(const F4& c, PhysVector4& a, PhysVector4& b) {
  const bool fa = IsFixed(a);
  const bool fb = IsFixed(b);
  if (fa && fb) return;
  // The shares add up to the whole correction in either case, so a pair with one fixed end closes
  // as far as a pair with two free ends.
  const float sa = fb ? 1.0f : 0.5f;
  const float sb = fa ? 1.0f : 0.5f;
  if (!fa) {
    F4 p = Get(a);
    Set(a, {p.x + c.x * sa, p.y + c.y * sa, p.z + c.z * sa, p.w});
  }
  if (!fb) {
    F4 p = Get(b);
    Set(b, {p.x - c.x * sb, p.y - c.y * sb, p.z - c.z * sb, p.w});
  }
}

F4 Diff(const PhysVector4& a, const PhysVector4& b) {
  const F4 fa = Get(a), fb = Get(b);
  return {fb.x - fa.x, fb.y - fa.y, fb.z - fa.z, 0.0f};
}

// Up to four constraints measured on the positions as they stand, then
// corrected one after the other.
struct PairBatch {
  uint32_t a[4], b[4];
  float rest[4];
  uint32_t count = 0;
  // There is no bounds check: callers must call Run before adding a fifth pair.
  void Add(uint32_t pa, uint32_t pb, float r) {
    a[count] = pa;
    b[count] = pb;
    rest[count] = r;
    ++count;
  }
  void Run(PhysVector4* p, float magic, float k, float lo, float hi) {
    F4 c[4];
    // Measuring before moving means that constraints sharing a particle within a batch do not see
    // each other's corrections; these simply add up. The next batch does see them, so regrouping
    // or reordering pairs changes the result.
    for (uint32_t i = 0; i < count; ++i) {
      const F4 d = Diff(p[a[i]], p[b[i]]);
      const float f = PairFactor(d, rest[i], magic, k, lo, hi);
      c[i] = {f * d.x, f * d.y, f * d.z, 0.0f};
    }
    for (uint32_t i = 0; i < count; ++i) ApplyPairCorrection(c[i], p[a[i]], p[b[i]]);
    count = 0;
  }
};


F4 UnitOrXAxis(const F4& n) {
  const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
  // Besides zero length this catches NaN components and a squared length that overflows to
  // infinity.
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return {1.0f, 0.0f, 0.0f, 0.0f};
  const float s = 1.0f / std::sqrt(len2);
  return {n.x * s, n.y * s, n.z * s, n.w * s};
}

void AddTo(PhysVector4& n, const F4& u) {
  const F4 f = Get(n);
  Set(n, {f.x + u.x, f.y + u.y, f.z + u.z, f.w + u.w});
}

void NormaliseAll(PhysVector4* normals, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) Set(normals[i], UnitOrXAxis(Get(normals[i])));
}

// The grid cell with corners a (top left), b (right), c (below), d (both).
void AddCell(PhysVector4* pos, PhysVector4* nrm, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Both cross products are ordered to face the same way. For a (0,0,0), b (1,0,0), c (0,1,0) and
  // d (1,1,0), u and v both come out as (0,0,1). They are normalised before being added, so a
  // triangle's area does not weight its share.
  const F4 u = UnitOrXAxis(Cross3(Diff(pos[a], pos[b]), Diff(pos[a], pos[c])));
  const F4 v = UnitOrXAxis(Cross3(Diff(pos[d], pos[c]), Diff(pos[d], pos[b])));
  // Corners b and c lie on the shared diagonal and belong to both triangles; a and d belong to
  // one.
  const F4 uv = {u.x + v.x, u.y + v.y, u.z + v.z, 0.0f};
  AddTo(nrm[a], u);
  AddTo(nrm[b], uv);
  AddTo(nrm[c], uv);
  AddTo(nrm[d], v);
}

}  // namespace

void SolveClothPair(PhysVector4& a, PhysVector4& b, float rest, float k, float lo, float hi) {
  const F4 d = Diff(a, b);
  // The floor avoids a division by zero. Coincident particles still do not move, because the
  // factor multiplies a zero difference. Unlike PairFactor there is no test for an inactive rest
  // length, so callers have to skip such pairs themselves.
  const float len = std::max(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-10f);
  const float f = std::max(std::min(k * (len - rest) / len, hi), lo);
  ApplyPairCorrection({f * d.x, f * d.y, f * d.z, 0.0f}, a, b);
}

bool ClothSolver::Attach(ClothObject* cloth) {
  m_collision.Detach();
  // While its GPU instance holds the particles, the CPU arrays are stale.
  if (cloth != nullptr && cloth->OnGpu()) cloth = nullptr;
  // A rejected cloth arrives here as null, so a failed Attach also releases the cloth bound
  // before.
  m_cloth = cloth;
  m_collision.Attach(cloth);
  return cloth != nullptr;
}

void ClothSolver::Detach() {
  m_collision.Detach();
  m_cloth = nullptr;
}

// Grid ----------------------------------------------------------------------

bool GridClothSolver::Attach(ClothObject* cloth) {
  // The kind check is what the static_casts to GridClothObject in the other methods rely on.
  return ClothSolver::Attach(cloth != nullptr && cloth->kind == ClothObject::kGrid ? cloth : nullptr);
}

bool GridClothSolver::ApplyConstraintKind(uint32_t kind) {
  auto* cloth = static_cast<GridClothObject*>(m_cloth);
  if (kind >= kClothPairKinds) return ApplyUnaryKind(kind);
  if (cloth == nullptr || cloth->positions.data == nullptr) return false;
  const QuantizedArray& rest = cloth->GetTopology().groups[kind];
  const uint32_t w = cloth->Width();
  const uint32_t h = cloth->Height();
  // The kernels walk rows in whole groups of eight particles; narrower steps
  // would read the next row's bytes as this row's.
  if (!cloth->flags.slot[kind] || rest.values == nullptr || w == 0 || w % 8 != 0) return false;
  // A particle owns two constraints of a kind, one byte for each.
  if (rest.ByteCount() < 2u * w * h) return false;
  PhysVector4* p = cloth->positions.data;
  const float k = cloth->settings.m_Stiffness[kind];
  const float lo = cloth->settings.m_MinCorrectionFactor[kind];
  const float hi = cloth->settings.m_MaxCorrectionFactor[kind];
  // Indices past an edge come back at the opposite one, without asking whether the cloth wraps.
  // With w 8 and h 4, the right neighbour of particle 31 is 24 and the one below it is 7.
  // Switching off such a pair is left to its stored rest length.
  auto at = [w, h](uint32_t x, uint32_t r) { return (r % h) * w + x % w; };
  // The two constraints a particle owns, per kind.
  auto pairs = [&](uint32_t x, uint32_t r, uint32_t second, uint32_t& a, uint32_t& b) {
    // Kind 0 joins direct neighbours to the right and below, kind 1 the two diagonals of the cell,
    // and the default case particles two steps apart.
    switch (kind) {
      case 0:
        a = at(x, r);
        b = second ? at(x, r + 1) : at(x + 1, r);
        break;
      case 1:
        a = second ? at(x + 1, r) : at(x, r);
        b = second ? at(x, r + 1) : at(x + 1, r + 1);
        break;
      default:
        a = at(x, r);
        b = second ? at(x, r + 2) : at(x + 2, r);
        break;
    }
  };
  PairBatch batch;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; c += 8) {
      // Eight particles own sixteen consecutive bytes. If they are all 255 the group is skipped
      // without decoding.
      const uint8_t* bytes = rest.values + 2u * (r * w + c);
      bool all = true;
      for (uint32_t i = 0; i < 16 && all; ++i) all = bytes[i] == 255;
      if (all) continue;
      for (uint32_t b = 0; b < 4; ++b) {
        for (uint32_t lane = 0; lane < 4; ++lane) {
          // A batch covers two neighbouring particles with two constraints each. For b 1 and lane
          // 3 this is particle c + 3 and its second constraint.
          const uint32_t x = c + 2 * b + lane / 2;
          uint32_t pa, pb;
          pairs(x, r, lane & 1, pa, pb);
          batch.Add(pa, pb, rest.Get(2u * (r * w + x) + (lane & 1)));
        }
        batch.Run(p, rest.magic, k, lo, hi);
      }
    }
  }
  return true;
}

bool GridClothSolver::ComputeNormals() {
  auto* cloth = static_cast<GridClothObject*>(m_cloth);
  if (cloth == nullptr || cloth->normals.data == nullptr || cloth->positions.data == nullptr) return false;
  const uint32_t w = cloth->Width();
  const uint32_t h = cloth->Height();
  // Rounds up to whole groups of eight, within the capacity: 25 particles give 32 normals.
  const uint32_t n = std::min((w * h + 7u) & ~7u, cloth->normals.capacity);
  PhysVector4* pos = cloth->positions.data;
  PhysVector4* nrm = cloth->normals.data;
  for (uint32_t i = 0; i < n; ++i) nrm[i] = PhysVector4::Zero();
  auto at = [w](uint32_t x, uint32_t r) { return r * w + x; };
  // Comparing r + 1 with h, rather than r with h - 1, keeps an empty grid from underflowing the
  // unsigned bound.
  for (uint32_t r = 0; r + 1 < h; ++r)
    for (uint32_t x = 0; x + 1 < w; ++x) AddCell(pos, nrm, at(x, r), at(x + 1, r), at(x, r + 1), at(x + 1, r + 1));
  // The seam cells take the last column as left and the first as right, which keeps their normals
  // on the same side as the inner cells.
  if (cloth->WrapX() && h >= 2)
    for (uint32_t r = 0; r + 1 < h; ++r) AddCell(pos, nrm, at(w - 1, r), at(0, r), at(w - 1, r + 1), at(0, r + 1));
  if (cloth->WrapY())
    for (uint32_t x = 0; x + 1 < w; ++x) AddCell(pos, nrm, at(x, h - 1), at(x + 1, h - 1), at(x, 0), at(x + 1, 0));
  // A normal of zero length (a degenerate cell, or the padding no particle
  // owns) becomes (1, 0, 0) rather than a vector that is not a number.
  NormaliseAll(nrm, n);
  return true;
}

void GridClothSolver::RefreshBounds() {
  if (m_cloth != nullptr && m_cloth->boundsDirty) m_cloth->RefreshBounds();
}

// Mesh ----------------------------------------------------------------------

bool MeshClothSolver::Attach(ClothObject* cloth) {
  return ClothSolver::Attach(cloth != nullptr && cloth->kind == ClothObject::kMesh ? cloth : nullptr);
}

bool MeshClothSolver::ApplyConstraintKind(uint32_t kind) {
  auto* cloth = static_cast<MeshClothObject*>(m_cloth);
  if (kind >= kClothPairKinds) return ApplyUnaryKind(kind);
  if (cloth == nullptr || cloth->positions.data == nullptr) return false;
  const ClothConstraintSet& set = cloth->GetTopology();
  const QuantizedArray& rest = set.groups[kind];
  const ClothPairList& list = set.lists[kind];
  // Having nothing to solve counts as success here, while the grid solver returns false for a
  // clear flag.
  if (!cloth->flags.slot[kind] || list.count == 0) return true;
  if (rest.values == nullptr || list.pairs == nullptr || rest.ByteCount() < list.count) return false;
  PhysVector4* p = cloth->positions.data;
  const uint32_t np = cloth->particleCount;
  const float k = cloth->settings.m_Stiffness[kind];
  const float lo = cloth->settings.m_MinCorrectionFactor[kind];
  const float hi = cloth->settings.m_MaxCorrectionFactor[kind];
  // Rounds down to a multiple of eight: with batchedCount 21 and count 30, pairs 0 to 15 are
  // batched and 16 to 29 solved singly.
  const uint32_t batched = std::min(list.batchedCount, list.count) & ~7u;
  PairBatch batch;
  for (uint32_t i = 0; i < batched; ++i) {
    const ClothPair& pair = list.pairs[i];
    if (pair.first >= np || pair.second >= np) continue;
    batch.Add(pair.first, pair.second, rest.Get(i));
    if (batch.count == 4) batch.Run(p, rest.magic, k, lo, hi);
  }
  // Skipped pairs can leave a partly filled batch. It has to be applied before the single pairs
  // below measure their positions.
  batch.Run(p, rest.magic, k, lo, hi);
  for (uint32_t i = batched; i < list.count; ++i) {
    const ClothPair& pair = list.pairs[i];
    // SolveClothPair knows no inactive value, so the byte 255 is tested here.
    if (rest.values[i] == 255 || pair.first >= np || pair.second >= np) continue;
    SolveClothPair(p[pair.first], p[pair.second], rest.Get(i), k, lo, hi);
  }
  return true;
}

bool MeshClothSolver::ComputeNormals() {
  auto* cloth = static_cast<MeshClothObject*>(m_cloth);
  if (cloth == nullptr || cloth->normals.data == nullptr || cloth->positions.data == nullptr) return false;
  PhysVector4* pos = cloth->positions.data;
  PhysVector4* nrm = cloth->normals.data;
  const uint32_t n = cloth->normals.capacity;
  for (uint32_t i = 0; i < n; ++i) nrm[i] = PhysVector4::Zero();
  for (uint32_t t = 0; t < cloth->triangleCount && cloth->triangles != nullptr; ++t) {
    const uint16_t* v = cloth->triangles + 3 * t;
    if (v[0] >= n || v[1] >= n || v[2] >= n) continue;
    const F4 u = UnitOrXAxis(Cross3(Diff(pos[v[0]], pos[v[1]]), Diff(pos[v[0]], pos[v[2]])));
    for (int j = 0; j < 3; ++j) AddTo(nrm[v[j]], u);
  }
  NormaliseAll(nrm, n);
  return true;
}

// Refreshes without looking at boundsDirty, unlike the grid solver.
void MeshClothSolver::RefreshBounds() {
  if (m_cloth != nullptr) m_cloth->RefreshBounds();
}

void ClothNormalsAtLoad(ClothObject* cloth) {
  if (cloth == nullptr || !cloth->flags.Has(ClothFeatureFlags::kNormals)) return;
  if (cloth->kind == ClothObject::kGrid) {
    GridClothSolver solver;
    // Attach refuses a cloth whose particles are on the GPU, and its normals then stay as they
    // were.
    if (solver.Attach(cloth)) solver.ComputeNormals();
    solver.Detach();
  } else {
    MeshClothSolver solver;
    if (solver.Attach(cloth)) solver.ComputeNormals();
    solver.Detach();
  }
}

}  // namespace motion
