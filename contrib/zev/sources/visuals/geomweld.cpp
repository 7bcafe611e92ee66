#include "visuals/geomweld.h"

#include <bit>
#include <cmath>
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
  uint32_t slots = 1024;
  while (slots < maxCorners && slots < (1u << 30)) slots <<= 1;
  mu32_SlotMask = slots - 1;
  mp_Vertices = static_cast<WeldCorner*>(std::malloc(sizeof(WeldCorner) * maxCorners));
  mp_Full = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * maxCorners));
  mp_Reduced = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * maxCorners));
  mp_ReducedOf = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * maxCorners));
  mp_SlotHeads = static_cast<uint32_t*>(std::calloc(slots, sizeof(uint32_t)));
  mp_NextInSlot = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * maxCorners));
  if (!mp_Vertices || !mp_Full || !mp_Reduced || !mp_ReducedOf || !mp_SlotHeads || !mp_NextInSlot) {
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
  std::free(mp_NextInSlot);
  mp_Vertices = nullptr;
  mp_Full = mp_Reduced = mp_ReducedOf = nullptr;
  mp_SlotHeads = mp_NextInSlot = nullptr;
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

int64_t VertexWelder::CellOf(float v) {
  // Cells of 1/1024: ten times the position tolerance. Out-of-range and
  // NaN values share the edge cells; they are compared exactly anyway.
  const float scaled = v * 1024.0f;
  if (!(scaled > -1e15f)) return INT64_MIN / 4;
  if (!(scaled < 1e15f)) return INT64_MAX / 4;
  return static_cast<int64_t>(std::floor(scaled));
}

uint32_t VertexWelder::SlotOf(int64_t x, int64_t y, int64_t z) const {
  const uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                     static_cast<uint64_t>(z) * 0x165667B19E3779F9ull;
  return static_cast<uint32_t>(h ^ (h >> 29)) & mu32_SlotMask;
}

void VertexWelder::Search(const WeldCorner& corner, int64_t* position, int64_t* full, int64_t reducedOf,
                          int64_t* reduced) const {
  // A match lies within the tolerance (a tenth of a cell): a neighbouring
  // cell is visited only when the position is near that side (with twice
  // the margin, against rounding).
  int64_t cell[3];
  int64_t from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    cell[a] = CellOf(corner.m_Position[a]);
    const float fraction = corner.m_Position[a] * 1024.0f - static_cast<float>(cell[a]);
    const bool fractionKnown = fraction >= 0.0f && fraction <= 1.0f;
    from[a] = (!fractionKnown || fraction < 0.25f) ? -1 : 0;
    to[a] = (!fractionKnown || fraction > 0.75f) ? 1 : 0;
  }
  uint32_t visited[27];
  uint32_t visitedCount = 0;
  for (int64_t dx = from[0]; dx <= to[0]; ++dx)
    for (int64_t dy = from[1]; dy <= to[1]; ++dy)
      for (int64_t dz = from[2]; dz <= to[2]; ++dz) {
        const uint32_t slot = SlotOf(cell[0] + dx, cell[1] + dy, cell[2] + dz);
        bool seen = false;
        for (uint32_t k = 0; k < visitedCount && !seen; ++k) seen = visited[k] == slot;
        if (seen) continue;
        visited[visitedCount++] = slot;
        for (uint32_t link = mp_SlotHeads[slot]; link; link = mp_NextInSlot[link - 1]) {
          const uint32_t i = link - 1;
          const WeldCorner& v = mp_Vertices[i];
          if (!NearlyEqual3(&v.m_Position.x, &corner.m_Position.x, kPositionTolerance)) continue;
          if (position && (*position < 0 || i < *position)) *position = i;
          if (full && (*full < 0 || i < *full) && FullMatch(v, corner)) *full = i;
          if (reduced && (*reduced < 0 || i < *reduced) && ReducedMatch(v, mp_Vertices[reducedOf])) *reduced = i;
        }
      }
}

bool VertexWelder::Weld(const WeldCorner& corner) {
  if (mu32_IndexCount >= mu32_Capacity) return false;
  int64_t positionMatch = -1;
  int64_t full = -1;
  Search(corner, &positionMatch, &full, 0, nullptr);
  const bool created = full < 0;
  if (created) {
    full = mu32_VertexCount++;
    WeldCorner& added = mp_Vertices[full];
    added = corner;
    // Positions within the tolerance become bit-identical.
    if (positionMatch >= 0) added.m_Position = mp_Vertices[positionMatch].m_Position;
    mp_ReducedOf[full] = static_cast<uint16_t>(full);
    const uint32_t slot = SlotOf(CellOf(added.m_Position.x), CellOf(added.m_Position.y), CellOf(added.m_Position.z));
    mp_NextInSlot[full] = mp_SlotHeads[slot];
    mp_SlotHeads[slot] = static_cast<uint32_t>(full) + 1;
  }
  // The vertices are 16-bit indexed: a build past 65535 is abandoned by the
  // caller, so the truncation below never reaches a drawn index.
  mp_Full[mu32_IndexCount] = static_cast<uint16_t>(full);
  // A vertex's first reduced match never changes (later vertices come
  // after it); a new vertex alone near no other is its own.
  int64_t reduced = mp_ReducedOf[full];
  if (created && positionMatch >= 0) {
    reduced = -1;
    Search(mp_Vertices[full], nullptr, nullptr, full, &reduced);
    if (reduced < 0) reduced = full;  // a position that matches nothing (NaN) stays itself
    mp_ReducedOf[full] = static_cast<uint16_t>(reduced);
  }
  if (reduced != full) ++mu32_SplitCorners;
  mp_Reduced[mu32_IndexCount] = static_cast<uint16_t>(reduced);
  ++mu32_IndexCount;
  return true;
}
