#pragma once
// Writes a stored curve resource ("CRV_"): the current stored version with
// its keys and, when the colour flag is set, one packed colour per key.
//
//   testsupport::StoredCurve c = testsupport::StoredCurve::Linear(0.0f, 1.0f);
//   std::vector<uint8_t> file = testsupport::WriteCurveFile(c);
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct StoredCurveKey {
  float time;  // in [0, 1] of the range
  float value;
  float startSlope;
  float endSlope;
  uint32_t mode;  // 1 linear ... 6 step
};

struct StoredCurve {
  static constexpr uint32_t kVersion = 5;  // stores the key count as is
  static constexpr uint32_t kHeaderVersion = 4;
  static constexpr uint32_t kHasColors = 0x2;

  float rangeStart = 0.0f, rangeEnd = 1.0f;
  float valueMin = 0.0f, valueMax = 1.0f;
  uint32_t flags = 0;
  std::vector<StoredCurveKey> keys;
  std::vector<uint32_t> colors;  // written only with kHasColors, one per key

  // A straight line from `from` to `to` over the unit range.
  static StoredCurve Linear(float from, float to) {
    StoredCurve c;
    c.valueMin = from;
    c.valueMax = to;
    c.keys = {{0.0f, 0.0f, 0.0f, 0.0f, 1}, {1.0f, 1.0f, 0.0f, 0.0f, 1}};
    return c;
  }
};

// The curve's fields in stored order, after the resource header.
inline void WriteCurvePayload(ResourceFileWriter& w, const StoredCurve& c) {
  w.U32(StoredCurve::kVersion).F32(c.rangeStart).F32(c.valueMin).F32(c.rangeEnd).F32(c.valueMax);
  w.U32(static_cast<uint32_t>(c.keys.size())).U32(c.flags).U32(0).U32(0);
  for (const StoredCurveKey& k : c.keys) w.F32(k.time).F32(k.value).F32(k.startSlope).F32(k.endSlope).U32(k.mode);
  if (c.flags & StoredCurve::kHasColors)
    for (size_t i = 0; i < c.keys.size(); ++i) w.U32(i < c.colors.size() ? c.colors[i] : 0u);
}

inline std::vector<uint8_t> WriteCurveFile(const StoredCurve& c, bool bigEndian = false) {
  ResourceFileWriter w(TypeKey("CRV_"), StoredCurve::kHeaderVersion, bigEndian);
  WriteCurvePayload(w, c);
  return w.Build();
}

}  // namespace testsupport
