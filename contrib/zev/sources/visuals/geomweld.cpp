#include "visuals/geomweld.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kWeldUV0 = 0x2, kWeldUV1 = 0x4, kWeldColor0 = 0x8, kWeldNormal = 0x10, kWeldTangent = 0x20;
constexpr uint32_t kWeldSkin = 0x40 | 0x40000000u, kWeldColor1 = 0x8000;
// GPU-morph deltas travel with the positions: corners that share a position
// but not their deltas stay apart.
constexpr uint32_t kWeldMorph = 0x20000000u;

// The absolute difference's bit pattern orders like its value, so one
// integer compare per component does.
bool WeldBitsWithin(const float* a, const float* b, uint32_t n, float tolerance) {
  const uint32_t limit = std::bit_cast<uint32_t>(tolerance);
  for (uint32_t i = 0; i < n; ++i)
    if (std::bit_cast<uint32_t>(std::fabs(a[i] - b[i])) > limit) return false;
  return true;
}

// Lookup cells are 1/256 wide (about 39 position tolerances) and centred on
// the multiples of 1/256, so positions on round values sit mid-cell. A
// float times a power of two plus a half is exact in double precision, so
// the cell and the place within it are too.
constexpr double kWeldCellScale = 256.0;
// A neighbouring cell is visited when the position lies this close to that
// side (in cells): over twice the tolerance, which is 0.0256 of a cell.
constexpr double kWeldCellMargin = 1.0 / 16.0;

struct WeldCell {
  int64_t cell;
  double fraction;
};

WeldCell WeldCellOf(float v) {
  const double scaled = static_cast<double>(v) * kWeldCellScale + 0.5;
  // Out-of-range and NaN values share the edge cells, where nothing but an
  // equal value can match.
  if (!(scaled > -1e15)) return {INT64_MIN / 4, 0.5};
  if (!(scaled < 1e15)) return {INT64_MAX / 4, 0.5};
  // Floor by truncation (exact at these magnitudes).
  int64_t cell = static_cast<int64_t>(scaled);
  if (static_cast<double>(cell) > scaled) --cell;
  return {cell, scaled - static_cast<double>(cell)};
}

// The cells of the coordinates at xyz (16 bytes are read, the fourth float
// ignored) under 2^31 cells in magnitude, in single precision and exactly:
// the same cells as above. The coordinate times the cell scale is exact,
// and so is its difference from the truncated value (*rest), which places
// it below, within or above the cell centred on that value. *inRange is
// false when a coordinate is beyond (or NaN).
__m128i WeldCellsOf(const float* xyz, __m128* rest, bool* inRange) {
  const __m128 xyz0 = _mm_and_ps(_mm_loadu_ps(xyz), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
  const __m128 scaled = _mm_mul_ps(xyz0, _mm_set1_ps(static_cast<float>(kWeldCellScale)));
  const __m128i truncated = _mm_cvttps_epi32(scaled);
  *rest = _mm_sub_ps(scaled, _mm_cvtepi32_ps(truncated));
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), scaled);
  *inRange = (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(2147483648.0f))) & 7) == 7;
  return _mm_sub_epi32(_mm_add_epi32(truncated, _mm_castps_si128(_mm_cmplt_ps(*rest, _mm_set1_ps(-0.5f)))),
                       _mm_castps_si128(_mm_cmpge_ps(*rest, _mm_set1_ps(0.5f))));
}

// A cell's hash: its slot is taken from the folded low bits, and the high
// half tells cells of one slot apart.
uint64_t WeldHash(int64_t x, int64_t y, int64_t z) {
  return static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
         static_cast<uint64_t>(z) * 0x165667B19E3779F9ull;
}

// The hash of a position's cell in double precision, for coordinates
// beyond the single-precision path.
[[gnu::noinline]] uint64_t WeldHashOfLarge(const mth::Vector3& position) {
  return WeldHash(WeldCellOf(position.x).cell, WeldCellOf(position.y).cell, WeldCellOf(position.z).cell);
}

uint32_t WeldSlotBits(uint64_t hash) { return static_cast<uint32_t>(hash ^ (hash >> 29)); }
uint32_t WeldTag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

int16_t WeldRoundAway(float v) { return static_cast<int16_t>(v < 0.0f ? v - 0.5f : v + 0.5f); }

}  // namespace

bool NearlyEqual2(const float* a, const float* b, float tolerance) { return WeldBitsWithin(a, b, 2, tolerance); }
bool NearlyEqual4(const float* a, const float* b, float tolerance) { return WeldBitsWithin(a, b, 4, tolerance); }
bool NearlyEqual3(const float* a, const float* b, float tolerance) {
  for (uint32_t i = 0; i < 3; ++i)
    if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
  return true;
}

void PackPosition(const mth::Vector3& position, const PackFrame& frame, int16_t out[4]) {
  const mth::Vector3 d = position - frame.m_Centre;
  const float m = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
  if (m == 0.0f) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  out[0] = WeldRoundAway(d.x * 32767.0f / m);
  out[1] = WeldRoundAway(d.y * 32767.0f / m);
  out[2] = WeldRoundAway(d.z * 32767.0f / m);
  out[3] = static_cast<int16_t>(m * 32767.0f / frame.mf_Half + 0.5f);
}

uint32_t PackTwoBoneSkin(const float weights[4], uint32_t indexWord) {
  float w[4];
  uint8_t bone[4];
  for (uint32_t i = 0; i < 4; ++i) {
    w[i] = weights[i];
    bone[i] = static_cast<uint8_t>(indexWord >> (8 * i));
  }
  // Exchange sort, heaviest first; equal weights keep their order.
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t j = i + 1; j < 4; ++j)
      if (w[j] > w[i]) {
        std::swap(w[i], w[j]);
        std::swap(bone[i], bone[j]);
      }
  float first = w[0] + (w[2] + w[3]) * 0.5f;
  if (first > 1.0f) first = 1.0f;
  const uint32_t b = static_cast<uint32_t>(first * 255.0f + 0.5f);
  return b | (255u - b) << 8 | uint32_t{bone[0]} << 16 | uint32_t{bone[1]} << 24;
}

bool VertexWelder::Reset(uint32_t maxCorners, uint32_t formatMask) {
  Free();
  mu32_Mask = formatMask;
  if (!maxCorners) return true;
  if (maxCorners > kLinkVertex) return false;  // a link's top bit is a flag
  // A slot per four corners: meshes share most vertices between corners,
  // so chains stay short while the heads stay small enough to be cached.
  uint32_t slots = 1024;
  while (slots < maxCorners / 4 && slots < (1u << 30)) slots <<= 1;
  mu32_SlotMask = slots - 1;
  for (uint32_t& word : mau32_CompareMask) word = 0;
  const auto words = [this](size_t offset, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) mau32_CompareMask[offset / 4 + k] = ~0u;
  };
  words(offsetof(WeldCorner, m_Position), 3);
  if (formatMask & kWeldNormal) words(offsetof(WeldCorner, m_Normal), 3);
  if (formatMask & kWeldTangent) words(offsetof(WeldCorner, mf_Tangent), 4);
  if (formatMask & kWeldUV0) words(offsetof(WeldCorner, mf_UV0), 2);
  if (formatMask & kWeldUV1) words(offsetof(WeldCorner, mf_UV1), 2);
  if (formatMask & kWeldColor0) words(offsetof(WeldCorner, mu32_Color0), 1);
  if (formatMask & kWeldColor1) words(offsetof(WeldCorner, mu32_Color1), 1);
  if (formatMask & kWeldSkin) {
    words(offsetof(WeldCorner, mf_Weights), 4);
    words(offsetof(WeldCorner, mu32_IndexWord), 1);
  }
  if (formatMask & kWeldMorph) {
    words(offsetof(WeldCorner, mu32_Word0), 1);
    words(offsetof(WeldCorner, mu32_Word1), 1);
  }
  // The compared words that are floats: a vertex matches itself unless one
  // of them is a NaN or an infinity (the others are compared as integers).
  for (uint32_t k = 0; k < sizeof(WeldCorner) / 4; ++k) mau32_FloatMask[k] = mau32_CompareMask[k];
  for (const size_t offset : {offsetof(WeldCorner, mu32_Color0), offsetof(WeldCorner, mu32_Color1),
                              offsetof(WeldCorner, mu32_IndexWord), offsetof(WeldCorner, mu32_Word0),
                              offsetof(WeldCorner, mu32_Word1)})
    mau32_FloatMask[offset / 4] = 0;
  // Only the leading 16-byte pieces up to the last compared word are read.
  mu32_CompareChunks = 0;
  for (uint32_t k = 0; k < sizeof(WeldCorner) / 4; ++k)
    if (mau32_CompareMask[k]) mu32_CompareChunks = k / 4 + 1;
  mp_Vertices = static_cast<WeldCorner*>(std::malloc(sizeof(WeldCorner) * maxCorners));
  mp_Full = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * maxCorners));
  mp_Reduced = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * maxCorners));
  mp_ReducedOf = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * maxCorners));
  mp_SlotHeads = static_cast<uint64_t*>(std::calloc(slots, sizeof(uint64_t)));
  mp_Entries = static_cast<SlotEntry*>(std::malloc(sizeof(SlotEntry) * maxCorners));
  if (!mp_Vertices || !mp_Full || !mp_Reduced || !mp_ReducedOf || !mp_SlotHeads || !mp_Entries) {
    Free();
    return false;
  }
  mu32_Capacity = maxCorners;
  return true;
}

void VertexWelder::Free() {
  std::free(mp_Vertices);
  std::free(mp_Full);
  std::free(mp_Reduced);
  std::free(mp_ReducedOf);
  std::free(mp_SlotHeads);
  std::free(mp_Entries);
  mp_Vertices = nullptr;
  mp_Full = mp_Reduced = mp_ReducedOf = nullptr;
  mp_SlotHeads = nullptr;
  mp_Entries = nullptr;
  mu32_SlotMask = 0;
  mu32_Capacity = mu32_VertexCount = mu32_IndexCount = mu32_SplitCorners = 0;
}

bool VertexWelder::ReducedMatch(const WeldCorner& a, const WeldCorner& b) const {
  if (!NearlyEqual3(&a.m_Position.x, &b.m_Position.x, kPositionTolerance)) return false;
  if (mu32_Mask & kWeldSkin) {
    if (!NearlyEqual4(a.mf_Weights, b.mf_Weights, kWeightTolerance)) return false;
    if (a.mu32_IndexWord != b.mu32_IndexWord) return false;
  }
  if ((mu32_Mask & kWeldMorph) && (a.mu32_Word0 != b.mu32_Word0 || a.mu32_Word1 != b.mu32_Word1)) return false;
  return true;
}

bool VertexWelder::FullMatch(const WeldCorner& a, const WeldCorner& b) const {
  if ((mu32_Mask & kWeldNormal) && !NearlyEqual3(&a.m_Normal.x, &b.m_Normal.x, kNormalTolerance)) return false;
  if ((mu32_Mask & kWeldTangent) && !NearlyEqual4(a.mf_Tangent, b.mf_Tangent, kNormalTolerance)) return false;
  if ((mu32_Mask & kWeldUV0) && !NearlyEqual2(a.mf_UV0, b.mf_UV0, kUVTolerance)) return false;
  if ((mu32_Mask & kWeldUV1) && !NearlyEqual2(a.mf_UV1, b.mf_UV1, kUVTolerance)) return false;
  if ((mu32_Mask & kWeldColor0) && a.mu32_Color0 != b.mu32_Color0) return false;
  if ((mu32_Mask & kWeldColor1) && a.mu32_Color1 != b.mu32_Color1) return false;
  return ReducedMatch(a, b);
}

uint64_t VertexWelder::CellHashOf(const WeldCorner& corner) const {
  static_assert(offsetof(WeldCorner, m_Position) + 16 <= sizeof(WeldCorner), "a position is read 16 bytes at once");
  const mth::Vector3& position = corner.m_Position;
  __m128 rest;
  bool inRange;
  const __m128i cells = WeldCellsOf(&position.x, &rest, &inRange);
  if (!inRange) return WeldHashOfLarge(position);
  return WeldHash(_mm_cvtsi128_si32(cells), _mm_cvtsi128_si32(_mm_shuffle_epi32(cells, 1)),
                  _mm_cvtsi128_si32(_mm_shuffle_epi32(cells, 2)));
}

bool VertexWelder::Listed(const WeldCorner& vertex) const {
  const auto* x = reinterpret_cast<const __m128i*>(&vertex);
  const auto* mask = reinterpret_cast<const __m128i*>(mau32_FloatMask);
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  __m128i nonFinite = _mm_setzero_si128();
  for (uint32_t k = 0; k < mu32_CompareChunks; ++k)
    nonFinite = _mm_or_si128(nonFinite, _mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(_mm_loadu_si128(x + k),
                                                                                    _mm_load_si128(mask + k)),
                                                                      exponent),
                                                        exponent));
  return _mm_movemask_epi8(nonFinite) == 0;
}

bool VertexWelder::SameWords(const WeldCorner& a, const WeldCorner& b) const {
  const auto* x = reinterpret_cast<const __m128i*>(&a);
  const auto* y = reinterpret_cast<const __m128i*>(&b);
  const auto* mask = reinterpret_cast<const __m128i*>(mau32_CompareMask);
  __m128i differ = _mm_setzero_si128();
  for (uint32_t k = 0; k < mu32_CompareChunks; ++k)
    differ = _mm_or_si128(differ, _mm_and_si128(_mm_xor_si128(_mm_loadu_si128(x + k), _mm_loadu_si128(y + k)),
                                                _mm_load_si128(mask + k)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

void VertexWelder::Search(const WeldCorner& corner, int64_t* position, int64_t* full, int64_t reducedOf,
                          int64_t* reduced) const {
  int64_t cell[3];
  int64_t from[3], to[3];
  __m128 rest;
  bool inRange;
  const __m128i cells = WeldCellsOf(&corner.m_Position.x, &rest, &inRange);
  if (inRange) {
    // The place in the cell is the rest plus a half, less the step from the
    // truncated value to the cell (-1, 0 or 1): compared exactly.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 step = _mm_sub_ps(_mm_and_ps(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)), one),
                                   _mm_and_ps(_mm_cmplt_ps(rest, _mm_set1_ps(-0.5f)), one));
    const __m128 inner = _mm_set1_ps(static_cast<float>(0.5 - kWeldCellMargin));
    const int low = _mm_movemask_ps(_mm_cmplt_ps(rest, _mm_sub_ps(step, inner)));
    const int high = _mm_movemask_ps(_mm_cmpgt_ps(rest, _mm_add_ps(step, inner)));
    cell[0] = _mm_cvtsi128_si32(cells);
    cell[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(cells, 1));
    cell[2] = _mm_cvtsi128_si32(_mm_shuffle_epi32(cells, 2));
    for (int a = 0; a < 3; ++a) {
      from[a] = (low >> a) & 1 ? -1 : 0;
      to[a] = (high >> a) & 1;
    }
  } else {
    for (int a = 0; a < 3; ++a) {
      const WeldCell c = WeldCellOf(corner.m_Position[a]);
      cell[a] = c.cell;
      from[a] = c.fraction < kWeldCellMargin ? -1 : 0;
      to[a] = c.fraction > 1.0 - kWeldCellMargin ? 1 : 0;
    }
  }
  uint32_t visited[8];
  uint32_t visitedCount = 0;
  for (int64_t dx = from[0]; dx <= to[0]; ++dx)
    for (int64_t dy = from[1]; dy <= to[1]; ++dy)
      for (int64_t dz = from[2]; dz <= to[2]; ++dz) {
        const uint32_t slot = WeldSlotBits(WeldHash(cell[0] + dx, cell[1] + dy, cell[2] + dz)) & mu32_SlotMask;
        bool seen = false;
        for (uint32_t k = 0; k < visitedCount && !seen; ++k) seen = visited[k] == slot;
        if (seen) continue;
        visited[visitedCount++] = slot;
        for (uint32_t link = static_cast<uint32_t>(mp_SlotHeads[slot]) & kLinkVertex; link;
             link = mp_Entries[link - 1].mu32_Next & kLinkVertex) {
          const uint32_t i = link - 1;
          if (!NearlyEqual3(mp_Entries[i].mf_Position, &corner.m_Position.x, kPositionTolerance)) continue;
          const WeldCorner& v = mp_Vertices[i];
          if (position && (*position < 0 || i < *position)) *position = i;
          if (full && (*full < 0 || i < *full) && FullMatch(v, corner)) *full = i;
          if (reduced && (*reduced < 0 || i < *reduced) && ReducedMatch(v, mp_Vertices[reducedOf])) *reduced = i;
        }
      }
}

bool VertexWelder::WeldInCell(const WeldCorner& corner, uint64_t cellHash) {
  // A corner whose compared words equal those of a vertex listed for
  // repeats welds to that vertex, which is what the search would find.
  // Vertices only take positions of vertices made near no other, and those
  // lie more than the tolerance apart; so an earlier vertex matching this
  // corner would sit at the listed vertex's very position, and would have
  // matched the corner that made the listed vertex, which then would not
  // have been made. Having the corner's position, the listed vertex lies
  // in the corner's cell: the head's vertex is read when its cell hash is
  // the corner's, the others when their position is.
  const uint64_t head = mp_SlotHeads[WeldSlotBits(cellHash) & mu32_SlotMask];
  uint32_t link = static_cast<uint32_t>(head);
  if (!(link & kLinkVertex)) return WeldSearched(corner, cellHash);
  uint32_t i = (link & kLinkVertex) - 1;
  if ((link & kLinkListed) && static_cast<uint32_t>(head >> 32) == WeldTag(cellHash) &&
      SameWords(mp_Vertices[i], corner)) {
    Append(i, mp_ReducedOf[i]);
    return true;
  }
  const __m128i position = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&corner.m_Position));
  for (link = mp_Entries[i].mu32_Next; link & kLinkVertex; link = mp_Entries[i].mu32_Next) {
    i = (link & kLinkVertex) - 1;
    const __m128i samePosition =
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&mp_Entries[i])), position);
    if ((link & kLinkListed) && (_mm_movemask_ps(_mm_castsi128_ps(samePosition)) & 7) == 7 &&
        SameWords(mp_Vertices[i], corner)) {
      Append(i, mp_ReducedOf[i]);
      return true;
    }
  }
  return WeldSearched(corner, cellHash);
}

bool VertexWelder::Weld(const WeldCorner& corner) {
  if (mu32_IndexCount >= mu32_Capacity) return false;
  return WeldInCell(corner, CellHashOf(corner));
}

bool VertexWelder::Weld(const WeldCorner* corners, uint32_t count) {
  const uint32_t room = mu32_Capacity - mu32_IndexCount;
  const uint32_t fits = count < room ? count : room;
  // The cells of a group of corners are hashed, and their slots fetched,
  // before any is welded: off the path from one lookup to the next.
  constexpr uint32_t kGroup = 16;
  uint64_t hashes[kGroup];
  for (uint32_t first = 0; first < fits; first += kGroup) {
    const uint32_t n = fits - first < kGroup ? fits - first : kGroup;
    for (uint32_t k = 0; k < n; ++k) {
      hashes[k] = CellHashOf(corners[first + k]);
      _mm_prefetch(reinterpret_cast<const char*>(mp_SlotHeads + (WeldSlotBits(hashes[k]) & mu32_SlotMask)),
                   _MM_HINT_T0);
    }
    for (uint32_t k = 0; k < n; ++k) WeldInCell(corners[first + k], hashes[k]);
  }
  return fits == count;
}

void VertexWelder::Append(uint32_t full, uint32_t reduced) {
  // The vertices are 16-bit indexed: a build past 65535 is abandoned by the
  // caller, so the truncation below never reaches a drawn index.
  mp_Full[mu32_IndexCount] = static_cast<uint16_t>(full);
  mp_Reduced[mu32_IndexCount] = static_cast<uint16_t>(reduced);
  if (reduced != full) ++mu32_SplitCorners;
  ++mu32_IndexCount;
}

bool VertexWelder::WeldSearched(const WeldCorner& corner, uint64_t ownHash) {
  int64_t positionMatch = -1;
  int64_t full = -1;
  Search(corner, &positionMatch, &full, 0, nullptr);
  if (full >= 0) {
    Append(static_cast<uint32_t>(full), mp_ReducedOf[full]);
    return true;
  }
  full = mu32_VertexCount++;
  WeldCorner& added = mp_Vertices[full];
  added = corner;
  // Positions within the tolerance become bit-identical.
  if (positionMatch >= 0) added.m_Position = mp_Vertices[positionMatch].m_Position;
  const uint64_t cellHash = positionMatch >= 0 ? CellHashOf(added) : ownHash;
  const uint32_t slot = WeldSlotBits(cellHash) & mu32_SlotMask;
  SlotEntry& entry = mp_Entries[full];
  entry.mf_Position[0] = added.m_Position.x;
  entry.mf_Position[1] = added.m_Position.y;
  entry.mf_Position[2] = added.m_Position.z;
  entry.mu32_Next = static_cast<uint32_t>(mp_SlotHeads[slot]);
  // Listed for repeats when it matches itself.
  mp_SlotHeads[slot] = uint64_t{WeldTag(cellHash)} << 32 | (static_cast<uint32_t>(full) + 1) |
                       (Listed(added) ? kLinkListed : 0);
  // A vertex's first reduced match never changes (later vertices come
  // after it); a new vertex alone near no other is its own.
  int64_t reduced = full;
  if (positionMatch >= 0) {
    reduced = -1;
    Search(added, nullptr, nullptr, full, &reduced);
    if (reduced < 0) reduced = full;  // a position that matches nothing (NaN) stays itself
  }
  mp_ReducedOf[full] = static_cast<uint16_t>(reduced);
  Append(static_cast<uint32_t>(full), static_cast<uint32_t>(reduced));
  return true;
}
