/*
 * Stores the inner control points and time keys of a path and evaluates it between a start and an
 * end point that the caller supplies. Read fills the arrays from a stream, and Evaluate picks the
 * quadratic, cubic or spline form. For a spline, FindSegment turns the time into a segment and a
 * local time, GetSegmentPoints gathers that segment's four points, and KeyPathCubic blends them.
 */
#include "animation/keypathcurve.h"

#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace {

// Bernstein weights, which sum to 1: t = 0 gives p[0] and t = 1 gives p[3].
mth::Vector3 KeyPathCubic(const mth::Vector3 p[4], float t) {
  const float s = 1.0f - t;
  return p[0] * (s * s * s) + p[1] * (3.0f * t * s * s) + p[2] * (3.0f * t * t * s) + p[3] * (t * t * t);
}

}  // namespace

// Overwrites the pointers without freeing them, so a curve that already owns arrays must go
// through Free first.
void KeyPathCurve::Init(uint32_t kind) {
  controlPointsType = kind;
  mu32_PointCount = 0;
  mp_Points = nullptr;
  mp_TimeKeys = nullptr;
}

void KeyPathCurve::Free() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (mp_Points) allocator->Free(mp_Points);
  if (mp_TimeKeys) allocator->Free(mp_TimeKeys);
  controlPointsType = 0;
  mu32_PointCount = 0;
  mp_Points = nullptr;
  mp_TimeKeys = nullptr;
}

bool KeyPathCurve::Read(StreamReader& reader) {
  uint32_t count = 0;
  if (reader.Read32(&count, "count") != 4) return false;
  // Neighbouring segments share a point and the two outer ends are not stored, so n segments have
  // 3n - 1 points and n - 1 keys. Five points give (5 - 2) / 3 = 1 key for two segments. The guard
  // keeps the unsigned subtraction from wrapping.
  const uint64_t keys = count > 2 ? (count - 2) / 3 : 0;
  // The sum is done in 64 bits so a huge count cannot wrap and pass the test before the
  // allocation.
  if (uint64_t{count} * 12 + keys * 4 > reader.GetStream()->GetRemaining()) return false;
  if (count == 0) return true;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  auto* points = static_cast<mth::Vector3*>(allocator->Alloc(sizeof(mth::Vector3) * count));
  auto* times = keys ? static_cast<float*>(allocator->Alloc(sizeof(float) * keys)) : nullptr;
  bool ok = points && (keys == 0 || times);
  for (uint32_t i = 0; ok && i < count; ++i) ok = reader.ReadVector3(&points[i], "point") == 12;
  if (ok && keys) ok = reader.ReadArray32(times, static_cast<uint32_t>(keys), "m_TimeKeys") == keys * 4;
  if (!ok) {
    if (points) allocator->Free(points);
    if (times) allocator->Free(times);
    return false;
  }
  // The old arrays go only now, after everything was read, so a failed read leaves the curve as it
  // was.
  if (mp_Points) allocator->Free(mp_Points);
  if (mp_TimeKeys) allocator->Free(mp_TimeKeys);
  mu32_PointCount = count;
  mp_Points = points;
  mp_TimeKeys = times;
  return true;
}

// With too few points or an unknown kind, out keeps the value the caller gave it.
void KeyPathCurve::Evaluate(uint32_t kind, const mth::Vector3& start, const mth::Vector3& end, float t,
                            mth::Vector3& out) const {
  const float s = 1.0f - t;
  switch (kind) {
    case kQuadratic:
      if (mu32_PointCount < 1) return;
      out = start * (s * s) + mp_Points[0] * (2.0f * t * s) + end * (t * t);
      return;
    case kCubic: {
      if (mu32_PointCount < 2) return;
      const mth::Vector3 p[4] = {start, mp_Points[0], mp_Points[1], end};
      out = KeyPathCubic(p, t);
      return;
    }
    case kSpline:
      EvaluateSpline(start, end, t, out);
      return;
    default:
      return;
  }
}

void KeyPathCurve::EvaluateSpline(const mth::Vector3& start, const mth::Vector3& end, float t,
                                  mth::Vector3& out) const {
  float local = 0.0f;
  const int32_t segment = FindSegment(t, &local);
  if (segment < 0) return;
  mth::Vector3 p[4];
  GetSegmentPoints(static_cast<uint32_t>(segment), start, end, p);
  out = KeyPathCubic(p, local);
}

// With keys 0.25 and 0.75, t = 0.5 passes one key and gives segment 1 with local time (0.5 - 0.25)
// / 0.5 = 0.5. A t equal to a key belongs to the segment after it.
int32_t KeyPathCurve::FindSegment(float t, float* local) const {
  const uint32_t segments = GetSegmentCount();
  if (segments == 0) return -1;
  // Keys reached by t, four per step while four remain; a failed
  // comparison (not a number) stops the scan like a key above t.
  const uint32_t keys = segments - 1;
  const float* k = mp_TimeKeys;
  uint32_t i = 0;
  while (i + 4 <= keys && t >= k[i] && t >= k[i + 1] && t >= k[i + 2] && t >= k[i + 3]) i += 4;
  while (i < keys && t >= k[i]) ++i;
  if (segments == 1) {
    *local = t;
  } else if (i == 0) {
    *local = t / k[0];
  } else {
    const float lo = k[i - 1];
    // The last segment has no key of its own and ends at 1. In the same example t = 0.9 gives 0.15
    // / 0.25 = 0.6.
    const float hi = i == segments - 1 ? 1.0f : k[i];
    *local = (t - lo) / (hi - lo);
  }
  return static_cast<int32_t>(i);
}

void KeyPathCurve::GetSegmentPoints(uint32_t segment, const mth::Vector3& start, const mth::Vector3& end,
                                    mth::Vector3 points[4]) const {
  const uint32_t segments = GetSegmentCount();
  const mth::Vector3* p = mp_Points;
  const uint32_t c = mu32_PointCount;
  if (segment >= segments) return;
  if (segments == 1) {
    points[0] = start, points[1] = p[0], points[2] = p[1], points[3] = end;
  } else if (segment == 0) {
    points[0] = start, points[1] = p[0], points[2] = p[1], points[3] = p[2];
  } else if (segment == segments - 1) {
    points[0] = p[c - 3], points[1] = p[c - 2], points[2] = p[c - 1], points[3] = end;
  } else {
    // Segment 0 ends on p[2], so segment 1 starts at index 3 * 1 - 1 = 2 and uses p[2] to p[5].
    // The last point of one segment is the first of the next, which keeps the path joined.
    const uint32_t s = 3 * segment - 1;
    points[0] = p[s], points[1] = p[s + 1], points[2] = p[s + 2], points[3] = p[s + 3];
  }
}
