// Tearing: constraints of kinds 0 and 1 stretched to the tear factor times
// their rest length lose their rest byte (255), and the triangles around
// them are marked torn. A cloth that left its range is parked first and
// everything around the parked particles tears. Mesh cloths find the open
// edges through an edge set from the module's pool; grid cloths follow
// the grid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cloth/clothsingletons.h"
#include "cloth/clothsolver.h"
#include "cloth/clothsolvermath.h"

namespace motion {

using namespace clothmath;

namespace {

// Stretched refuses a constraint holding this value, so a pair that has torn is not reported as
// freshly torn again by a later stretch test.
constexpr uint8_t kTorn = 255;
// An edge enters the set as open and turns shared once a triangle (first pass) or a second torn
// triangle (rebuilt set) is found on it.
constexpr uint32_t kTagOpen = 0;
constexpr uint32_t kTagShared = 1;

// Both directions of an edge give one key, since the smaller index goes to the high half: (7, 3)
// and (3, 7) both become 3 * 65536 + 7 = 196615. Indices must fit in 16 bits or the halves would
// run together.
uint32_t EdgeKey(uint32_t a, uint32_t b) { return a < b ? a << 16 | b : b << 16 | a; }

// Per-cloth inputs both forms share: the stretch test and the scratch of
// parked particles.
class TearContext {
 public:
  // Per-particle factors are taken only when the record covers the cloth's whole capacity;
  // otherwise the uniform setting serves and Get cannot run past the record. If the parked scratch
  // cannot be allocated its count does not match the cloth, and Valid reports that before a run
  // touches anything.
  explicit TearContext(ClothObject& cloth) : m_cloth(cloth) {
    const ClothAttributeBlock* attributes = cloth.attributes;
    if (cloth.UsesParticleTearFactor() && attributes != nullptr) {
      const QuantizedArray& q = attributes->records[4];
      if (q.values != nullptr && q.ByteCount() >= cloth.Capacity()) m_perParticle = &q;
    }
    m_parked.SetCapacity(cloth.particleCount);
    if (m_parked.capacity == cloth.particleCount) {
      m_parked.count = cloth.particleCount;
      if (m_parked.count != 0) std::memset(m_parked.data, 0, m_parked.count);
    }
  }
  ~TearContext() { m_parked.SetCapacity(0); }
  bool Valid() const { return m_parked.count == m_cloth.particleCount; }

  // The rest byte of a live constraint tears when factor * rest <= |b - a|.
  bool Stretched(const QuantizedArray& q, uint32_t byteIndex, uint32_t a, uint32_t b) const {
    // Both particle indices must be in range, as they are not checked here. With factors 2 and 4
    // at the ends the pair uses 3, so a rest length of 0.1 tears from a distance of 0.3 on. A
    // distance that is not a number fails the comparison and does not tear; ParkOutOfRange deals
    // with such particles.
    if (q.values[byteIndex] == kTorn) return false;
    const float factor = m_perParticle != nullptr ? 0.5f * (m_perParticle->Get(a) + m_perParticle->Get(b))
                                                  : m_cloth.settings.tearFactor;
    const F4 d = Sub3(Get(m_cloth.positions.data[b]), Get(m_cloth.positions.data[a]));
    return factor * q.Get(byteIndex) <= std::sqrt(Dot3(d, d));
  }
  // Parks the particles of a blown-up cloth; true when it was one. A
  // particle at the limit or one that is not a number counts, which the
  // bounds alone would not show (a limit is not past itself, and box
  // minima and maxima pass over NaN).
  bool ParkOutOfRange() {
    const float limit = m_cloth.settings.positionLimit;
    bool out = false;
    for (uint32_t p = 0; p < m_cloth.particleCount && !out; ++p) {
      const PhysVector4& v = m_cloth.positions.data[p];
      // The test is negated on purpose: with a limit of 100, both x = 100 and x = NaN fail "less
      // than" and count as out. Written as "greater than", neither would be caught.
      out = !(std::fabs(v.X()) < limit && std::fabs(v.Y()) < limit && std::fabs(v.Z()) < limit);
    }
    if (!out) return false;
    // The scratch receives the marks that Parked reads afterwards, so the caller must have checked
    // Valid first. Parking moves particles, hence the bounds are flagged for a refresh.
    m_cloth.ResetOutOfRangeParticles(m_parked.data);
    m_cloth.boundsDirty = 1;
    return true;
  }
  bool Parked(uint32_t p) const { return p < m_parked.count && m_parked[p] != 0; }

 private:
  ClothObject& m_cloth;
  const QuantizedArray* m_perParticle = nullptr;
  PhysicsArray<uint8_t> m_parked;
};

// Torn triangles release the tethers of the particles listed for them.
void ReleaseTornTriangleTethers(ClothObject& cloth) {
  ClothTearState& tear = *cloth.tear;
  const ClothNeighborFans* fans = tear.neighborFans;
  if (tear.fans == 0 || fans == nullptr || !cloth.flags.Has(ClothFeatureFlags::kTethers)) return;
  QuantizedArray& tethers = cloth.GetTopology().groups[kGroupTether];
  const uint32_t k = TetherAnchorsPerParticle(cloth.flags);
  if (tethers.values == nullptr) return;
  // Fans are indexed by triangle here, so the loop stops at the shorter of the flag array and the
  // fan table.
  const uint32_t triangles = std::min(tear.triangleFlags.count, fans->offsetCount);
  for (uint32_t t = 0; t < triangles; ++t) {
    if (tear.triangleFlags.bytes[t] == 0) continue;
    uint32_t length = 0;
    const uint16_t* list = fans->Fan(t, length);
    for (uint32_t i = 0; i < length; ++i) {
      for (uint32_t j = 0; j < k; ++j) {
        // Each particle owns k consecutive tether bytes: with k = 4, particle 10 has bytes 40 to
        // 43. The product is formed in 64 bits so that it cannot wrap before the comparison with
        // the byte count.
        const uint64_t byte = uint64_t{k} * list[i] + j;
        if (byte < tethers.ByteCount()) tethers.values[byte] = kTorn;
      }
    }
  }
}

// Works in two rounds. The first collects newly torn pairs in the edge set and marks the triangles
// holding them; the second rebuilds the set from the torn triangles and tears the pairs lying
// between them. The touched bytes, one per particle, spare hash lookups for pairs and triangles
// far from a tear.
class MeshTearing {
 public:
  MeshTearing(MeshClothObject& cloth, EdgeHashSet& set) : m_cloth(cloth), m_set(set), m_context(cloth) {
    m_touched.SetCapacity(cloth.particleCount);
    m_touched.count = m_touched.capacity;
  }
  ~MeshTearing() { m_touched.SetCapacity(0); }

  bool Run() {
    if (!m_context.Valid() || m_touched.count != m_cloth.particleCount) return false;
    ClothConstraintSet& set = m_cloth.GetTopology();
    ClothTearState& tear = *m_cloth.tear;
    ClearTouched();
    m_set.Clear();
    bool torn = false;
    // Stretch is measured before ParkOutOfRange, because parking moves particles and the distances
    // would no longer be those the solver left.
    for (uint32_t kind = 0; kind < 2; ++kind) {
      ForEachPair(kind, [&](uint32_t i, uint32_t c, uint32_t d) {
        if (!m_context.Stretched(set.groups[kind], i, c, d)) return;
        TearPair(kind, i, c, d);
        m_set.Insert(EdgeKey(c, d), kTagOpen);
        torn = true;
      });
    }
    if (m_context.ParkOutOfRange()) {
      for (uint32_t kind = 0; kind < 2; ++kind) {
        ForEachPair(kind, [&](uint32_t i, uint32_t c, uint32_t d) {
          if (!m_context.Parked(c) && !m_context.Parked(d)) return;
          TearPair(kind, i, c, d);
          if (kind == 1) m_set.Insert(EdgeKey(c, d), kTagOpen);
        });
      }
      // Triangles at a parked particle are marked directly, without needing one of their edges in
      // the set.
      ForEachTriangle([&](uint32_t t, const uint16_t* v) {
        if (m_context.Parked(v[0]) || m_context.Parked(v[1]) || m_context.Parked(v[2])) tear.triangleFlags.bytes[t] = 1;
      });
      torn = true;
    } else if (!torn) {
      // With nothing torn in this run the triangle flags stay as earlier runs left them, and the
      // rebuild below is skipped.
      tear.changed = 0;
      return true;
    }
    // Triangles around a torn edge tear.
    ForEachTriangle([&](uint32_t t, const uint16_t* v) {
      if (!Touched(v[0]) && !Touched(v[1]) && !Touched(v[2])) return;
      bool found = false;
      for (int e = 0; e < 3; ++e) {
        const int32_t at = m_set.Find(EdgeKey(v[e], v[(e + 1) % 3]));
        if (at < 0) continue;
        m_set.SetValueAt(static_cast<uint32_t>(at), kTagShared);
        found = true;
      }
      if (found) tear.triangleFlags.bytes[t] = 1;
    });
    MarkAroundOpenEdges();
    // The set again, from the torn triangles: an edge of two torn triangles
    // is shared.
    ClearTouched();
    m_set.Clear();
    ForEachTriangle([&](uint32_t t, const uint16_t* v) {
      if (tear.triangleFlags.bytes[t] == 0) return;
      for (int e = 0; e < 3; ++e) {
        m_touched[v[e]] = 1;
        // Flags from earlier runs take part too. For torn triangles (0, 1, 2) and (2, 1, 3) the
        // edge 1-2 is met twice and becomes shared, while the four outer edges stay open and keep
        // their constraints in the loop that follows.
        const uint32_t key = EdgeKey(v[e], v[(e + 1) % 3]);
        const int32_t at = m_set.Find(key);
        if (at < 0) {
          m_set.Insert(key, kTagOpen);
        } else {
          m_set.SetValueAt(static_cast<uint32_t>(at), kTagShared);
        }
      }
    });
    for (uint32_t kind = 0; kind < 2; ++kind) {
      ForEachPair(kind, [&](uint32_t i, uint32_t c, uint32_t d) {
        if (!Touched(c) && !Touched(d)) return;
        const int32_t at = m_set.Find(EdgeKey(c, d));
        if (at >= 0 && m_set.ValueAt(static_cast<uint32_t>(at)) == kTagShared) set.groups[kind].values[i] = kTorn;
      });
    }
    // Needs the touched bytes as just rebuilt, when they mark exactly the corners of torn
    // triangles.
    TearAcrossOpenEdges();
    ReleaseTornTriangleTethers(m_cloth);
    tear.changed = 1;
    return true;
  }

 private:
  template <typename F>
  void ForEachPair(uint32_t kind, F f) {
    // Callbacks may index positions, the touched bytes and the rest bytes without checks: pairs
    // naming a particle outside the cloth are passed over, and the loop ends at the shorter of the
    // pair list and its byte array.
    const ClothConstraintSet& set = m_cloth.GetTopology();
    const ClothPairList& list = set.lists[kind];
    const QuantizedArray& q = set.groups[kind];
    if (!m_cloth.flags.slot[kind] || list.pairs == nullptr || q.values == nullptr) return;
    const uint32_t n = std::min(list.count, q.ByteCount());
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t c = list.pairs[i].first, d = list.pairs[i].second;
      if (c < m_cloth.particleCount && d < m_cloth.particleCount) f(i, c, d);
    }
  }
  template <typename F>
  void ForEachTriangle(F f) {
    // The bound by the flag count lets callbacks write the flag of t directly, and corners outside
    // the cloth drop the triangle.
    const uint32_t n = std::min(m_cloth.triangleCount, m_cloth.tear->triangleFlags.count);
    for (uint32_t t = 0; t < n && m_cloth.triangles != nullptr; ++t) {
      const uint16_t* v = m_cloth.triangles + 3 * t;
      if (v[0] < m_cloth.particleCount && v[1] < m_cloth.particleCount && v[2] < m_cloth.particleCount) f(t, v);
    }
  }
  void TearPair(uint32_t kind, uint32_t i, uint32_t c, uint32_t d) {
    m_cloth.GetTopology().groups[kind].values[i] = kTorn;
    m_touched[c] = 1;
    m_touched[d] = 1;
  }
  bool Touched(uint32_t p) const { return m_touched[p] != 0; }
  void ClearTouched() {
    if (m_touched.count != 0) std::memset(m_touched.data, 0, m_touched.count);
  }
  // The stored pair map leads from an edge to the particles across it.
  bool AcrossOf(uint32_t key, uint32_t& a, uint32_t& b) const {
    const ClothEdgeMap& map = m_cloth.tear->edges;
    const int32_t at = map.Find(key);
    if (at < 0) return false;
    // The value packs two particle indices, the first in the high half: 0x00050009 gives a = 5 and
    // b = 9. A pair absent from the map, or one leading outside the cloth, yields false.
    const uint32_t value = map.ValueAt(static_cast<uint32_t>(at));
    a = value >> 16;
    b = value & 0xFFFFu;
    return a < m_cloth.particleCount && b < m_cloth.particleCount;
  }
  void MarkAroundOpenEdges() {
    for (uint32_t i = 0; i < m_set.Count(); ++i) {
      uint32_t a, b;
      if (m_set.ValueAt(i) != kTagShared && AcrossOf(m_set.KeyAt(i), a, b)) {
        m_touched[a] = 1;
        m_touched[b] = 1;
      }
    }
  }
  void TearAcrossOpenEdges() {
    QuantizedArray& q = m_cloth.GetTopology().groups[1];
    // A pair of kind 1 tears when one of its own ends and one of the particles stored across from
    // it are both corners of torn triangles.
    ForEachPair(1, [&](uint32_t i, uint32_t c, uint32_t d) {
      uint32_t a, b;
      if ((Touched(c) || Touched(d)) && AcrossOf(EdgeKey(c, d), a, b) && (Touched(a) || Touched(b))) q.values[i] = kTorn;
    });
  }

  MeshClothObject& m_cloth;
  EdgeHashSet& m_set;
  TearContext m_context;
  PhysicsArray<uint8_t> m_touched;
};

// Needs no edge set: neighbours follow from grid coordinates. Node i keeps two straight bytes, 2i
// to the right and 2i + 1 to the next row, and two diagonal bytes for the crossing pairs of its
// cell. The first pass tears pairs and marks triangles, the second tears what lies between torn
// triangles.
class GridTearing {
 public:
  explicit GridTearing(GridClothObject& cloth)
      : m_cloth(cloth), m_context(cloth), m_width(cloth.Width()), m_height(cloth.Height()) {
    // A wrapping grid has a cell more per row (or column), closing the
    // seam; its triangle rows are two triangles longer.
    m_cellsX = m_width == 0 ? 0 : m_width - 1 + (cloth.WrapX() ? 1 : 0);
    m_cellsY = m_height == 0 ? 0 : m_height - 1 + (cloth.WrapY() ? 1 : 0);
    m_stride = 2 * m_cellsX;
  }

  bool Run() {
    if (!m_context.Valid()) return false;
    ClothConstraintSet& set = m_cloth.GetTopology();
    QuantizedArray& straight = set.groups[0];
    QuantizedArray& diagonal = set.groups[1];
    // Both passes index up to byte 2 * width * height - 1, so a shorter array turns its group off
    // for the run.
    const bool hasStraight = m_cloth.flags.slot[0] && straight.ByteCount() >= 2 * m_width * m_height;
    const bool hasDiagonal = m_cloth.flags.slot[1] && diagonal.ByteCount() >= 2 * m_width * m_height;
    // Unlike in the mesh form, parking comes first here, so the stretch tests below see the parked
    // positions.
    const bool forced = m_context.ParkOutOfRange();
    bool torn = forced;
    auto at = [this](uint32_t k, uint32_t j) { return (j % m_height) * m_width + k % m_width; };
    for (uint32_t j = 0; j < m_height; ++j) {
      for (uint32_t k = 0; k < m_width; ++k) {
        const uint32_t i = j * m_width + k;
        auto tears = [&](QuantizedArray& q, uint32_t byte, uint32_t a, uint32_t b) {
          if (q.values[byte] == kTorn) return false;
          return (forced && (m_context.Parked(a) || m_context.Parked(b))) || m_context.Stretched(q, byte, a, b);
        };
        if (hasStraight && tears(straight, 2 * i, i, at(k + 1, j))) {
          straight.values[2 * i] = kTorn;
          // A row edge is the top of its own cell's first triangle and the bottom of the second
          // triangle in the row before. Adding the height before subtracting keeps row 0 from
          // going negative: with height 5 it leads to row 4.
          if (j > 0 || m_cloth.WrapY()) MarkTriangle(k, (j + m_height - 1) % m_height, 1);
          MarkTriangle(k, j, 0);
          torn = true;
        }
        if (hasStraight && tears(straight, 2 * i + 1, i, at(k, j + 1))) {
          straight.values[2 * i + 1] = kTorn;
          // A column edge likewise separates the second triangle of the cell to the left from the
          // first triangle of its own cell.
          if (k > 0 || m_cloth.WrapX()) MarkTriangle((k + m_width - 1) % m_width, j, 1);
          MarkTriangle(k, j, 0);
          torn = true;
        }
        // The two diagonals of a cell tear together, whichever of them gives way, and take both
        // triangles with them.
        if (hasDiagonal && (tears(diagonal, 2 * i, i, at(k + 1, j + 1)) || tears(diagonal, 2 * i + 1, at(k + 1, j), at(k, j + 1)))) {
          diagonal.values[2 * i] = kTorn;
          diagonal.values[2 * i + 1] = kTorn;
          MarkTriangle(k, j, 0);
          MarkTriangle(k, j, 1);
          torn = true;
        }
      }
    }
    if (torn) {
      for (uint32_t j = 0; j < m_cellsY; ++j) {
        for (uint32_t k = 0; k < m_cellsX; ++k) {
          const uint32_t i = j * m_width + k;
          const bool first = IsTorn(k, j, 0), second = IsTorn(k, j, 1);
          if (hasStraight && j > 0 && j + 1 < m_cellsY && first && IsTorn(k, j - 1, 1)) straight.values[2 * i] = kTorn;
          if (hasStraight && k > 0 && k + 1 < m_cellsX && first && IsTorn(k - 1, j, 1)) straight.values[2 * i + 1] = kTorn;
          // The first diagonal runs across both triangles, so losing either one tears it. The
          // second is the edge the two triangles share and holds until both are gone.
          if (hasDiagonal && (first || second)) diagonal.values[2 * i] = kTorn;
          if (hasDiagonal && first && second) diagonal.values[2 * i + 1] = kTorn;
        }
      }
      ReleaseTornTriangleTethers(m_cloth);
    }
    // Tells whether this run tore something; the return value tells only that the run took place.
    m_cloth.tear->changed = torn ? 1 : 0;
    return true;
  }

 private:
  // Triangle bytes of cell (k, j): 2k + stride * j and the next one.
  uint8_t* TriangleByte(uint32_t k, uint32_t j, uint32_t half) const {
    // Cells outside the grid give null, which MarkTriangle ignores and IsTorn reads as whole, so
    // callers at the border need no checks. With 3 cells per row, the second half of cell (1, 2)
    // is byte 2 + 12 + 1 = 15.
    if (k >= m_cellsX || j >= m_cellsY) return nullptr;
    const uint32_t t = 2 * k + m_stride * j + half;
    return t < m_cloth.tear->triangleFlags.count ? m_cloth.tear->triangleFlags.bytes + t : nullptr;
  }
  void MarkTriangle(uint32_t k, uint32_t j, uint32_t half) {
    if (uint8_t* b = TriangleByte(k, j, half)) *b = 1;
  }
  bool IsTorn(uint32_t k, uint32_t j, uint32_t half) const {
    const uint8_t* b = TriangleByte(k, j, half);
    return b != nullptr && *b != 0;
  }

  GridClothObject& m_cloth;
  TearContext m_context;
  uint32_t m_width;
  uint32_t m_height;
  uint32_t m_cellsX;
  uint32_t m_cellsY;
  uint32_t m_stride;
};

}  // namespace

bool GridClothSolver::Tear() {
  auto* cloth = static_cast<GridClothObject*>(m_cloth);
  if (cloth == nullptr || cloth->tear == nullptr || !cloth->flags.Has(ClothFeatureFlags::kTearing) ||
      cloth->positions.data == nullptr || cloth->Width() == 0) {
    return false;
  }
  return GridTearing(*cloth).Run();
}

bool MeshClothSolver::Tear() {
  auto* cloth = static_cast<MeshClothObject*>(m_cloth);
  if (cloth == nullptr || cloth->tear == nullptr || !cloth->flags.Has(ClothFeatureFlags::kTearing) ||
      cloth->positions.data == nullptr) {
    return false;
  }
  // The edge set comes from the module's pool (held for this run); without
  // the pool a set of our own serves.
  EdgeHashSetPool* pool = g_edgeHashSetPool;
  EdgeHashSet* set = pool != nullptr ? pool->Acquire() : nullptr;
  EdgeHashSet own;
  if (set == nullptr && !own.SizeFor(EdgeHashSetPool::kInitialEntries)) return false;
  // The temporary tearing object is gone at the end of this statement, so nothing refers to the
  // set any more when it returns to the pool.
  const bool ok = MeshTearing(*cloth, set != nullptr ? *set : own).Run();
  if (set != nullptr) pool->Release(set);
  return ok;
}

}  // namespace motion
