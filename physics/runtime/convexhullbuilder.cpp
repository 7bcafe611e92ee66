#include "runtime/convexhullbuilder.h"
#include "runtime/vectorops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include <xmmintrin.h>

namespace motion {

namespace {

constexpr uint16_t kNone = 0xFFFF;
constexpr float kFlatLimit = 1e-4f;
constexpr float kDegenerateLimit = 1e-7f;
constexpr uint32_t kBlock = 32;
constexpr uint32_t kBitWords = 65536 / 64;
constexpr uint32_t kFewValues = 12;

class ConvexHullBuilder {
 public:
  ConvexHullBuilder(const float* input, uint32_t count, float tolerance)
      : m_input(input), m_count(count), m_tolerance(tolerance) {}
  ~ConvexHullBuilder() {
    m_points.SetCapacity(0);
    m_visibleFaces.SetCapacity(0);
    m_candidates.SetCapacity(0);
    m_candidateCoords.SetCapacity(0);
    m_candidateAt.SetCapacity(0);
    m_pointMark.SetCapacity(0);
    m_nearby.SetCapacity(0);
    m_above.SetCapacity(0);
    m_bits.SetCapacity(0);
    m_outsideCount.SetCapacity(0);
    m_vertexUse.SetCapacity(0);
    m_faces.SetCapacity(0);
    m_openFaces.SetCapacity(0);
    m_blockBest.SetCapacity(0);
    m_blockFarthest.SetCapacity(0);
    m_changed.SetCapacity(0);
    for (PhysicsArray<float>* a : {&m_planeX, &m_planeY, &m_planeZ, &m_planeW, &m_faceFarthest}) a->SetCapacity(0);
    m_outsideRecords.SetCapacity(0);
  }
  ConvexHullBuilder(const ConvexHullBuilder&) = delete;
  ConvexHullBuilder& operator=(const ConvexHullBuilder&) = delete;

  int32_t Run(ConvexHullResult& result);

 private:
  struct HullFace {
    uint16_t corner[3];     // counter-clockwise seen from outside
    uint16_t neighbour[3];  // across the edge corner k -> corner k + 1
    uint16_t marks;
    uint16_t outsideHead;
    uint16_t farthest;
    float farthestDistance;
    Float3 normal;
    float offset;
  };
  struct OutsideRecord {
    uint16_t point;
    uint16_t next;
  };

  int32_t Normalise();
  int32_t InitialSimplex(uint16_t simplex[4]);
  bool AddFace(uint16_t a, uint16_t b, uint16_t c, uint16_t n0, uint16_t n1, uint16_t n2);
  void AssignPoint(uint16_t face, uint16_t point) { AssignOutside(face, point, Distance(m_faces[face], m_points[point])); }
  void AssignOutside(uint16_t face, uint16_t point, float distance);
  bool AppendCandidate(uint16_t point);
  void SetPlane(uint16_t face) {
    const HullFace& f = m_faces[face];
    m_planeX[face] = f.normal.x;
    m_planeY[face] = f.normal.y;
    m_planeZ[face] = f.normal.z;
    m_planeW[face] = f.offset;
    m_faceFarthest[face] = f.farthest != kNone ? f.farthestDistance : -INFINITY;
    Changed(face);
  }
  void Changed(uint16_t face) {
    const uint16_t block = static_cast<uint16_t>(face / kBlock);
    if (m_changed.count != 0 && m_changed[m_changed.count - 1] == block) return;
    if (!m_changed.Append(block)) m_failed = true;
  }
  void UpdateBlock(uint32_t block);
  void UpdateBlocks();
  void MarkVisible(uint16_t face) {
    m_faces[face].marks = 1;
    if (!m_visibleFaces.Append(face)) m_failed = true;
  }
  uint32_t SortUnique(uint16_t* values, uint32_t count);
  void RemoveCandidate(uint32_t i);
  void DropInsideCandidates(uint32_t gatheredCount);
  // The candidates at the given places checked against a face; both lists
  // ascending, with no place in both.
  void AssignCandidates(uint16_t face, uint16_t apex, const uint16_t* places, uint32_t count, const uint16_t* extra,
                        uint32_t extraCount);
  // Lists the places above a face in the given order and keeps their
  // distances; returns how many.
  uint32_t ListAbove(uint16_t face, const uint16_t* places, uint32_t count, uint16_t* above);
  // Adds to m_nearby the places of the points listed on a face that are
  // marked neither with m_mark nor with gathered, and marks them m_mark.
  void CollectOutside(uint16_t face, uint32_t gathered);
  void DeleteFace(uint16_t face);
  bool IsDegenerateFrom(const HullFace& face, const Float3& p) const;
  void AddPoint(uint16_t apex);
  void LinkCone(uint16_t firstNew);
  bool Grow();
  void WriteResult(ConvexHullResult& result);

  float Distance(const HullFace& face, const Float3& p) const { return Dot(face.normal, p) - face.offset; }

  const float* m_input;
  uint32_t m_count;
  PhysicsArray<Float3> m_points;
  PhysicsArray<uint16_t> m_visibleFaces;
  PhysicsArray<uint16_t> m_candidates;
  // The candidates' x, y and z in three blocks of m_count, in candidate
  // order, and a block for their distances to one face: the distances to a
  // new face are worked out for all candidates in one straight loop.
  PhysicsArray<float> m_candidateCoords;
  // Each point's place in m_candidates, or kNone.
  PhysicsArray<uint16_t> m_candidateAt;
  // A point can lie above a new face only if it lies above the deleted
  // face or the kept face next to it on the horizon: a new face is checked
  // against the points listed on the deleted faces and on its kept
  // neighbour only. The mark each point was last gathered with, and the
  // places gathered: those of the deleted faces first (sorted), then per
  // new face those of its kept neighbour (sorted).
  PhysicsArray<uint32_t> m_pointMark;
  PhysicsArray<uint16_t> m_nearby;
  // The places above one new face.
  PhysicsArray<uint16_t> m_above;
  // One bit for each 16-bit value, all clear between uses.
  PhysicsArray<uint64_t> m_bits;
  uint32_t m_mark = 0;
  // Each face's plane (normal x, y, z and offset) by face index, for the
  // same straight loop.
  PhysicsArray<float> m_planeX, m_planeY, m_planeZ, m_planeW;
  // Each face's farthestDistance by face index (-infinity without a
  // farthest point), for the search for the next point.
  PhysicsArray<float> m_faceFarthest;
  // For each block of kBlock faces the one with the largest farthest
  // distance (the first on ties) and that distance, so that the search
  // looks at one entry per block; m_changed lists the blocks changed since
  // they were last brought up to date.
  PhysicsArray<uint16_t> m_blockBest;
  PhysicsArray<float> m_blockFarthest;
  PhysicsArray<uint16_t> m_changed;
  // Every face with an edge that has no neighbour (some may have been
  // mended since): the faces next to deleted ones and any the cone left
  // open. The horizon is looked for among them only.
  PhysicsArray<uint16_t> m_openFaces;
  PhysicsArray<uint16_t> m_outsideCount;
  PhysicsArray<uint16_t> m_vertexUse;
  PhysicsArray<HullFace> m_faces;
  PhysicsArray<OutsideRecord> m_outsideRecords;
  uint16_t m_freeRecords = kNone;
  float m_tolerance;
  bool m_failed = false;  // an allocation was refused
};

int32_t ConvexHullBuilder::Normalise() {
  Float3 lo = {m_input[0], m_input[1], m_input[2]};
  Float3 hi = lo;
  for (uint32_t i = 1; i < m_count; ++i) {
    const float* p = m_input + 3 * i;
    lo = {std::fmin(lo.x, p[0]), std::fmin(lo.y, p[1]), std::fmin(lo.z, p[2])};
    hi = {std::fmax(hi.x, p[0]), std::fmax(hi.y, p[1]), std::fmax(hi.z, p[2])};
  }
  const Float3 extent = Sub(hi, lo);
  if (extent.x <= kFlatLimit || extent.y <= kFlatLimit || extent.z <= kFlatLimit) return kHullFlat;
  m_points.SetCapacity(m_count);
  m_outsideCount.SetCapacity(m_count);
  m_vertexUse.SetCapacity(m_count);
  m_candidateAt.SetCapacity(m_count);
  m_pointMark.SetCapacity(m_count);
  m_nearby.SetCapacity(m_count);
  m_above.SetCapacity(m_count);
  m_bits.SetCapacity(kBitWords);
  if (m_points.capacity != m_count || m_outsideCount.capacity != m_count || m_vertexUse.capacity != m_count ||
      m_candidateAt.capacity != m_count || m_pointMark.capacity != m_count || m_nearby.capacity != m_count ||
      m_above.capacity != m_count || m_bits.capacity != kBitWords) {
    m_failed = true;
    return 0;
  }
  std::memset(m_bits.data, 0, kBitWords * sizeof(uint64_t));
  for (uint32_t i = 0; i < m_count; ++i) {
    const float* p = m_input + 3 * i;
    m_points[i] = {(p[0] - lo.x) / extent.x, (p[1] - lo.y) / extent.y, (p[2] - lo.z) / extent.z};
    m_outsideCount[i] = 0;
    m_vertexUse[i] = 0;
    m_candidateAt[i] = kNone;
    m_pointMark[i] = 0;
  }
  m_points.count = m_outsideCount.count = m_vertexUse.count = m_candidateAt.count = m_pointMark.count = m_count;
  return 0;
}

int32_t ConvexHullBuilder::InitialSimplex(uint16_t s[4]) {
  const Float3* p = m_points.data;
  uint32_t i0 = 0;
  for (uint32_t i = 1; i < m_count; ++i) {
    if (p[i].x < p[i0].x) i0 = i;
  }
  uint32_t i1 = i0;
  float best = -1.0f;
  for (uint32_t i = 0; i < m_count; ++i) {
    const Float3 d = Sub(p[i], p[i0]);
    if (Dot(d, d) > best) {
      best = Dot(d, d);
      i1 = i;
    }
  }
  const Float3 axis = Sub(p[i1], p[i0]);
  const float axisLength2 = Dot(axis, axis);
  uint32_t i2 = i0;
  best = -1.0f;
  for (uint32_t i = 0; i < m_count; ++i) {
    const Float3 c = Cross(Sub(p[i], p[i0]), axis);
    const float d2 = Dot(c, c) / axisLength2;
    if (d2 > best) {
      best = d2;
      i2 = i;
    }
  }
  if (!(std::sqrt(best) > kFlatLimit)) return kHullCollinear;
  const Float3 n = Cross(axis, Sub(p[i2], p[i0]));
  uint32_t i3 = m_count;
  best = 0.0f;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (i == i0 || i == i1 || i == i2) continue;
    const float d = std::fabs(Dot(n, Sub(p[i], p[i0])));
    if (d > best) {
      best = d;
      i3 = i;
    }
  }
  if (i3 == m_count || best <= kFlatLimit) return kHullFlat;
  if (Dot(n, Sub(p[i3], p[i0])) > 0.0f) {
    const uint32_t t = i0;
    i0 = i1;
    i1 = t;
  }
  s[0] = static_cast<uint16_t>(i0);
  s[1] = static_cast<uint16_t>(i1);
  s[2] = static_cast<uint16_t>(i2);
  s[3] = static_cast<uint16_t>(i3);
  return 0;
}

bool ConvexHullBuilder::AddFace(uint16_t a, uint16_t b, uint16_t c, uint16_t n0, uint16_t n1, uint16_t n2) {
  if (m_faces.count == m_faces.capacity) {
    const uint32_t grown = m_faces.capacity * 2 > m_faces.count + 1 ? m_faces.capacity * 2 : m_faces.count + 1;
    m_faces.SetCapacity(grown);
    for (PhysicsArray<float>* a : {&m_planeX, &m_planeY, &m_planeZ, &m_planeW, &m_faceFarthest})
      a->SetCapacity(m_faces.capacity);
    if (m_faces.count == m_faces.capacity || m_planeX.capacity != m_faces.capacity ||
        m_planeY.capacity != m_faces.capacity || m_planeZ.capacity != m_faces.capacity ||
        m_planeW.capacity != m_faces.capacity || m_faceFarthest.capacity != m_faces.capacity) {
      m_failed = true;
      return false;
    }
  }
  HullFace& f = m_faces[m_faces.count++];
  f.corner[0] = a;
  f.corner[1] = b;
  f.corner[2] = c;
  f.neighbour[0] = n0;
  f.neighbour[1] = n1;
  f.neighbour[2] = n2;
  f.marks = 0;
  f.outsideHead = kNone;
  f.farthest = kNone;
  f.farthestDistance = 0.0f;
  const Float3 pa = m_points[a], pb = m_points[b], pc = m_points[c];
  f.normal = Normalize(Cross(Sub(pb, pa), Sub(pc, pa)));
  const Float3 sum = {pa.x + pb.x + pc.x, pa.y + pb.y + pc.y, pa.z + pb.z + pc.z};
  const float third = 0.333333343f;
  f.offset = Dot(f.normal, {sum.x * third, sum.y * third, sum.z * third});
  SetPlane(static_cast<uint16_t>(m_faces.count - 1));
  ++m_vertexUse[a];
  ++m_vertexUse[b];
  ++m_vertexUse[c];
  return true;
}

bool ConvexHullBuilder::AppendCandidate(uint16_t point) {
  const uint32_t i = m_candidates.count;
  if (!m_candidates.Append(point)) return false;
  m_candidateAt[point] = static_cast<uint16_t>(i);
  float* coords = m_candidateCoords.data;
  coords[i] = m_points[point].x;
  coords[m_count + i] = m_points[point].y;
  coords[2 * m_count + i] = m_points[point].z;
  return true;
}

// Sorts the values ascending and drops repeats; returns how many are left.
// Values that lie close together are sorted through the bit table, which
// takes a pass over the values and one over the words they span.
uint32_t ConvexHullBuilder::SortUnique(uint16_t* values, uint32_t count) {
  if (count < 2) return count;
  if (count <= kFewValues) {
    // Straight insertion, dropping a repeat where it is met.
    uint32_t n = 1;
    for (uint32_t i = 1; i < count; ++i) {
      const uint16_t v = values[i];
      uint32_t j = n;
      while (j != 0 && values[j - 1] > v) --j;
      if (j != 0 && values[j - 1] == v) continue;
      for (uint32_t k = n; k != j; --k) values[k] = values[k - 1];
      values[j] = v;
      ++n;
    }
    return n;
  }
  uint32_t lo = values[0], hi = values[0];
  for (uint32_t i = 1; i < count; ++i) {
    lo = values[i] < lo ? values[i] : lo;
    hi = values[i] > hi ? values[i] : hi;
  }
  const uint32_t first = lo / 64, last = hi / 64;
  if (last - first > 2 * count + 8) {
    std::sort(values, values + count);
    return static_cast<uint32_t>(std::unique(values, values + count) - values);
  }
  uint64_t* bits = m_bits.data;
  for (uint32_t i = 0; i < count; ++i) bits[values[i] / 64] |= uint64_t{1} << (values[i] % 64);
  uint32_t n = 0;
  for (uint32_t w = first; w <= last; ++w) {
    for (uint64_t b = bits[w]; b != 0; b &= b - 1)
      values[n++] = static_cast<uint16_t>(w * 64 + static_cast<uint32_t>(__builtin_ctzll(b)));
    bits[w] = 0;
  }
  return n;
}

void ConvexHullBuilder::RemoveCandidate(uint32_t i) {
  const uint32_t last = m_candidates.count - 1;
  float* coords = m_candidateCoords.data;
  for (uint32_t block = 0; block < 3; ++block) coords[block * m_count + i] = coords[block * m_count + last];
  m_candidateAt[m_candidates[i]] = kNone;
  if (i != last) m_candidateAt[m_candidates[last]] = static_cast<uint16_t>(i);
  m_candidates.RemoveAtSwap(i);
}

// The distances are computed as Distance does, operation for operation, so
// they round the same.
uint32_t ConvexHullBuilder::ListAbove(uint16_t face, const uint16_t* places, uint32_t count, uint16_t* above) {
  const float* x = m_candidateCoords.data;
  const float* y = x + m_count;
  const float* z = y + m_count;
  float* distance = m_candidateCoords.data + 3 * m_count;
  const Float3 normal = m_faces[face].normal;
  const float offset = m_faces[face].offset;
  // Without a branch per place: whether a place is above does not follow a
  // pattern.
  uint32_t aboveCount = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint16_t i = places[k];
    distance[i] = ((normal.x * x[i] + normal.y * y[i]) + normal.z * z[i]) - offset;
    above[aboveCount] = i;
    aboveCount += distance[i] > 0.0f ? 1 : 0;
  }
  return aboveCount;
}

// The same as AssignPoint(face, c) for the candidates c at the given
// places but the apex, in candidate order.
void ConvexHullBuilder::AssignCandidates(uint16_t face, uint16_t apex, const uint16_t* places, uint32_t count,
                                         const uint16_t* extra, uint32_t extraCount) {
  // Each list's places above the face, then both in candidate order.
  uint16_t* above = m_above.data;
  const uint32_t aboveCount = ListAbove(face, places, count, above);
  uint16_t* aboveExtra = above + aboveCount;
  const uint32_t aboveExtraCount = ListAbove(face, extra, extraCount, aboveExtra);
  const float* distance = m_candidateCoords.data + 3 * m_count;
  const auto assign = [&](uint16_t i) {
    if (m_candidates[i] != apex) AssignOutside(face, m_candidates[i], distance[i]);
  };
  uint32_t j = 0;
  for (uint32_t k = 0; k < aboveCount; ++k) {
    for (; j < aboveExtraCount && aboveExtra[j] < above[k]; ++j) assign(aboveExtra[j]);
    assign(above[k]);
  }
  for (; j < aboveExtraCount; ++j) assign(aboveExtra[j]);
}

// Removes the candidates no face lists any more, as a scan from the front
// would: each goes in ascending place order and the last candidate takes
// its place, unless that one goes too. Only points gathered from the
// deleted faces (the first gatheredCount places of m_nearby, ascending)
// can have lost their last face.
void ConvexHullBuilder::DropInsideCandidates(uint32_t gatheredCount) {
  uint32_t kept = 0;
  for (uint32_t k = 0; k < gatheredCount; ++k) {
    if (m_outsideCount[m_candidates[m_nearby[k]]] == 0) m_nearby[kept++] = m_nearby[k];
  }
  uint32_t lo = 0, hi = kept;
  while (lo < hi) {
    const uint32_t last = m_candidates.count - 1;
    if (m_nearby[hi - 1] == last) {
      RemoveCandidate(last);
      --hi;
      continue;
    }
    RemoveCandidate(m_nearby[lo++]);
  }
}

void ConvexHullBuilder::CollectOutside(uint16_t face, uint32_t gathered) {
  for (uint16_t r = m_faces[face].outsideHead; r != kNone; r = m_outsideRecords[r].next) {
    const uint16_t point = m_outsideRecords[r].point;
    if (m_pointMark[point] == m_mark || m_pointMark[point] == gathered) continue;
    m_pointMark[point] = m_mark;
    m_nearby.data[m_nearby.count++] = m_candidateAt[point];
  }
}

void ConvexHullBuilder::AssignOutside(uint16_t face, uint16_t point, float distance) {
  HullFace& f = m_faces[face];
  if (!(distance > 0.0f)) return;
  uint16_t record = m_freeRecords;
  if (record != kNone) {
    m_freeRecords = m_outsideRecords[record].next;
  } else {
    if (m_outsideRecords.count >= kNone || !m_outsideRecords.Append({0, kNone})) {
      m_failed = true;
      return;
    }
    record = static_cast<uint16_t>(m_outsideRecords.count - 1);
  }
  m_outsideRecords[record] = {point, f.outsideHead};
  f.outsideHead = record;
  if (distance > f.farthestDistance) {
    f.farthestDistance = distance;
    m_faceFarthest[face] = distance;
    f.farthest = point;
  }
  ++m_outsideCount[point];
}

void ConvexHullBuilder::DeleteFace(uint16_t index) {
  HullFace& f = m_faces[index];
  for (uint16_t r = f.outsideHead; r != kNone;) {
    const uint16_t next = m_outsideRecords[r].next;
    --m_outsideCount[m_outsideRecords[r].point];
    m_outsideRecords[r].next = m_freeRecords;
    m_freeRecords = r;
    r = next;
  }
  f.outsideHead = kNone;
  for (int k = 0; k < 3; ++k) {
    const uint16_t g = f.neighbour[k];
    if (g == kNone) continue;
    const uint16_t start = f.corner[(k + 1) % 3];
    HullFace& other = m_faces[g];
    for (int j = 0; j < 3; ++j) {
      if (other.corner[j] == start && other.neighbour[j] == index) {
        other.neighbour[j] = kNone;
        if (!m_openFaces.Append(g)) m_failed = true;
      }
    }
    f.neighbour[k] = kNone;
  }
  // This face goes and the last one takes its index.
  const uint16_t lastFace = static_cast<uint16_t>(m_faces.count - 1);
  for (uint32_t i = 0; i < m_openFaces.count;) {
    if (m_openFaces[i] == index) {
      m_openFaces.RemoveAtSwap(i);
      continue;
    }
    if (m_openFaces[i] == lastFace) m_openFaces[i] = index;
    ++i;
  }
  for (uint16_t c : f.corner) --m_vertexUse[c];
  const uint16_t last = lastFace;
  if (index != last) {
    m_faces[index] = m_faces[last];
    SetPlane(index);  // the moved face
    for (uint16_t g : m_faces[index].neighbour) {
      if (g == kNone) continue;
      for (uint16_t& back : m_faces[g].neighbour) {
        if (back == last) back = index;
      }
    }
  }
  --m_faces.count;
  Changed(last);  // the slot left empty
}

bool ConvexHullBuilder::IsDegenerateFrom(const HullFace& face, const Float3& p) const {
  Float3 direction[3];
  for (int k = 0; k < 3; ++k) {
    const Float3 d = Sub(m_points[face.corner[k]], p);
    if (Dot(d, d) <= kDegenerateLimit) return true;
    direction[k] = Normalize(d);
  }
  for (int k = 0; k < 3; ++k) {
    const Float3 c = Cross(direction[k], direction[(k + 1) % 3]);
    if (std::fabs(c.x) <= kDegenerateLimit && std::fabs(c.y) <= kDegenerateLimit &&
        std::fabs(c.z) <= kDegenerateLimit) {
      return true;
    }
  }
  return false;
}

void ConvexHullBuilder::AddPoint(uint16_t apex) {
  const Float3 p = m_points[apex];
  m_visibleFaces.count = 0;
  // Distance(face, p) for every face, operation for operation, four faces
  // at a time; few faces see the point, so sixteen faces with none are
  // passed over after one test.
  const uint32_t faceCount = m_faces.count;
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z), zero = _mm_setzero_ps();
  const auto above = [&](uint32_t f) {
    const __m128 d = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(m_planeX.data + f), px),
                                                      _mm_mul_ps(_mm_loadu_ps(m_planeY.data + f), py)),
                                           _mm_mul_ps(_mm_loadu_ps(m_planeZ.data + f), pz)),
                                _mm_loadu_ps(m_planeW.data + f));
    return _mm_cmpgt_ps(d, zero);
  };
  const auto markSeen = [&](uint32_t f, __m128 seen) {
    for (uint32_t bits = static_cast<uint32_t>(_mm_movemask_ps(seen)); bits != 0; bits &= bits - 1)
      MarkVisible(static_cast<uint16_t>(f + static_cast<uint32_t>(__builtin_ctz(bits))));
  };
  uint32_t f = 0;
  for (; f + 16 <= faceCount; f += 16) {
    const __m128 s0 = above(f), s1 = above(f + 4), s2 = above(f + 8), s3 = above(f + 12);
    if (_mm_movemask_ps(_mm_or_ps(_mm_or_ps(s0, s1), _mm_or_ps(s2, s3))) == 0) continue;
    markSeen(f, s0);
    markSeen(f + 4, s1);
    markSeen(f + 8, s2);
    markSeen(f + 12, s3);
  }
  for (; f + 4 <= faceCount; f += 4) markSeen(f, above(f));
  for (; f < faceCount; ++f) {
    if (((m_planeX[f] * p.x + m_planeY[f] * p.y) + m_planeZ[f] * p.z) - m_planeW[f] > 0.0f)
      MarkVisible(static_cast<uint16_t>(f));
  }
  // Neighbours that the new faces would meet at a flat or reflex angle go
  // too, so that no thin or inverted triangle appears.
  for (uint32_t i = 0; i < m_visibleFaces.count; ++i) {
    const HullFace q = m_faces[m_visibleFaces[i]];
    for (int k = 0; k < 3; ++k) {
      const uint16_t r = q.neighbour[k];
      if (r == kNone || m_faces[r].marks != 0) continue;
      const HullFace& face = m_faces[r];
      if (!(Dot(q.normal, face.normal) > 0.5f || IsDegenerateFrom(face, p))) continue;
      const Float3 a = m_points[q.corner[k]], b = m_points[q.corner[(k + 1) % 3]];
      if (Dot(face.normal, Cross(Sub(a, p), Sub(b, p))) <= 0.0f) MarkVisible(r);
    }
  }
  const uint32_t deletedMark = ++m_mark;
  m_nearby.count = 0;
  for (uint32_t i = 0; i < m_visibleFaces.count; ++i) CollectOutside(m_visibleFaces[i], deletedMark);
  SortUnique(m_nearby.data, m_nearby.count);
  const uint32_t deletedCount = m_nearby.count;
  // The marked faces go lowest index first; deleting one moves the last
  // face into its place, so a marked last face takes over that index.
  while (m_visibleFaces.count != 0) {
    uint32_t lowest = 0;
    for (uint32_t i = 1; i < m_visibleFaces.count; ++i)
      if (m_visibleFaces[i] < m_visibleFaces[lowest]) lowest = i;
    const uint16_t f = m_visibleFaces[lowest];
    const uint16_t last = static_cast<uint16_t>(m_faces.count - 1);
    m_visibleFaces.RemoveAtSwap(lowest);
    DeleteFace(f);
    for (uint32_t i = 0; i < m_visibleFaces.count; ++i)
      if (m_visibleFaces[i] == last) m_visibleFaces[i] = f;
  }

  const uint16_t oldCount = static_cast<uint16_t>(m_faces.count);
  // Open edges in face order, then edge order, as a scan of all faces
  // would meet them.
  const uint16_t* openEnd = m_openFaces.data + SortUnique(m_openFaces.data, m_openFaces.count);
  for (const uint16_t* open = m_openFaces.data; open != openEnd; ++open) {
    const uint16_t f = *open;
    for (int k = 0; k < 3; ++k) {
      if (m_faces[f].neighbour[k] != kNone) continue;
      const uint16_t a = m_faces[f].corner[k], b = m_faces[f].corner[(k + 1) % 3];
      if (m_faces.count >= kNone || !AddFace(apex, b, a, kNone, f, kNone)) {
        m_failed = true;
        return;
      }
      m_faces[f].neighbour[k] = static_cast<uint16_t>(m_faces.count - 1);
    }
  }
  // Face by face rather than point by point: each face's list, farthest
  // point and the points' counts come out the same either way. Each new
  // face has its kept neighbour across its second edge.
  for (uint32_t f = oldCount; f < m_faces.count; ++f) {
    ++m_mark;
    m_nearby.count = deletedCount;
    CollectOutside(m_faces[f].neighbour[1], deletedMark);
    uint16_t* extra = m_nearby.data + deletedCount;
    const uint32_t extraCount = SortUnique(extra, m_nearby.count - deletedCount);
    AssignCandidates(static_cast<uint16_t>(f), apex, m_nearby.data, deletedCount, extra, extraCount);
  }
  DropInsideCandidates(deletedCount);
  m_openFaces.count = 0;
  LinkCone(oldCount);
  for (uint32_t f = oldCount; f < m_faces.count; ++f) {
    const uint16_t* n = m_faces[f].neighbour;
    if ((n[0] == kNone || n[1] == kNone || n[2] == kNone) && !m_openFaces.Append(static_cast<uint16_t>(f)))
      m_failed = true;
  }
}

// Each new face's first edge (apex -> second corner c) is linked with the
// face reached by walking round c from the old face under the new one.
void ConvexHullBuilder::LinkCone(uint16_t firstNew) {
  for (uint32_t n = firstNew; n < m_faces.count; ++n) {
    const uint16_t c = m_faces[n].corner[1];
    uint16_t current = m_faces[n].neighbour[1];
    // A sound surface closes the walk within the face count; the bound
    // keeps a damaged one from looping for ever.
    for (uint32_t steps = 0; current != kNone && steps <= m_faces.count; ++steps) {
      HullFace& face = m_faces[current];
      const uint16_t* corner = face.corner;
      const int edge = corner[2] == c ? 2 : corner[1] == c ? 1 : corner[0] == c ? 0 : -1;
      if (edge < 0) break;
      if (face.neighbour[edge] == kNone) {
        face.neighbour[edge] = static_cast<uint16_t>(n);
        m_faces[n].neighbour[0] = current;
        break;
      }
      current = face.neighbour[edge];
    }
  }
}

void ConvexHullBuilder::UpdateBlock(uint32_t block) {
  const uint32_t first = block * kBlock;
  const uint32_t end = first + kBlock < m_faces.count ? first + kBlock : m_faces.count;
  const float* farthest = m_faceFarthest.data;
  uint16_t pick = kNone;
  float best = -INFINITY;
  for (uint32_t f = first; f < end; ++f) {
    if (farthest[f] > best) {
      best = farthest[f];
      pick = static_cast<uint16_t>(f);
    }
  }
  m_blockBest[block] = pick;
  m_blockFarthest[block] = best;
}

void ConvexHullBuilder::UpdateBlocks() {
  const uint32_t blocks = (m_faces.capacity + kBlock - 1) / kBlock;
  if (m_blockBest.capacity < blocks) {
    // The face array grew: every block is looked at again.
    m_blockBest.SetCapacity(blocks);
    m_blockFarthest.SetCapacity(blocks);
    if (m_blockBest.capacity != blocks || m_blockFarthest.capacity != blocks) {
      m_failed = true;
      return;
    }
    for (uint32_t b = 0; b < blocks; ++b) UpdateBlock(b);
  } else {
    for (uint32_t i = 0; i < m_changed.count; ++i) UpdateBlock(m_changed[i]);
  }
  m_changed.count = 0;
}

bool ConvexHullBuilder::Grow() {
  UpdateBlocks();
  if (m_failed) return false;
  // The face with the farthest point, the first one on ties.
  uint16_t pick = kNone;
  float best = m_tolerance;
  const uint32_t blocks = (m_faces.count + kBlock - 1) / kBlock;
  for (uint32_t b = 0; b < blocks; ++b) {
    if (m_blockFarthest[b] > best) {
      best = m_blockFarthest[b];
      pick = m_blockBest[b];
    }
  }
  if (pick == kNone) return false;
  AddPoint(m_faces[pick].farthest);
  return !m_failed;
}

void ConvexHullBuilder::WriteResult(ConvexHullResult& result) {
  PhysicsArray<uint16_t> renumber;
  renumber.SetCapacity(m_count);
  if (renumber.capacity != m_count) {
    m_failed = true;
    return;
  }
  for (uint32_t i = 0; i < m_count; ++i) {
    renumber[i] = kNone;
    if (m_vertexUse[i] == 0) continue;
    renumber[i] = static_cast<uint16_t>(result.vertices.count);
    const float* p = m_input + 3 * i;
    if (!result.vertices.Append({p[0], p[1], p[2]})) m_failed = true;
  }
  for (uint32_t f = 0; f < m_faces.count; ++f) {
    const HullFace& face = m_faces[f];
    if (!result.triangles.Append({{renumber[face.corner[0]], renumber[face.corner[1]], renumber[face.corner[2]]}})) {
      m_failed = true;
    }
  }
  renumber.SetCapacity(0);
}

int32_t ConvexHullBuilder::Run(ConvexHullResult& result) {
  if (m_count < 4) return kHullTooFewPoints;
  if (const int32_t code = Normalise(); code != 0) return code;
  if (m_failed) return kHullNoMemory;
  m_candidates.SetCapacity(m_count);
  m_candidateCoords.SetCapacity(4 * m_count);
  if (m_candidates.capacity != m_count || m_candidateCoords.capacity != 4 * m_count) return kHullNoMemory;
  uint16_t s[4];
  if (const int32_t code = InitialSimplex(s); code != 0) return code;
  AddFace(s[0], s[1], s[2], 1, 2, 3);
  AddFace(s[0], s[3], s[1], 3, 2, 0);
  AddFace(s[1], s[3], s[2], 1, 3, 0);
  AddFace(s[2], s[3], s[0], 2, 1, 0);
  for (uint32_t i = 0; i < m_count; ++i) {
    if (i == s[0] || i == s[1] || i == s[2] || i == s[3]) continue;
    for (uint16_t f = 0; f < 4; ++f) AssignPoint(f, static_cast<uint16_t>(i));
    if (m_outsideCount[i] != 0 && !AppendCandidate(static_cast<uint16_t>(i))) m_failed = true;
  }
  while (!m_failed && Grow()) {
  }
  if (!m_failed) WriteResult(result);
  if (m_failed) {
    result.vertices.count = 0;
    result.triangles.count = 0;
    return kHullNoMemory;
  }
  return 0;
}

}  // namespace

int32_t BuildConvexHull(ConvexHullResult& result, const float* points, uint32_t count, float tolerance) {
  result.vertices.count = 0;
  result.triangles.count = 0;
  ConvexHullBuilder builder(points, count, tolerance);
  return builder.Run(result);
}

}  // namespace motion
