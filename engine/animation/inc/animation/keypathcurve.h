#pragma once
// The curve that bends the path between two keys of an event track (the
// control points of position, rotation, matrix and transform keys): a quadratic or cubic Bezier curve, or a spline of cubic
// segments whose joints sit at stored times. The path's end points are not
// stored: they are the two key positions, S and E, given to every
// evaluation.
#include <cstdint>

#include "kernel/math/vector.h"

class StreamReader;

struct KeyPathCurve {
  static constexpr uint32_t kQuadratic = 1;
  static constexpr uint32_t kCubic = 2;
  static constexpr uint32_t kSpline = 3;

  uint32_t controlPointsType;
  uint32_t mu32_PointCount;
  mth::Vector3* mp_Points;  // engine allocator
  float* mp_TimeKeys;       // engine allocator; (count - 2) / 3 of them

  void Init(uint32_t kind);
  // Frees both arrays and clears every field, the kind included.
  void Free();
  // The point count, the points and the time keys. A count whose points and
  // keys the stream does not hold refuses the curve: false, nothing
  // allocated, the count 0.
  bool Read(StreamReader& reader);

  // The point at parameter t between S and E; kinds other than 1 to 3 (and
  // a spline without segments) leave out unchanged.
  void Evaluate(uint32_t kind, const mth::Vector3& start, const mth::Vector3& end, float t, mth::Vector3& out) const;
  void EvaluateSpline(const mth::Vector3& start, const mth::Vector3& end, float t, mth::Vector3& out) const;
  // The segment that holds t and the parameter within it; -1 without
  // segments (local is then untouched).
  int32_t FindSegment(float t, float* local) const;
  // The four control points of a segment; nothing for a segment at or
  // above the segment count.
  void GetSegmentPoints(uint32_t segment, const mth::Vector3& start, const mth::Vector3& end,
                        mth::Vector3 points[4]) const;

  uint32_t GetSegmentCount() const { return (mu32_PointCount + 1) / 3; }
  uint32_t GetTimeKeyCount() const { return mu32_PointCount > 2 ? (mu32_PointCount - 2) / 3 : 0; }
};
