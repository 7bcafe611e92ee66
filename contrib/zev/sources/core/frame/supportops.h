#pragma once
// Small renderer operations other parts call: the level-of-detail distance
// metrics and the growth rule of the renderer's resizable arrays (and the
// tick list of self-animating visual instances, visuals/visualticklist.h).
#include <cstdint>

#include "device/growarray.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "kernel/services/renderer/types.h"
#include "visuals/visualticklist.h"

class Transform;

namespace zev {

// The distance from the camera's level-of-detail reference point to a box
// (placed by the matrix), less half its extent, never below 0, times the
// camera's field of view.
float LodDistanceToBox(const renderer::CameraParams& camera, const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                       const mth::Matrix44& matrix);
// The distance from the camera to the transform's position less the length
// of the extent (end - start, carried by the transform), never below 0,
// times the factor.
float LodDistanceToTransform(const mth::Vector3& start, const mth::Vector3& end, const Transform& transform,
                             const renderer::CameraMatrix& camera, float factor);
// The extent's size on screen as 1 to 255 (never 0).
uint8_t LodScreenSize(const mth::Vector3& start, const mth::Vector3& end, const Transform& transform,
                      const renderer::CameraMatrix& camera, float fieldOfView);

// Resizes an array to n elements; new elements from the old count up to n
// get the fill value. A capacity below n grows to n + n / 2 (exactly n
// when that would pass 0x3fffffff elements). False when it cannot grow
// (nothing changed).
template <class T>
bool ResizeArray(GrowArray<T>& array, uint32_t n, const T& fill) {
  const uint32_t count = array.Count();
  if (n == count) return true;
  if (n < count) {
    array.mu32_Count = n;
    return true;
  }
  if (array.mu32_Capacity < n) {
    const uint64_t wanted = uint64_t{n} + n / 2;
    if (!array.Reserve(wanted > 0x3fffffffu ? n : static_cast<uint32_t>(wanted))) return false;
  }
  for (uint32_t i = count; i < n; ++i) array.mp_Items[i] = fill;
  array.mu32_Count = n;
  return true;
}

}  // namespace zev
