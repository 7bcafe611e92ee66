/*
 * Fills a set of light parameters and probe data from a versioned stream, copies or swaps it, and
 * finds which probes surround a point and how to blend them. Load reads the parameters and hands
 * probes, tetrahedra and grid to ReadProbeData, which picks a grid reader by version;
 * GridFitsProbes then checks the stored numbers against each other. A misfit is only flagged while
 * reading goes on, and Load empties the grid at the end. Lookup goes from point to cell, from cell
 * to a run of m_indices, and from there to tetrahedra that Weigh tests in list order.
 */
#include "lighting/lightprobeset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"

namespace zev {

namespace {

constexpr float kProbeFarLimit = 1000000.0f;
constexpr uint32_t kTetrahedronBytes = 4 + 8;  // determinant and four indices

// A tetrahedron of the older grid layout, found by its indices and
// determinant.
struct ProbeTetraKey {
  // Declared in the order ProbeKeyLess compares them. mu32_Tetrahedron is payload and takes no
  // part in the comparison, so a key built from a cell entry can match without knowing the number.
  uint16_t mu16_Probes[4];
  uint32_t mu32_DetOrder;  // the determinant in an order that sorts as the floats do
  uint32_t mu32_Tetrahedron;
};

// Maps float bits to integers with the same order. Negative values have all bits flipped, others
// get the top bit set: -2.0 gives 0x3FFFFFFF, -1.0 gives 0x407FFFFF and 1.0 gives 0xBF800000.
// Since integers are compared, even a NaN has a fixed place and the sort stays well defined.
// Matching is by bits, so -0.0 and 0.0 differ.
uint32_t ProbeDetOrder(float det) {
  const uint32_t bits = std::bit_cast<uint32_t>(det);
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

bool ProbeKeyLess(const ProbeTetraKey& a, const ProbeTetraKey& b) {
  for (int i = 0; i < 4; ++i)
    if (a.mu16_Probes[i] != b.mu16_Probes[i]) return a.mu16_Probes[i] < b.mu16_Probes[i];
  return a.mu32_DetOrder < b.mu32_DetOrder;
}

// Asked before arrays are sized from a count in the stream, so a damaged count is turned down
// before it causes a huge allocation. The product is formed in 64 bits, where a 32-bit count times
// a record size cannot wrap.
bool ProbeFits(SettingsReader& in, uint64_t count, uint64_t bytesEach) {
  return in.Ok() && count * bytesEach <= in.Remaining();
}

void ProbeVector(SettingsReader& in, float out[3], const char* field) {
  for (int i = 0; i < 3; ++i) out[i] = in.F32(field);
}

}  // namespace

// With minimum and maximum equal, CellOf divides by zero and gets an infinity or NaN, which it
// reports as outside. A cleared grid therefore makes every Lookup fail without a separate flag.
void LightProbeGrid::Clear() {
  mf_Min[0] = mf_Min[1] = mf_Max[0] = mf_Max[1] = 0.0f;
  m_indices.Free();
  std::memset(m_cells, 0, sizeof(m_cells));
}

int32_t LightProbeGrid::CellOf(float x, float y) const {
  const float p[2] = {x, y};
  uint32_t cell[2];
  for (int a = 0; a < 2; ++a) {
    // The bounds always span 64 cells. With bounds 0 to 128 a cell is 2 wide, so x = 5 gives 2.5
    // and column 2, y = 3 gives 1.5 and row 1, and the result is 2 + 64 * 1 = 66. A quotient such
    // as -0.5 truncates to 0 and still counts as the first cell.
    const float c = (p[a] - mf_Min[a]) / ((mf_Max[a] - mf_Min[a]) / static_cast<float>(kSize));
    // Truncated toward zero; whatever comes out below 0 or at 64 and above
    // (or not a number) is outside.
    if (!(c > -1.0f && c < static_cast<float>(kSize))) return -1;
    cell[a] = static_cast<uint32_t>(static_cast<int32_t>(c));
  }
  return static_cast<int32_t>(cell[0] + kSize * cell[1]);
}

LightProbeSet::~LightProbeSet() {
  // The texture goes back through the source it came from, so this needs mp_TextureSource still in
  // place. Deleting the grid also frees its index list.
  ReleaseTexture(mp_TextureSource, &m_texture);
  delete m_transform;
  delete m_grid;
  m_probes.Free();
  m_shTetraDets.Free();
  m_tetrahedra.Free();
  m_directions.Free();
}

// Each data member is listed by hand; a field added to the class must be added here too, or it
// stays behind with the old set. Texture and source have to move together, since the source is
// what releases the texture.
void LightProbeSet::Swap(LightProbeSet& o) {
  std::swap(m_flags, o.m_flags);
  std::swap(m_param0, o.m_param0);
  std::swap(m_param1, o.m_param1);
  std::swap(m_param2, o.m_param2);
  std::swap(m_gridResolution, o.m_gridResolution);
  std::swap(m_param3, o.m_param3);
  std::swap(m_param4, o.m_param4);
  std::swap(m_boxHalfSize, o.m_boxHalfSize);
  std::swap(m_radius, o.m_radius);
  std::swap(m_texture, o.m_texture);
  std::swap(mp_TextureSource, o.mp_TextureSource);
  std::swap(m_param5, o.m_param5);
  std::swap(m_volumeKind, o.m_volumeKind);
  std::swap(m_lookupTag, o.m_lookupTag);
  std::swap(m_probes, o.m_probes);
  std::swap(m_shTetraDets, o.m_shTetraDets);
  std::swap(m_tetrahedra, o.m_tetrahedra);
  std::swap(m_grid, o.m_grid);
  std::swap(m_transform, o.m_transform);
  std::swap(m_directions, o.m_directions);
  std::swap(mu32_TextureKey, o.mu32_TextureKey);
}

void LightProbeSet::RequestTexture(zev::TextureSourceInterface* source) {
  // Without a valid key the current texture and source stay as they are.
  if (mu32_TextureKey == big::InvalidKey) return;
  zev::AdoptTextureSource(&mp_TextureSource, source, {&m_texture});
  zev::RequestTexture(mp_TextureSource, mu32_TextureKey, &m_texture);
}

void LightProbeSet::SetTransform(const mth::Matrix44& transform) {
  if (!m_transform) m_transform = new (std::nothrow) mth::Matrix44();
  if (m_transform) *m_transform = transform;
}

bool LightProbeSet::CopyFrom(const LightProbeSet& other) {
  // Copying onto itself would otherwise run memcpy with identical source and destination.
  if (&other == this) return true;
  m_flags = other.m_flags;
  m_param0 = other.m_param0;
  m_param1 = other.m_param1;
  m_param2 = other.m_param2;
  m_param3 = other.m_param3;
  // The fifth parameter travels with the copy as well: a duplicated light
  // should look the same.
  m_param4 = other.m_param4;
  m_gridResolution = other.m_gridResolution;
  std::memcpy(m_boxHalfSize, other.m_boxHalfSize, sizeof(m_boxHalfSize));
  m_radius = other.m_radius;
  AdoptTextureSource(&mp_TextureSource, other.mp_TextureSource, {&m_texture});
  AssignTexture(mp_TextureSource, &m_texture, other.m_texture);
  m_param5 = other.m_param5;
  m_volumeKind = other.m_volumeKind;
  m_lookupTag = other.m_lookupTag;
  // All four arrays get their new sizes before any records are copied. On failure the parameters
  // and texture have already been taken over, so a false result means a partial copy.
  bool ok = ResizeRecords(m_probes, other.m_probes.Count()) &&
            ResizeRecords(m_shTetraDets, other.m_shTetraDets.Count()) &&
            ResizeRecords(m_tetrahedra, other.m_tetrahedra.Count()) &&
            ResizeRecords(m_directions, other.m_directions.Count());
  if (!ok) return false;
  // The count is tested first because an empty array may have no storage, and memcpy must not be
  // given a null pointer even for zero bytes.
  if (m_probes.Count()) std::memcpy(m_probes.mp_Items, other.m_probes.mp_Items, sizeof(LightProbe) * m_probes.Count());
  if (m_shTetraDets.Count())
    std::memcpy(m_shTetraDets.mp_Items, other.m_shTetraDets.mp_Items, sizeof(float) * m_shTetraDets.Count());
  if (m_tetrahedra.Count())
    std::memcpy(m_tetrahedra.mp_Items, other.m_tetrahedra.mp_Items,
                sizeof(LightProbeTetrahedron) * m_tetrahedra.Count());
  if (m_directions.Count())
    std::memcpy(m_directions.mp_Items, other.m_directions.mp_Items,
                sizeof(LightProbeDirection) * m_directions.Count());
  if (!other.m_grid) {
    delete m_grid;
    m_grid = nullptr;
  } else {
    // An existing grid is reused and overwritten. The index list is resized first, as that is the
    // step that can fail.
    if (!m_grid) m_grid = new (std::nothrow) LightProbeGrid();
    if (!m_grid || !ResizeRecords(m_grid->m_indices, other.m_grid->m_indices.Count())) return false;
    std::memcpy(m_grid->mf_Min, other.m_grid->mf_Min, sizeof(m_grid->mf_Min));
    std::memcpy(m_grid->mf_Max, other.m_grid->mf_Max, sizeof(m_grid->mf_Max));
    if (m_grid->m_indices.Count())
      std::memcpy(m_grid->m_indices.mp_Items, other.m_grid->m_indices.mp_Items,
                  sizeof(uint16_t) * m_grid->m_indices.Count());
    std::memcpy(m_grid->m_cells, other.m_grid->m_cells, sizeof(m_grid->m_cells));
  }
  if (other.m_transform) SetTransform(*other.m_transform);
  return true;
}

// ---- loading

LightProbeSet::LoadResult LightProbeSet::Load(SettingsReader& in, uint32_t pv, uint32_t lightKind) {
  // Streams before version 3 hold no flags, so the member keeps its value; bit 0 is cleared below
  // in either case.
  if (pv >= 3) m_flags = in.U32("flags");
  m_flags &= ~1u;
  m_param0 = in.F32("parameters");
  m_param1 = in.F32("parameters");
  m_param2 = in.F32("parameters");
  m_gridResolution = static_cast<int32_t>(in.U32("parameters"));
  m_param3 = in.F32("parameters");
  if (pv >= 8) m_param4 = in.F32("parameter");
  const uint32_t directions = in.U32("direction count");
  // A direction takes 16 bytes in the stream: one weight and three components, four bytes each.
  if (!ProbeFits(in, directions, 16) || !ResizeRecords(m_directions, directions)) return kDamaged;
  for (uint32_t i = 0; i < directions; ++i) {
    m_directions[i].mf_Weight = in.F32("direction weight");
    ProbeVector(in, m_directions[i].m_direction, "direction");
  }
  bool refused = false;
  if (pv >= 1) {
    m_radius = in.F32("radius");
    ProbeVector(in, m_boxHalfSize, "m_boxHalfSize");
    // Only kind 12 has probe data between the box size and the next parameter. Other kinds must
    // not enter here, or the fields that follow would be read from the wrong place.
    if (lightKind == 12 && !ReadProbeData(in, pv, refused)) return kDamaged;
    m_param5 = in.F32("parameter");
    m_volumeKind = in.U32("volume kind");
    mu32_TextureKey = in.U32("texture key");
  }
  if (!in.Ok()) return kDamaged;
  // The clearing waits until the trailing fields are read, so a refused grid still yields a valid
  // texture key. refused is set only after ReadProbeData has a grid, and clearing also discards
  // cells that were filled before the misfit was noticed.
  if (refused && m_grid) m_grid->Clear();
  return refused ? kGridRefused : kLoaded;
}

bool LightProbeSet::ReadProbeData(SettingsReader& in, uint32_t pv, bool& refused) {
  if (pv >= 10) m_lookupTag = in.U8("lookup tag");
  // Versions 1 to 3 have no probes, tetrahedra or grid in the stream, and no grid is created for
  // them.
  if (pv < 4) return in.Ok();
  if (!m_grid) m_grid = new (std::nothrow) LightProbeGrid();
  if (!m_grid) return false;
  const uint32_t count = in.U32("probe count");
  // Position, word and coefficients: 80 bytes from version 6 on, 64 before, when each of the four
  // coefficient rows had three values and the fourth is set to 1.
  const uint32_t probeBytes = 12 + 4 + (pv >= 6 ? 64 : 48);
  if (!ProbeFits(in, count, probeBytes) || !ResizeRecords(m_probes, count)) return false;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    LightProbe& probe = m_probes[kept];
    ProbeVector(in, probe.m_pos, "probe.m_pos");
    probe.mu32_Word = in.U32("probe");
    for (uint32_t v = 0; v < 4; ++v) {
      for (uint32_t c = 0; c < 3; ++c) probe.m_coefficients[v][c] = in.F32("coefficients");
      probe.m_coefficients[v][3] = pv >= 6 ? in.F32("coefficients") : 1.0f;
    }
    // A probe far outside any world is left out; the next one takes its
    // place.
    const bool far = std::fabs(probe.m_pos[0]) > kProbeFarLimit || std::fabs(probe.m_pos[1]) > kProbeFarLimit ||
                     std::fabs(probe.m_pos[2]) > kProbeFarLimit;
    // kept advances only past a probe worth keeping, so a far one is overwritten by its successor.
    // If the second of three is far, the third lands in slot 1. kept never runs ahead of i, which
    // keeps the slot inside the array.
    if (!far && kept + 1 < count) ++kept;
  }
  const uint32_t tetrahedra = in.U32("tetrahedron count");
  // The grid lists tetrahedra by 16-bit number: more cannot be addressed.
  if (tetrahedra > 0x10000) return false;
  // Before version 7 no tetrahedron records follow the count, hence zero bytes each; the limit
  // above is then what bounds the allocation. Both arrays get the same length because they share
  // one index.
  if (!ProbeFits(in, tetrahedra, pv >= 7 ? kTetrahedronBytes : 0) || !ResizeRecords(m_shTetraDets, tetrahedra) ||
      !ResizeRecords(m_tetrahedra, tetrahedra))
    return false;
  if (pv >= 9) return ReadGridLayout(in, refused);
  if (pv >= 7) return ReadOlderGridLayout(in, refused);
  m_grid->Clear();
  return in.Ok();
}

bool LightProbeSet::ReadGridLayout(SettingsReader& in, bool& refused) {
  const uint32_t tetrahedra = m_tetrahedra.Count();
  // Here all determinants come first and all index quadruples after them, unlike the older layout,
  // which interleaves the two.
  for (uint32_t t = 0; t < tetrahedra; ++t) m_shTetraDets[t] = in.F32("m_shTetraDets.getBuffer()");
  for (uint32_t t = 0; t < tetrahedra; ++t)
    for (uint16_t& index : m_tetrahedra[t].mu16_Probes) index = in.U16("tetrahedron");
  const uint32_t listLength = in.U32("index list length");
  if (!ProbeFits(in, listLength, 2) || !ResizeRecords(m_grid->m_indices, listLength)) return false;
  for (uint32_t i = 0; i < listLength; ++i) m_grid->m_indices[i] = in.U16("index list");
  const uint32_t nx = in.U16("nx");
  const uint32_t ny = in.U16("ny");
  m_grid->mf_Min[0] = in.F32("grid minimum");
  m_grid->mf_Min[1] = in.F32("grid minimum");
  m_grid->mf_Max[0] = in.F32("grid maximum");
  m_grid->mf_Max[1] = in.F32("grid maximum");
  if (!ProbeFits(in, uint64_t{nx} * ny, 2)) return false;
  std::memset(m_grid->m_cells, 0, sizeof(m_grid->m_cells));
  if (nx > LightProbeGrid::kSize || ny > LightProbeGrid::kSize) {
    // The cell counts are stepped over so that Load continues at the right field after the grid.
    in.Skip(nx * ny * 2);
    refused = true;
    return in.Ok();
  }
  // The stream stores only a count per cell; the start is the sum of the counts before it. Counts
  // 3, 0, 2 give starts 0, 0, 3 and a total of 5, which must not exceed the list length.
  uint64_t running = 0;
  for (uint32_t y = 0; y < ny; ++y) {
    for (uint32_t x = 0; x < nx; ++x) {
      const uint16_t cellCount = in.U16("cell count");
      // The stream is packed nx to a row, but the array always has 64 to a row. A narrower grid
      // leaves the remaining columns at count zero.
      LightProbeCell& cell = m_grid->m_cells[x + LightProbeGrid::kSize * y];
      cell.mu16_Count = cellCount;
      cell.mu32_First = cellCount ? static_cast<uint32_t>(running) : 0;
      running += cellCount;
    }
  }
  if (running > listLength || !GridFitsProbes()) refused = true;
  return in.Ok();
}

// This layout repeats whole tetrahedra in its cells instead of numbering them. The table is sorted
// by content, each cell entry is looked up in it, and the number found is appended to m_indices,
// giving the same cell structure as the newer layout.
bool LightProbeSet::ReadOlderGridLayout(SettingsReader& in, bool& refused) {
  const uint32_t tetrahedra = m_tetrahedra.Count();
  GrowArray<ProbeTetraKey> keys;
  if (!ResizeRecords(keys, tetrahedra)) return false;
  for (uint32_t t = 0; t < tetrahedra; ++t) {
    m_shTetraDets[t] = in.F32("determinant");
    for (uint16_t& index : m_tetrahedra[t].mu16_Probes) index = in.U16("tetrahedron");
    std::memcpy(keys[t].mu16_Probes, m_tetrahedra[t].mu16_Probes, sizeof(keys[t].mu16_Probes));
    keys[t].mu32_DetOrder = ProbeDetOrder(m_shTetraDets[t]);
    keys[t].mu32_Tetrahedron = t;
  }
  // Equal keys keep the first tetrahedron.
  std::stable_sort(keys.mp_Items, keys.mp_Items + tetrahedra, ProbeKeyLess);
  const uint32_t nx = in.U16("nx");
  const uint32_t ny = in.U16("ny");
  m_grid->mf_Min[0] = in.F32("grid minimum");
  m_grid->mf_Min[1] = in.F32("grid minimum");
  m_grid->mf_Max[0] = in.F32("grid maximum");
  m_grid->mf_Max[1] = in.F32("grid maximum");
  std::memset(m_grid->m_cells, 0, sizeof(m_grid->m_cells));
  // Appending starts from the front of the list, so each cell's start is simply the list length
  // when that cell begins.
  m_grid->m_indices.mu32_Count = 0;
  // A grid that is too large is still read entry by entry, because its length is known only from
  // the counts inside it. Nothing is stored from it.
  const bool fits = nx <= LightProbeGrid::kSize && ny <= LightProbeGrid::kSize;
  bool ok = true;
  for (uint32_t y = 0; y < ny && ok; ++y) {
    for (uint32_t x = 0; x < nx && ok; ++x) {
      const uint32_t entries = in.U32("cell count");
      // This also tests the reader's state, so a failed read ends both loops. Failures set ok
      // rather than return, so that keys is freed on the way out.
      if (!ProbeFits(in, entries, kTetrahedronBytes)) {
        ok = false;
        break;
      }
      const uint32_t first = m_grid->m_indices.Count();
      uint32_t found = 0;
      for (uint32_t e = 0; e < entries; ++e) {
        ProbeTetraKey key{};
        // In a cell entry the indices precede the determinant, the reverse of the table above.
        for (uint16_t& index : key.mu16_Probes) index = in.U16("entry");
        key.mu32_DetOrder = ProbeDetOrder(in.F32("entry"));
        const ProbeTetraKey* end = keys.mp_Items + tetrahedra;
        const ProbeTetraKey* at = std::lower_bound(static_cast<const ProbeTetraKey*>(keys.mp_Items), end, key, ProbeKeyLess);
        // lower_bound yields the first key not less than the one sought; if the sought key is less
        // than that, there is no equal one. The entry is then dropped and found does not count it.
        if (at == end || ProbeKeyLess(key, *at) || !fits) continue;  // not among the tetrahedra
        uint16_t* slot = m_grid->m_indices.Append();
        if (!slot) {
          ok = false;
          break;
        }
        *slot = static_cast<uint16_t>(at->mu32_Tetrahedron);
        ++found;
      }
      if (!fits) continue;
      // The cell's count has 16 bits, so a larger number would be cut off; refusing the grid makes
      // Load discard it.
      if (found > 0xFFFF) refused = true;
      LightProbeCell& cell = m_grid->m_cells[x + LightProbeGrid::kSize * y];
      cell.mu16_Count = static_cast<uint16_t>(found);
      cell.mu32_First = found ? first : 0;
    }
  }
  keys.Free();
  if (!fits || (ok && !GridFitsProbes())) refused = true;
  return ok && in.Ok();
}

// Needs m_grid and must run after the arrays are filled. Tetrahedra that no cell lists are checked
// as well. Empty arrays pass.
bool LightProbeSet::GridFitsProbes() const {
  const uint32_t probes = m_probes.Count();
  const uint32_t tetrahedra = m_tetrahedra.Count();
  if (tetrahedra > 0x10000) return false;
  for (uint32_t t = 0; t < tetrahedra; ++t)
    for (uint16_t index : m_tetrahedra[t].mu16_Probes)
      if (index >= probes) return false;
  for (uint32_t i = 0; i < m_grid->m_indices.Count(); ++i)
    if (m_grid->m_indices[i] >= tetrahedra) return false;
  return true;
}

// ---- lookups

float LightProbeSet::Determinant(const float a[3], const float b[3], const float c[3], const float d[3]) {
  // Edges from a, then u · (v × w), which is six times the signed volume. The origin and the three
  // unit points in x, y, z order give 1; exchanging two corners flips the sign.
  const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const float w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// Replaces each corner in turn by the point; the volume left is that corner's share. For the unit
// tetrahedron and the point (0.25, 0.25, 0.25) all four are 0.25, and so are the weights. weights
// is written only on success.
bool LightProbeSet::Weigh(uint32_t tetrahedron, const mth::Vector3& point, float weights[4]) const {
  if (tetrahedron >= m_tetrahedra.Count() || tetrahedron >= m_shTetraDets.Count()) return false;
  const LightProbeTetrahedron& t = m_tetrahedra[tetrahedron];
  const float* corner[4];
  for (int i = 0; i < 4; ++i) {
    if (t.mu16_Probes[i] >= m_probes.Count()) return false;
    corner[i] = m_probes[t.mu16_Probes[i]].m_pos;
  }
  const float det = m_shTetraDets[tetrahedron];
  if (det == 0.0f) return false;
  const float p[3] = {point.x, point.y, point.z};
  float sub[4];
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float* c[4] = {corner[0], corner[1], corner[2], corner[3]};
    c[i] = p;
    sub[i] = Determinant(c[0], c[1], c[2], c[3]);
    // A sign opposite to the stored determinant puts the point beyond the face facing corner i.
    // Zero passes, so a point on a shared face can belong to both neighbours.
    if (det > 0.0f ? sub[i] < 0.0f : sub[i] > 0.0f) return false;
    sum += sub[i];
  }
  if (sum == 0.0f) return false;
  // Dividing by the sum instead of the stored determinant makes the weights add up to 1, apart
  // from rounding, even if the two differ slightly.
  for (int i = 0; i < 4; ++i) weights[i] = sub[i] / sum;
  return true;
}

// The cell depends on x and y only, so it covers a whole column in z and Weigh has to settle the
// height. The first containing tetrahedron wins. The point must already be in the set's space, as
// m_transform is not applied. hit is unchanged on false.
bool LightProbeSet::Lookup(const mth::Vector3& point, LightProbeHit& hit) const {
  if (!m_grid) return false;
  const int32_t cellIndex = m_grid->CellOf(point.x, point.y);
  if (cellIndex < 0) return false;
  const LightProbeCell& cell = m_grid->m_cells[cellIndex];
  const uint32_t end = cell.mu32_First + cell.mu16_Count;
  if (end > m_grid->m_indices.Count()) return false;
  for (uint32_t k = cell.mu32_First; k < end; ++k) {
    const uint32_t t = m_grid->m_indices[k];
    if (!Weigh(t, point, hit.mf_Weights)) continue;
    hit.mi32_Tetrahedron = static_cast<int32_t>(t);
    std::memcpy(hit.mu16_Probes, m_tetrahedra[t].mu16_Probes, sizeof(hit.mu16_Probes));
    hit.mu8_Tag = m_lookupTag;
    return true;
  }
  return false;
}

}  // namespace zev
