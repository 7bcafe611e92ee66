// Derived normals and tangent frames of geometric visuals built or edited
// at run time: angle-weighted smoothing through the stored normal indices,
// or the full rebuild that smooths per point across UV seams, welds equal
// results into shared arrays and can give chosen elements radial normals;
// tangents from UV set 0, and normals blended toward one direction.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "visuals/geometricvisual.h"
#include "visuals/geometricnormals.h"

namespace {

constexpr float kNormalsPi = 3.1415927f;
constexpr float kNormalsInversePi = 0.31830987f;
constexpr float kNormalsDegenerateDet = 0.000001f;
// Blows a coordinate up before its fraction is taken, so near positions get unlike jitter while
// equal positions get the same.
constexpr float kNormalsJitterScale = 1237894.5f;
constexpr uint32_t kNormalsRadialElements = 32;

// Geometry flags read here.
constexpr uint32_t kNormalsBlendAfter = 0x2;
constexpr uint32_t kNormalsBlendPerTriangle = 0x4;
constexpr uint32_t kNormalsKeep = 0x200;
constexpr uint32_t kNormalsNoRecompute = 0x400;
constexpr uint32_t kNormalsFullRebuild = 0x800;
constexpr uint32_t kNormalsFaceNormals = 0x4000;
constexpr uint32_t kNormalsNoTangents = 0x80000;

float NormalsAngle(float cosine) {
  // Rounding can push a cosine slightly past 1 or -1, where acos would give NaN.
  if (cosine < -1.0f) return kNormalsPi;
  if (cosine > 1.0f) return 0.0f;
  return std::acos(cosine);
}

// Zero stays zero.
mth::Vector3 NormalsUnit(const mth::Vector3& v) {
  mth::Vector3 out;
  mth::Vector3::Normalize(out, v);
  return out;
}

float NormalsFrac(float x) { return x - std::trunc(x); }

struct NormalsFace {
  mth::Vector3 normal;
  float weights[3];
};

// The weights are the corner angles as shares of pi and add up to 1. For (0,0,0), (1,0,0), (0,1,0)
// the normal is (0,0,1) and the weights are 0.5, 0.25 and 0.25. Swapping two points turns the
// normal round.
NormalsFace NormalsFaceOf(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2) {
  NormalsFace face;
  const mth::Vector3 e1 = p1 - p0, e2 = p2 - p0;
  face.normal = NormalsUnit(e1.Cross(e2));
  const float l1 = e1.Length(), l2 = e2.Length(), l3 = (p2 - p1).Length();
  // A zero edge has no angle and would lead to a division by zero. The normal is zero in this case
  // too, so weights of 1 add nothing to a sum.
  if (l1 == 0.0f || l2 == 0.0f || l3 == 0.0f) {
    face.weights[0] = face.weights[1] = face.weights[2] = 1.0f;
    return face;
  }
  const mth::Vector3 f1 = p0 - p1, f2 = p2 - p1;
  const float a0 = NormalsAngle(e1.Dot(e2) / (l1 * l2));
  const float a1 = NormalsAngle(f1.Dot(f2) / (f1.Length() * f2.Length()));
  face.weights[0] = a0 * kNormalsInversePi;
  face.weights[1] = a1 * kNormalsInversePi;
  face.weights[2] = (kNormalsPi - a0 - a1) * kNormalsInversePi;
  return face;
}

// The unit form of a tangent-frame axis: all-zero becomes (1, 0, 0), a
// vector too small to measure becomes zero.
mth::Vector3 NormalsFrameAxis(const mth::Vector3& v) {
  if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) return {1.0f, 0.0f, 0.0f};
  const float length = v.Length();
  return length == 0.0f ? mth::Vector3() : v * (1.0f / length);
}

}  // namespace

namespace geomnormals {

NormalsWeights CornerWeights(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2) {
  const NormalsFace face = NormalsFaceOf(p0, p1, p2);
  return {face.normal, {face.weights[0], face.weights[1], face.weights[2]}};
}

// Solves e1 = du1*T + dv1*B and e2 = du2*T + dv2*B for the two axes. With edges (2,0,0) and
// (0,2,0) and UVs (0,0), (1,0), (0,1), det is 1 and the axes come out as (1,0,0) and (0,1,0) after
// scaling to unit length.
void TriangleTangentFrame(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, const float uv0[2],
                          const float uv1[2], const float uv2[2], mth::Vector3& tangent, mth::Vector3& binormal) {
  const float du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
  const float du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
  const mth::Vector3 e1 = p1 - p0, e2 = p2 - p0;
  const float det = du1 * dv2 - du2 * dv1;
  mth::Vector3 t, b;
  // With almost no UV area both vectors stay zero, and NormalsFrameAxis then makes (1, 0, 0) of
  // each.
  if (std::fabs(det) > kNormalsDegenerateDet) {
    t = (e1 * dv2 - e2 * dv1) * (1.0f / det);
    b = (e2 * du1 - e1 * du2) * (1.0f / det);
  }
  tangent = NormalsFrameAxis(t);
  binormal = NormalsFrameAxis(b);
}

// Averages corners, not distinct points: in a quad of two triangles the two points on the diagonal
// count twice. Indices out of range are left out, and with no usable corner the result is zero.
mth::Vector3 ElementCenter(const GeomElement& element, const mth::Vector3* points, uint32_t pointCount) {
  mth::Vector3 sum;
  uint32_t corners = 0;
  for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t)
    for (uint16_t p : element.mp_Triangles[t].mu16_Points)
      if (p < pointCount) {
        sum += points[p];
        ++corners;
      }
  return corners ? sum * (1.0f / static_cast<float>(corners)) : sum;
}

// The fourth component records the handedness of the frame. Normal (0,0,1) and tangent (1,0,0)
// have the cross product (0,1,0), so a binormal of (0,-1,0) yields -1. A dot product of exactly 0
// gives 1.
mth::Vector4 MakeTangent4(const mth::Vector3& normal, const mth::Vector3& tangent, const mth::Vector3& binormal) {
  return {tangent, normal.Cross(tangent).Dot(binormal) < 0.0f ? -1.0f : 1.0f};
}

VectorWelder::~VectorWelder() {
  std::free(mp_Vectors);
  std::free(mp_Slots);
}

// Must succeed before Weld is used. The slot table is a power of two, for the mask, and at least
// twice the capacity, so a free slot exists and Weld's probing ends: capacity 100 gives 256 slots.
// A smaller later request reuses the larger storage.
bool VectorWelder::Reset(uint32_t capacity) {
  mu32_Count = 0;
  if (capacity > mu32_Capacity || !mp_Vectors) {
    std::free(mp_Vectors);
    std::free(mp_Slots);
    mp_Slots = nullptr;
    mu32_Capacity = 0;
    uint64_t slots = 16;
    while (slots < 2 * uint64_t{capacity}) slots <<= 1;
    if (slots > 0x80000000u) return false;
    mp_Vectors = static_cast<mth::Vector3*>(std::malloc(sizeof(mth::Vector3) * (capacity ? capacity : 1)));
    mp_Slots = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * slots));
    if (!mp_Vectors || !mp_Slots) return false;
    mu32_Capacity = capacity;
    mu32_SlotMask = static_cast<uint32_t>(slots - 1);
  }
  // Zero marks a free slot, since a taken one holds its vector's index plus 1.
  std::memset(mp_Slots, 0, sizeof(uint32_t) * (size_t{mu32_SlotMask} + 1));
  return true;
}

// Returns the index of the equal vector already held, or adds v if there is none. Probing moves on
// from the hashed slot, one at a time, until an equal entry or a free slot is met.
uint32_t VectorWelder::Weld(const mth::Vector3& v) {
  // Equal floats must hash alike: -0 is hashed as 0.
  uint32_t bits[3];
  for (int a = 0; a < 3; ++a) {
    const float c = v[a] == 0.0f ? 0.0f : v[a];
    std::memcpy(&bits[a], &c, 4);
  }
  uint32_t hash = (bits[0] * 73856093u) ^ (bits[1] * 19349663u) ^ (bits[2] * 83492791u);
  hash ^= hash >> 16;
  for (uint32_t slot = hash & mu32_SlotMask;; slot = (slot + 1) & mu32_SlotMask) {
    const uint32_t held = mp_Slots[slot];
    if (!held) {
      // A full table hands back its last entry instead of adding v. RebuildNormalsAndFrames
      // reserves one entry per corner and welds each corner once, so it cannot get here.
      if (mu32_Count == mu32_Capacity) return mu32_Count ? mu32_Count - 1 : 0;
      mp_Vectors[mu32_Count] = v;
      mp_Slots[slot] = ++mu32_Count;
      return mu32_Count - 1;
    }
    const mth::Vector3& other = mp_Vectors[held - 1];
    if (other.x == v.x && other.y == v.y && other.z == v.z) return held - 1;
  }
}

}  // namespace geomnormals

namespace {

// Corners that share a point form a list threaded through one array by index. The list of point p
// starts at entry p + 1; its further corners are taken from the common area behind the heads.
struct NormalsCornerLink {
  uint32_t mu32_Element;
  uint32_t mu32_Triangle;
  uint32_t mu32_Next;    // 0: end of the list (index 0 is a head, never a link)
  uint32_t mu32_Corner;  // 0-2
  uint32_t mu32_Global;  // triangle number across elements
  bool mb_Used;
};

// What one triangle offers and what its corners gather. The smoothing pass adds into the corner
// values but reads other triangles' face values and weights, which it does not change, so no sum
// is fed into another sum.
struct NormalsScratch {
  mth::Vector3 cornerNormals[3];
  mth::Vector3 cornerTangents[3];
  mth::Vector3 cornerBinormals[3];
  mth::Vector3 faceNormal, faceTangent, faceBinormal;
  float weights[3];
};

}  // namespace

mth::Vector3* Zev_geometric::GetTangents() {
  // Builds on first use; the result is still null if the flags forbid the rebuild and no array
  // exists.
  if (!m_Tangents || !m_Binormals) RebuildTangents();
  return m_Tangents;
}

// Makes one tangent and one binormal per normal: each triangle's frame is added at its three
// normal indices, and the sums are scaled to unit length at the end.
void Zev_geometric::RebuildTangents() {
  if (m_GeomFlags & (kNormalsNoTangents | kNormalsNoRecompute)) return;
  if (!m_UV0 || !m_UV0Count) {
    // Without UVs there is no direction to derive, so one fixed frame is shared and the triangles'
    // indices are set to 0 to name it.
    if (!ResizeTangents(1) || !ResizeBinormals(1)) return;
    m_Tangents[0] = {1.0f, 0.0f, 0.0f};
    m_Binormals[0] = {0.0f, 1.0f, 0.0f};
    for (uint32_t e = 0; e < m_ElementCount; ++e)
      for (uint32_t t = 0; m_Elements[e].mp_Triangles && t < m_Elements[e].mu32_TriangleCount; ++t) {
        std::memset(m_Elements[e].mp_Triangles[t].mu16_Tangents, 0, 6);
        std::memset(m_Elements[e].mp_Triangles[t].mu16_Binormals, 0, 6);
      }
    return;
  }
  // Sized down to 0 first to discard the old vectors; the loop below just adds, so it relies on
  // starting from zeros.
  ResizeTangents(0);
  ResizeBinormals(0);
  if (!ResizeTangents(m_NormalCount) || !ResizeBinormals(m_NormalCount)) return;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    GeomElement& element = m_Elements[e];
    for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t) {
      GeomTriangle& tri = element.mp_Triangles[t];
      mth::Vector3 p[3];
      float uv[3][2];
      for (uint32_t k = 0; k < 3; ++k) {
        p[k] = tri.mu16_Points[k] < m_PointCount ? m_Points[tri.mu16_Points[k]] : mth::Vector3();
        ReadUV0(tri.mu16_UV0[k], uv[k]);
      }
      mth::Vector3 tangent, binormal;
      geomnormals::TriangleTangentFrame(p[0], p[1], p[2], uv[0], uv[1], uv[2], tangent, binormal);
      std::memcpy(tri.mu16_Tangents, tri.mu16_Normals, 6);
      std::memcpy(tri.mu16_Binormals, tri.mu16_Normals, 6);
      for (uint16_t n : tri.mu16_Normals) {
        if (n >= m_NormalCount) continue;
        m_Tangents[n] += tangent;
        m_Binormals[n] += binormal;
      }
    }
  }
  for (uint32_t i = 0; i < m_NormalCount; ++i) {
    const mth::Vector3 t = NormalsUnit(m_Tangents[i]), b = NormalsUnit(m_Binormals[i]);
    const bool zeroT = t.x == 0.0f && t.y == 0.0f && t.z == 0.0f;
    const bool zeroB = b.x == 0.0f && b.y == 0.0f && b.z == 0.0f;
    m_Tangents[i] = zeroT ? mth::Vector3(1.0f, 0.0f, 0.0f) : t;
    m_Binormals[i] = zeroB ? mth::Vector3(1.0f, 0.0f, 0.0f) : b;
  }
}

// A weight of 0.01 or less does nothing, and 0.99 or more replaces the normal outright. Between
// them, a weight of 0.5 with normal (0,0,1) and direction (1,0,0) gives about (0.707, 0, 0.707).
// With the per-triangle flag, normals that no triangle names keep their direction.
void Zev_geometric::BlendNormals(mth::Vector3* normals) {
  const NormalBlendParams* params = mpt_NormalBlendParams;
  if (!params || !normals || params->weight <= 0.01f) return;
  const float w = params->weight;
  const bool full = w >= 0.99f;
  const bool hasDirection = params->t_Vector.LengthSquared() > 0.0f;
  const mth::Vector3 d = NormalsUnit(params->t_Vector);
  if (!(m_GeomFlags & kNormalsBlendPerTriangle)) {
    if (!hasDirection) return;
    for (uint32_t i = 0; i < m_NormalCount; ++i)
      normals[i] = full ? d : NormalsUnit(normals[i] * (1.0f - w) + d * w);
    return;
  }
  mth::Vector3* work = normals;
  // A partial blend still needs the original normals at the end, so its target is built in a copy;
  // a full one works in place.
  if (!full) {
    work = static_cast<mth::Vector3*>(std::malloc(sizeof(mth::Vector3) * (m_NormalCount ? m_NormalCount : 1)));
    if (!work) return;
    std::memcpy(work, normals, sizeof(mth::Vector3) * m_NormalCount);
  }
  if (hasDirection) {
    // Clearing needs a pass of its own: triangles can share a normal, even across elements, and
    // clearing while adding would wipe earlier sums.
    for (uint32_t e = 0; e < m_ElementCount; ++e)
      for (uint32_t t = 0; m_Elements[e].mp_Triangles && t < m_Elements[e].mu32_TriangleCount; ++t)
        for (uint16_t n : m_Elements[e].mp_Triangles[t].mu16_Normals)
          if (n < m_NormalCount) work[n] = mth::Vector3();
    for (uint32_t e = 0; e < m_ElementCount; ++e)
      for (uint32_t t = 0; m_Elements[e].mp_Triangles && t < m_Elements[e].mu32_TriangleCount; ++t)
        for (uint16_t n : m_Elements[e].mp_Triangles[t].mu16_Normals)
          if (n < m_NormalCount) work[n] += d;
  }
  // A normal named by three corners holds three times d and comes back to d here.
  for (uint32_t i = 0; i < m_NormalCount; ++i) work[i] = NormalsUnit(work[i]);
  if (!full) {
    for (uint32_t i = 0; i < m_NormalCount; ++i) normals[i] = NormalsUnit(normals[i] * (1.0f - w) + work[i] * w);
    std::free(work);
  }
}

// Sums go by stored normal index, so corners that share an index are smoothed together and corners
// with separate indices stay sharp. The full rebuild groups corners by point instead, and needs UV
// set 0.
void Zev_geometric::RecomputeNormals() {
  if ((m_GeomFlags & kNormalsKeep) && (m_GeomFlags & kNormalsNoRecompute)) return;
  DropGpuBuffers();
  if ((m_GeomFlags & kNormalsFullRebuild) && m_UV0 && m_UV0Count) {
    RebuildNormalsAndFrames();
    return;
  }
  if (!m_Normals) return;
  for (uint32_t i = 0; i < m_NormalCount; ++i) m_Normals[i] = mth::Vector3();
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    GeomElement& element = m_Elements[e];
    for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t) {
      const GeomTriangle& tri = element.mp_Triangles[t];
      if (tri.mu16_Points[0] >= m_PointCount || tri.mu16_Points[1] >= m_PointCount ||
          tri.mu16_Points[2] >= m_PointCount)
        continue;
      const NormalsFace face =
          NormalsFaceOf(m_Points[tri.mu16_Points[0]], m_Points[tri.mu16_Points[1]], m_Points[tri.mu16_Points[2]]);
      if ((m_GeomFlags & kNormalsFaceNormals) && element.mp_FaceData)
        std::memcpy(element.mp_FaceData + size_t{t} * GeomElement::kFaceDataBytes, &face.normal, 12);
      for (uint32_t k = 0; k < 3; ++k)
        if (tri.mu16_Normals[k] < m_NormalCount) m_Normals[tri.mu16_Normals[k]] += face.normal * face.weights[k];
    }
  }
  for (uint32_t i = 0; i < m_NormalCount; ++i) m_Normals[i] = NormalsUnit(m_Normals[i]);
  // Blending mixes by weight, so it has to meet unit normals, not raw sums.
  if (m_GeomFlags & kNormalsBlendAfter) BlendNormals(m_Normals);
  if (m_Tangents || m_Binormals) RebuildTangents();
}

// Works in passes: link corners by point, compute per-triangle values, smooth, then weld into the
// shared arrays. The passes number triangles with global in the same element order, which ties
// scratch to the links; a triangle left out of the numbering in one pass must be left out in the
// others.
bool Zev_geometric::RebuildNormalsAndFrames() {
  uint64_t triangles = 0;
  for (uint32_t e = 0; e < m_ElementCount; ++e)
    if (m_Elements[e].mp_Triangles) triangles += m_Elements[e].mu32_TriangleCount;
  // One head per point, one entry per corner, and entry 0, which stays unused so that 0 can end a
  // list: 4 points and 2 triangles give 4 + 6 + 1 = 11.
  const uint64_t linkCount = uint64_t{m_PointCount} + 3 * triangles + 1;
  if (linkCount > 0xFFFFFFFFu) return false;
  auto* links = static_cast<NormalsCornerLink*>(std::calloc(linkCount, sizeof(NormalsCornerLink)));
  auto* scratch = static_cast<NormalsScratch*>(std::calloc(triangles ? triangles : 1, sizeof(NormalsScratch)));
  bool ok = links && scratch && 3 * triangles <= 0xFFFFFFFFu;

  // Corner links: entries 1..pointCount head the points' lists.
  uint32_t next = m_PointCount + 1, global = 0;
  for (uint32_t e = 0; e < m_ElementCount && ok; ++e) {
    const GeomElement& element = m_Elements[e];
    for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t, ++global) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint16_t p = element.mp_Triangles[t].mu16_Points[k];
        if (p >= m_PointCount) continue;
        // The first corner on a point fills the head itself; later ones walk to the tail and take
        // the next free entry.
        NormalsCornerLink* slot = &links[p + 1];
        if (slot->mb_Used) {
          while (slot->mu32_Next) slot = &links[slot->mu32_Next];
          slot->mu32_Next = next;
          slot = &links[next++];
        }
        *slot = {e, t, 0, k, global, true};
      }
    }
  }

  // Per-triangle frames, weights and corner values.
  const float jitter = 0.9f * std::fmin(std::fmax(extraWord1, 0.0f), 1.0f);
  global = 0;
  for (uint32_t e = 0; e < m_ElementCount && ok; ++e) {
    GeomElement& element = m_Elements[e];
    // Bit e of extraWord0 selects element e, so 5 picks elements 0 and 2. The limit of 32 also
    // keeps the shift within the word.
    const bool radial = e < kNormalsRadialElements && ((extraWord0 >> e) & 1);
    const mth::Vector3 centre = radial ? geomnormals::ElementCenter(element, m_Points, m_PointCount) : mth::Vector3();
    for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t, ++global) {
      const GeomTriangle& tri = element.mp_Triangles[t];
      NormalsScratch& s = scratch[global];
      mth::Vector3 p[3];
      float uv[3][2];
      for (uint32_t k = 0; k < 3; ++k) {
        p[k] = tri.mu16_Points[k] < m_PointCount ? m_Points[tri.mu16_Points[k]] : mth::Vector3();
        ReadUV0(tri.mu16_UV0[k], uv[k]);
      }
      geomnormals::TriangleTangentFrame(p[0], p[1], p[2], uv[0], uv[1], uv[2], s.faceTangent, s.faceBinormal);
      const NormalsFace face = NormalsFaceOf(p[0], p[1], p[2]);
      s.faceNormal = face.normal;
      if ((m_GeomFlags & kNormalsFaceNormals) && element.mp_FaceData)
        std::memcpy(element.mp_FaceData + size_t{t} * GeomElement::kFaceDataBytes, &face.normal, 12);
      for (uint32_t k = 0; k < 3; ++k) {
        s.weights[k] = face.weights[k];
        // Left unnormalised, so that the angle weights still count when neighbours are added.
        s.cornerNormals[k] = face.normal * face.weights[k];
        s.cornerTangents[k] = s.faceTangent;
        s.cornerBinormals[k] = s.faceBinormal;
        if (radial) {
          // The jitter depends on position alone, so corners at one position within an element get
          // the same radial normal. It replaces the weighted face normal, but the smoothing pass
          // still adds the neighbours' face normals to it.
          mth::Vector3 n = NormalsUnit(p[k] - centre);
          const mth::Vector3 j(2.0f * NormalsFrac(p[k].x * kNormalsJitterScale) - 1.0f,
                               2.0f * NormalsFrac(p[k].y * kNormalsJitterScale) - 1.0f,
                               2.0f * NormalsFrac(p[k].z * kNormalsJitterScale) - 1.0f);
          s.cornerNormals[k] = NormalsUnit(n + j * jitter);
        }
      }
    }
  }

  // Smoothing: the other triangles on a corner's point add their weighted
  // face normal, and their face frame where the UV index matches.
  global = 0;
  for (uint32_t e = 0; e < m_ElementCount && ok; ++e) {
    const GeomElement& element = m_Elements[e];
    for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t, ++global) {
      const GeomTriangle& tri = element.mp_Triangles[t];
      NormalsScratch& s = scratch[global];
      for (uint32_t k = 0; k < 3; ++k) {
        const uint16_t p = tri.mu16_Points[k];
        if (p >= m_PointCount || !links[p + 1].mb_Used) continue;
        for (uint32_t l = p + 1; l; l = links[l].mu32_Next) {
          const NormalsCornerLink& link = links[l];
          if (link.mu32_Global == global) continue;
          const NormalsScratch& other = scratch[link.mu32_Global];
          s.cornerNormals[k] += other.faceNormal * other.weights[link.mu32_Corner];
          const GeomTriangle& shared = m_Elements[link.mu32_Element].mp_Triangles[link.mu32_Triangle];
          // Indices are compared, not UV values: equal coordinates stored under two indices count
          // as a seam.
          if (tri.mu16_UV0[k] == shared.mu16_UV0[link.mu32_Corner]) {
            s.cornerTangents[k] += other.faceTangent;
            s.cornerBinormals[k] += other.faceBinormal;
          }
        }
      }
    }
  }

  // Welding by exact equality, first equal entry kept.
  geomnormals::VectorWelder welders[3];
  const uint32_t corners = static_cast<uint32_t>(3 * triangles);
  ok = ok && welders[0].Reset(corners) && welders[1].Reset(corners) && welders[2].Reset(corners);
  const bool keepNormals = (m_GeomFlags & kNormalsKeep) != 0;
  global = 0;
  for (uint32_t e = 0; e < m_ElementCount && ok; ++e) {
    GeomElement& element = m_Elements[e];
    for (uint32_t t = 0; element.mp_Triangles && t < element.mu32_TriangleCount; ++t, ++global) {
      GeomTriangle& tri = element.mp_Triangles[t];
      const NormalsScratch& s = scratch[global];
      for (uint32_t k = 0; k < 3; ++k) {
        // With the keep flag, normals and their indices stay as they are and just the frames are
        // rebuilt.
        if (!keepNormals) tri.mu16_Normals[k] = static_cast<uint16_t>(welders[0].Weld(s.cornerNormals[k]));
        tri.mu16_Tangents[k] = static_cast<uint16_t>(welders[1].Weld(s.cornerTangents[k]));
        tri.mu16_Binormals[k] = static_cast<uint16_t>(welders[2].Weld(s.cornerBinormals[k]));
      }
    }
  }
  // Indices are 16-bit: more distinct vectors cannot be named.
  for (const geomnormals::VectorWelder& w : welders) ok = ok && w.Count() <= 0x10000;
  if (ok && !keepNormals) {
    ResizeNormals(0);
    ok = ResizeNormals(welders[0].Count());
    // The welded vectors are raw sums, so two that differ in length alone stay separate entries.
    for (uint32_t i = 0; ok && i < welders[0].Count(); ++i) m_Normals[i] = NormalsUnit(welders[0].Vectors()[i]);
  }
  if (ok) {
    ResizeTangents(0);
    ResizeBinormals(0);
    ok = ResizeTangents(welders[1].Count()) && ResizeBinormals(welders[2].Count());
    for (uint32_t i = 0; ok && i < welders[1].Count(); ++i) m_Tangents[i] = NormalsUnit(welders[1].Vectors()[i]);
    for (uint32_t i = 0; ok && i < welders[2].Count(); ++i) m_Binormals[i] = NormalsUnit(welders[2].Vectors()[i]);
  }
  std::free(links);
  std::free(scratch);
  return ok;
}
