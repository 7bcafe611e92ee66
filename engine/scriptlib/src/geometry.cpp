// The geometric tests (point in triangle, triangle against box) and the
// triangulation of a script's point set with constraint segments and holes
// (MTH_INT_*, MTH_Triangulate).
//
// The triangulation reads and writes script arrays: the points, segments
// and holes must lie in the running script's memory, segment indices must
// name points, and both output arrays must hold every triangle, or the
// code stops and nothing is written.
#include "kernel/geom/intersect.h"
#include "mathfamilies.h"
#include "script/dataopcodes.h"
#include "triangulate.h"

namespace mth_geometry {

using mth::Vector3;

int64_t PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c,
                        const Vector3& normal) {
  // Any nonzero answer from the math routine becomes 1, so scripts can compare the result with 1.
  return mth::PointInTriangle(p, a, b, c, normal, nullptr) != 0 ? 1 : 0;
}
int64_t TriangleAABBox(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& boxMin,
                       const Vector3& boxMax) {
  return mth::TriangleIntersectsAABox(a, b, c, boxMin, boxMax) != 0 ? 1 : 0;
}

// Output arrays given by address; script arrays must hold the triangles.
class ArrayOutput final : public mth_triangulate::Output {
 public:
  // The arrays stay the caller's; this object only keeps their addresses. With checked false,
  // Reserve tests them for null and nothing more.
  ArrayOutput(int32_t* corners, int32_t* neighbours, bool checked)
      : mp_Corners(corners), mp_Neighbours(neighbours), mb_Checked(checked) {}
  bool Reserve(int32_t triangleCount, int32_t** corners, int32_t** neighbours) override {
    // A triangle takes three 32-bit values in each array, so 10 triangles need 120 bytes in both.
    // Widening before the multiplication keeps large counts from overflowing 32 bits.
    const uint64_t bytes = uint64_t(triangleCount) * 12;
    if (mp_Corners == nullptr || mp_Neighbours == nullptr) return false;
    // Both arrays are tested before either address is handed out, so a refusal leaves the caller's
    // pointers untouched.
    if (mb_Checked && (!AIIsScriptMemory(mp_Corners, bytes) || !AIIsScriptMemory(mp_Neighbours, bytes))) return false;
    *corners = mp_Corners;
    *neighbours = mp_Neighbours;
    return true;
  }

 private:
  int32_t* mp_Corners;
  int32_t* mp_Neighbours;
  bool mb_Checked;
};

// A segment is two point indices, so 3 segments are 6 values, each from 0 to pointCount - 1.
bool SegmentsNamePoints(const int32_t* segments, int32_t segmentCount, int32_t pointCount) {
  for (int32_t i = 0; i < 2 * segmentCount; ++i)
    if (segments[i] < 0 || segments[i] >= pointCount) return false;
  return true;
}

// Shared by the plain function and the stack wrapper. Bad input gives kOutputRefused, which each
// caller turns into its own kind of failure.
int32_t RunTriangulation(const mth_triangulate::Input& input, int32_t* corners, int32_t* neighbours, bool checked) {
  if (input.mi32_SegmentCount < 0 || input.mi32_HoleCount < 0) return mth_triangulate::kOutputRefused;
  // Fewer than 3 points form no triangle: the answer is 0 and no array is looked at.
  if (input.mi32_PointCount < 3) return 0;
  // The order matters: null and memory range are tested before SegmentsNamePoints reads the
  // indices. Without segments the pointer is ignored.
  if (input.mi32_SegmentCount > 0 &&
      (input.mp_Segments == nullptr ||
       (checked && !AIIsScriptMemory(input.mp_Segments, uint64_t(input.mi32_SegmentCount) * 8)) ||
       !SegmentsNamePoints(input.mp_Segments, input.mi32_SegmentCount, input.mi32_PointCount)))
    return mth_triangulate::kOutputRefused;
  // Points and holes take 12 bytes each, so 100 points must have 1200 bytes of script memory
  // behind them. The holes' address matters only when there are holes.
  if (checked && (!AIIsScriptMemory(input.mp_Points, uint64_t(input.mi32_PointCount) * 12) ||
                  (input.mi32_HoleCount > 0 &&
                   !AIIsScriptMemory(input.mp_Holes, uint64_t(input.mi32_HoleCount) * 12))))
    return mth_triangulate::kOutputRefused;
  ArrayOutput output(corners, neighbours, checked);
  return mth_triangulate::Triangulate(input, output);
}

int64_t Triangulate(int64_t count, const Vector3* points, int64_t segmentCount, const int32_t* segments,
                    int64_t holeCount, const Vector3* holes, int32_t* corners, int32_t* neighbours) {
  const mth_triangulate::Input input{static_cast<int32_t>(count),        points, static_cast<int32_t>(segmentCount),
                                     segments, static_cast<int32_t>(holeCount), holes};
  const int32_t result = RunTriangulation(input, corners, neighbours, false);
  // Plain callers have no script to stop, so a refusal looks the same as no triangles: 0.
  return result == mth_triangulate::kOutputRefused ? 0 : result;
}

AIResult TriangulateWrapper(AICell* instruction) {
  void* arrays[3];  // neighbours, triangles, holes
  int32_t counts[3];  // hole count, segment count, point count
  void* segments = nullptr;
  void* points = nullptr;
  // Pops run in the reverse of Triangulate's parameter order: neighbours, corners, holes, hole
  // count, segments, segment count, points, point count.
  arrays[0] = AIStack::Pop(4);
  arrays[1] = AIStack::Pop(4);
  arrays[2] = AIStack::Pop(4);
  // The && chain keeps the remaining pops in that order and ends at the first failure. The counts
  // have no initial values, so they may be read only once ok is true.
  const bool ok = arrays[0] != nullptr && arrays[1] != nullptr && arrays[2] != nullptr &&
                  scriptlib::PopArg(&counts[0]) && (segments = AIStack::Pop(4)) != nullptr &&
                  scriptlib::PopArg(&counts[1]) && (points = AIStack::Pop(4)) != nullptr &&
                  scriptlib::PopArg(&counts[2]);
  if (!ok) return kAIExitAbort;
  const mth_triangulate::Input input{counts[2], static_cast<const Vector3*>(points), counts[1],
                                     static_cast<const int32_t*>(segments), counts[0],
                                     static_cast<const Vector3*>(arrays[2])};
  const int32_t result =
      RunTriangulation(input, static_cast<int32_t*>(arrays[1]), static_cast<int32_t*>(arrays[0]), true);
  // Unlike the plain form, a refusal stops the script's code here, and no result is pushed.
  if (result == mth_triangulate::kOutputRefused) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(result));
}

}  // namespace mth_geometry

// The table is static, so the returned pointer stays valid and the caller must not free it. The
// count follows from the array's size, so a new row needs no other change here.
const AILibraryEntry* SCR_Geometry_GetTable(uint32_t* count) {
  using namespace mth_geometry;
  using scriptlib::Plain;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<TriangleAABBox>(8179, "MTH_INT_TriangleAABBox"),
      Row<PointInTriangle>(8180, "MTH_INT_PointInTriangle"),
      {8801, "MTH_Triangulate", TriangulateWrapper, Plain(Triangulate)},
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
