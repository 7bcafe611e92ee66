/*
 * Builds the convex hull of a point set by gift wrapping and writes it as points, face sizes and
 * one flat index list. BuildConvexHull drops near duplicates, finds a first edge on the hull, then
 * takes edges from a queue and swings a plane round each to find the next face. OrderHullFace
 * sorts the corners of that face, and its open edges join the queue. An edge leaves the queue once
 * the faces on both sides are known, so an empty queue means a closed hull. Working memory comes
 * from the kernel allocator and is released by hand.
 */
#include "kernel/geom/convexhull.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/geom/clip.h"
#include "kernel/mem/allocatorinterface.h"

// Grows an array of 12-byte elements by a quarter, so capacities run 0, 8, 10, 12, 15, 18, and
// zeroes the new part. Returns 0 and leaves pointer and capacity as they were when there is no
// allocator or no memory.
int GrowArray12(void** items, uint32_t* capacity) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return 0;
  const uint32_t old = *capacity;
  const uint32_t grown = old == 0 ? 8 : old + std::max<uint32_t>(old / 4, 1);
  void* block = allocator->Realloc(*items, static_cast<size_t>(grown) * 12);
  if (!block) return 0;
  std::memset(static_cast<uint8_t*>(block) + static_cast<size_t>(old) * 12, 0, static_cast<size_t>(grown - old) * 12);
  *items = block;
  *capacity = grown;
  return 1;
}

namespace mth {

namespace {

// Serves as a distance when duplicates are dropped, and as a plain difference between direction
// components or angle keys.
constexpr float kHullEpsilon = 1e-4f;
constexpr float kCoplanarCosine = 0.9999f;

// A working array that grows by 25 % (8 entries the first time), the new
// part zero-filled. A failed growth drops the element to be added.
template <class T>
struct Grow {
  // No destructor releases this, so the owner has to call Free. Elements are moved as raw bytes,
  // so T must not depend on its own address.
  T* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  bool Push(const T& value) {
    if (count == capacity && !Reserve()) return false;
    items[count++] = value;
    return true;
  }
  bool Reserve() {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    const uint32_t grown = capacity == 0 ? 8 : capacity + std::max<uint32_t>(capacity / 4, 1);
    void* block = allocator ? allocator->Realloc(items, sizeof(T) * grown) : nullptr;
    if (!block) return false;
    items = static_cast<T*>(block);
    std::memset(static_cast<void*>(items + capacity), 0, sizeof(T) * (grown - capacity));
    capacity = grown;
    return true;
  }
  void RemoveAt(uint32_t i) {
    // Keeps the order of the rest, so the edge queue stays first in, first out. i must be below
    // count, or the length wraps round.
    std::memmove(static_cast<void*>(items + i), items + i + 1, sizeof(T) * (count - i - 1));
    --count;
  }
  void Free() {
    // Releases the array itself and not what its elements point to. The index lists of faces need
    // FreeFace first.
    if (items) mem::GetAllocator()->Free(items);
    items = nullptr;
    count = capacity = 0;
  }
};

// An edge to wrap: its two point indices, the inward direction and the side
// direction perpendicular to the edge.
struct HullEdge {
  uint32_t m_First;
  uint32_t m_Second;
  float m_Inward[3];
  float m_Side[3];
};
static_assert(sizeof(HullEdge) == 32);

HullEdge MakeEdge(const Vector3* points, uint32_t first, uint32_t second, const Vector3& centroid) {
  const Vector3 a = points[first];
  const Vector3 e = (points[second] - a).Normalized();
  const Vector3 toC = centroid - a;
  // Removing the part of toC along the edge leaves the direction across it towards the centroid. w
  // and m span the plane in which BuildConvexHull measures angles. Swapping the two points keeps w
  // and reverses m, so the reversed edge finds the face on its other side.
  const Vector3 w = (toC - e * toC.Dot(e)).Normalized();
  const Vector3 m = w.Cross(e).Normalized();
  return {first, second, {w.x, w.y, w.z}, {m.x, m.y, m.z}};
}

bool PushIndex(HullFace& face, uint16_t index) {
  if (face.m_Count == face.m_Capacity) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    const uint32_t grown = face.m_Capacity == 0 ? 8 : face.m_Capacity + std::max<uint32_t>(face.m_Capacity / 4, 1);
    void* block = allocator ? allocator->Realloc(face.m_pIndices, grown * sizeof(uint16_t)) : nullptr;
    if (!block) return false;
    face.m_pIndices = static_cast<uint16_t*>(block);
    std::memset(face.m_pIndices + face.m_Capacity, 0, (grown - face.m_Capacity) * sizeof(uint16_t));
    face.m_Capacity = grown;
  }
  face.m_pIndices[face.m_Count++] = index;
  return true;
}

void FreeFace(HullFace& face) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (face.m_pIndices) allocator->Free(face.m_pIndices);
  if (face.m_pKeys) allocator->Free(face.m_pKeys);
  // Clearing the whole face also clears its pointers, so a second call frees nothing.
  face = HullFace{};
}

bool FaceHas(const HullFace& face, uint32_t index) {
  for (uint32_t i = 0; i < face.m_Count; ++i)
    if (face.m_pIndices[i] == index) return true;
  return false;
}

}  // namespace

// Sorts the corners round the face's centre, wound so that the normal points towards interior,
// then drops corners that do not stick out. The first three indices define the plane, so they must
// not lie on one line. m_Count may shrink.
void OrderHullFace(const Vector3* points, HullFace* face, const Vector3& interior) {
  if (face->m_Count < 3) return;
  uint16_t* idx = face->m_pIndices;
  Vector4 plane;
  PlaneFromPoints(plane, points[idx[0]], points[idx[1]], points[idx[2]]);
  Vector3 n = plane.XYZ();
  const bool behind = (interior - points[idx[0]]).Dot(n) < 0.0f;
  if (face->m_Count == 3) {
    // Swapping two corners reverses the normal, and three points need no sorting.
    if (behind) std::swap(idx[1], idx[2]);
    return;
  }
  if (behind) n = -n;

  const uint32_t count = face->m_Count;
  Vector3 c;
  for (uint32_t i = 0; i < count; ++i) c += points[idx[i]];
  c *= 1.0f / static_cast<float>(count);
  const Vector3 r = (points[idx[0]] - c).Normalized();
  const Vector3 s = r.Cross(n).Normalized();

  mem::AllocatorInterface* allocator = mem::GetAllocator();
  float* records = allocator ? static_cast<float*>(allocator->Alloc(count * 2 * sizeof(float))) : nullptr;
  if (!records) return;
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3 u = (points[idx[i]] - c).Normalized();
    // A float holds each 16-bit index exactly, so index and key can be sorted together as a pair.
    records[2 * i] = static_cast<float>(idx[i]);
    // The key falls from 2 to -2 over a full turn, without an arc function. Turning from r away
    // from s, 90 degrees gives 1, 180 gives 0 and 270 gives -1, while r itself gets -2. Sorting
    // downwards thus walks round the face and ends with the first point.
    records[2 * i + 1] = u.Dot(s) < 0.0f ? u.Dot(r) + 1.0f : -1.0f - u.Dot(r);
  }
  struct Pair {
    float index, key;
  };
  Pair* pairs = reinterpret_cast<Pair*>(records);
  std::stable_sort(pairs, pairs + count, [](const Pair& a, const Pair& b) { return a.key > b.key; });
  for (uint32_t i = 0; i < count; ++i) idx[i] = static_cast<uint16_t>(std::lround(pairs[i].index));
  allocator->Free(records);

  // A reference, so each removal shortens the face itself.
  uint32_t& m = face->m_Count;
  for (uint32_t i = 0; i < m;) {
    const Vector3 a = points[idx[i % m]], b = points[idx[(i + 1) % m]], q = points[idx[(i + 2) % m]];
    // e points out of the face across the line a-q, and b must lie strictly beyond that line. For
    // a = (0, 0), b = (1, 0), q = (2, 0) the product is 0 and b is removed.
    const Vector3 e = (q - a).Cross(n).Normalized();
    if ((b - a).Dot(e) <= 0.0f) {
      const uint32_t at = (i + 1) % m;
      std::memmove(idx + at, idx + at + 1, (m - at - 1) * sizeof(uint16_t));
      --m;
      if (m < 3) break;
      i = 1;
    } else {
      ++i;
    }
  }
}

// Fewer than four distinct points give an empty result. The output arrays need room for every
// point, face and face corner, as no size is checked here, and the number of distinct points has
// to fit 16-bit indices. Reaching faceLimit ends the search, and the faces found so far are
// written.
void BuildConvexHull(Vector3* outPoints, uint16_t* outPointCount, uint16_t* outIndices, uint16_t* outIndexCount,
                     uint16_t* outFaceSizes, uint16_t* outFaceCount, const Vector3* points, uint32_t count,
                     uint32_t faceLimit) {
  *outPointCount = *outIndexCount = *outFaceCount = 0;

  // 1. Distinct points.
  void* keptBlock = nullptr;
  uint32_t keptCapacity = 0, n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3* kept = static_cast<const Vector3*>(keptBlock);
    bool near = false;
    // Each point is compared with all points kept so far, so the cost grows with the square of
    // their number. The first of a close group stays.
    for (uint32_t k = 0; k < n && !near; ++k) near = (points[i] - kept[k]).Length() < kHullEpsilon;
    if (near) continue;
    if (n == keptCapacity && !GrowArray12(&keptBlock, &keptCapacity)) continue;
    static_cast<Vector3*>(keptBlock)[n++] = points[i];
  }
  const Vector3* p = static_cast<const Vector3*>(keptBlock);
  if (n < 4) {
    if (keptBlock) mem::GetAllocator()->Free(keptBlock);
    return;
  }

  // 2.-4. Centroid and the first edge.
  Vector3 c;
  for (uint32_t i = 0; i < n; ++i) c += p[i];
  c *= 1.0f / static_cast<float>(n);
  uint32_t a = 0;
  // The smallest x, then y, then z picks a corner of the hull rather than a point within an edge
  // or a face.
  for (uint32_t i = 1; i < n; ++i) {
    const Vector3& q = p[i];
    const Vector3& best = p[a];
    if (q.x < best.x || (q.x == best.x && (q.y < best.y || (q.y == best.y && q.z < best.z)))) a = i;
  }
  uint32_t b = 0xFFFFFFFFu;
  Vector3 bestU;
  // No point has a smaller x than a, so u.x is never negative. The cone round +x that passes
  // through the direction of smallest u.x holds all the points, which puts the line a-b on the
  // hull.
  for (uint32_t i = 0; i < n; ++i) {
    if (i == a) continue;
    const Vector3 u = (p[i] - p[a]).Normalized();
    if (b == 0xFFFFFFFFu) {
      b = i;
      bestU = u;
    } else if (std::fabs(u.x - bestU.x) < kHullEpsilon) {
      // For points in the same direction the farther one wins, so that the edge spans them all.
      if (u.Dot(bestU) > kCoplanarCosine && (p[i] - p[a]).Length() > (p[b] - p[a]).Length()) {
        b = i;
        bestU = u;
      }
    } else if (u.x < bestU.x) {
      b = i;
      bestU = u;
    }
  }

  Grow<HullEdge> queue;
  Grow<HullFace> faces;
  Grow<uint32_t> candidates;
  Grow<float> candidateKeys;
  queue.Push(MakeEdge(p, a, b, c));

  bool closed = false;
  while (queue.count > 0 && faces.count < faceLimit && !closed) {
    const HullEdge edge = queue.items[0];
    queue.RemoveAt(0);
    const uint32_t P = edge.m_First, Q = edge.m_Second;
    const Vector3 w(edge.m_Inward[0], edge.m_Inward[1], edge.m_Inward[2]);
    const Vector3 m(edge.m_Side[0], edge.m_Side[1], edge.m_Side[2]);

    // The points of the smallest angle around the edge.
    candidates.count = candidateKeys.count = 0;
    float best = 0.0f;
    for (uint32_t r = 0; r < n; ++r) {
      if (r == P || r == Q) continue;
      const Vector3 d = (p[r] - p[P]).Normalized();
      const float x = d.Dot(w), y = d.Dot(m);
      const float len = std::sqrt(x * x + y * y);
      if (len == 0.0f) continue;  // on the edge's line: no angle
      // v orders the angles from -180 to 180 degrees as -2 to 2: the sine within 90 degrees of w,
      // mirrored beyond. 135 degrees gives 2 - 0.707 = 1.293, and -135 degrees gives -1.293.
      float v = y / len;
      if (x < 0.0f) v = y < 0.0f ? -2.0f - v : 2.0f - v;
      if (candidates.count == 0 || v <= best - kHullEpsilon) {
        candidates.count = candidateKeys.count = 0;
        if (candidates.Push(r) && candidateKeys.Push(v)) best = v;
      } else if (std::fabs(v - best) < kHullEpsilon) {
        // Both arrays must keep the same length, so a candidate whose key cannot be stored is
        // taken back.
        if (candidates.Push(r) && !candidateKeys.Push(v)) --candidates.count;
        best = std::min(best, v);
      }
    }
    // best may have dropped while near-equal points were added, which can leave early ones out of
    // range. With two candidates this cannot happen, since the second was accepted against the
    // first.
    if (candidates.count > 2) {
      for (uint32_t i = 0; i < candidates.count;) {
        if (std::fabs(candidateKeys.items[i] - best) >= kHullEpsilon) {
          candidates.RemoveAt(i);
          candidateKeys.RemoveAt(i);
        } else {
          ++i;
        }
      }
    }

    HullFace face{};
    for (uint32_t i = 0; i < candidates.count; ++i) PushIndex(face, static_cast<uint16_t>(candidates.items[i]));
    PushIndex(face, static_cast<uint16_t>(P));
    PushIndex(face, static_cast<uint16_t>(Q));
    const bool first = faces.count == 0;
    if (first && face.m_Count >= 3) {
      Vector4 plane;
      PlaneFromPoints(plane, p[face.m_pIndices[0]], p[face.m_pIndices[1]], p[face.m_pIndices[2]]);
      // Adds points left out above whose plane through the first edge has nearly the same normal
      // as the face, or the opposite one.
      for (uint32_t r = 0; r < n; ++r) {
        if (FaceHas(face, r)) continue;
        Vector4 other;
        PlaneFromPoints(other, p[r], p[P], p[Q]);
        if (std::fabs(other.XYZ().Dot(plane.XYZ())) > kCoplanarCosine) PushIndex(face, static_cast<uint16_t>(r));
      }
      // Flat input: the first face holds every point and no other face
      // exists.
      closed = face.m_Count == n;
    }
    OrderHullFace(p, &face, c);
    // faces takes over the index list along with the copy, so the local face is freed only when
    // the push fails.
    if (!faces.Push(face)) {
      FreeFace(face);
      continue;
    }

    const uint32_t size = face.m_Count;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t cur = face.m_pIndices[i], next = face.m_pIndices[(i + 1) % size];
      // Neighbouring faces run along a shared edge in opposite directions, so the new face holds
      // Q-P for the edge P-Q just taken. The first edge came from no face, and its other side
      // still has to be queued.
      if (!first && cur == Q && next == P) continue;
      bool shared = false;
      for (uint32_t k = 0; k < queue.count; ++k) {
        // Finding the reversed edge means that the face on the other side already exists, so
        // neither direction needs wrapping any more.
        if (queue.items[k].m_First == next && queue.items[k].m_Second == cur) {
          queue.RemoveAt(k);
          shared = true;
          break;
        }
      }
      if (!shared) queue.Push(MakeEdge(p, cur, next, c));
    }
  }

  // 7.-9. Faces out, then their corners as distinct output points.
  uint32_t indexCount = 0, pointCount = 0;
  for (uint32_t f = 0; f < faces.count; ++f) {
    HullFace& face = faces.items[f];
    outFaceSizes[f] = static_cast<uint16_t>(face.m_Count);
    for (uint32_t i = 0; i < face.m_Count; ++i) outIndices[indexCount++] = face.m_pIndices[i];
    FreeFace(face);
  }
  // Turns indices of kept points into indices of output points, in place. Points that no face uses
  // are left out, and the output follows the order of first use.
  for (uint32_t i = 0; i < indexCount; ++i) {
    const Vector3& q = p[outIndices[i]];
    uint32_t k = 0;
    while (k < pointCount && !(outPoints[k] == q)) ++k;
    if (k == pointCount) outPoints[pointCount++] = q;
    outIndices[i] = static_cast<uint16_t>(k);
  }
  *outFaceCount = static_cast<uint16_t>(faces.count);
  *outPointCount = static_cast<uint16_t>(pointCount);
  *outIndexCount = static_cast<uint16_t>(indexCount);

  faces.Free();
  queue.Free();
  candidates.Free();
  candidateKeys.Free();
  mem::GetAllocator()->Free(keptBlock);
}

}  // namespace mth
