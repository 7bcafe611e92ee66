#pragma once
// The renderer's shared point array: the positions the CPU vertex paths
// read. Points normally stay with the data they came from; MakeWritable
// gives the array a copy of its own, once per renderer lifetime, so that
// point deltas can be added in place.
#include <cstdint>

#include "kernel/math/vector.h"

namespace zev {

struct RenderPoints {
  // Renderer flags: the array was made writable (and the writable-points
  // state bit beside it).
  static constexpr uint32_t kFlagWritable = 0x4000000;
  static constexpr uint32_t kFlagsMadeWritable = 0x4800000;

  RenderPoints() = default;
  ~RenderPoints();
  RenderPoints(const RenderPoints&) = delete;
  RenderPoints& operator=(const RenderPoints&) = delete;

  // Copies the shared points into the second buffer and points the shared
  // array at the copy, unless the renderer flags say it happened already;
  // false (nothing changed) when the copy cannot be allocated.
  bool MakeWritable(uint32_t& rendererFlags);

  // Room for count working points (kept and grown); null when it cannot
  // grow.
  mth::Vector3* Work(uint32_t count);

  mth::Vector3* mp_Shared = nullptr;
  uint32_t mu32_Count = 0;
  mth::Vector3* mp_Second = nullptr;  // the copy, owned
  mth::Vector3* mp_Work = nullptr;    // the CPU vertex paths' working points
  uint32_t mu32_WorkCapacity = 0;
};

}  // namespace zev
