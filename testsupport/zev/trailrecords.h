#pragma once
// In-memory Rect and Skid trail records as the trail visual's owner makes
// them: zero-filled, the kind's defaults, then a pool of the given capacity.
// The holder frees the pool.
//
//   testsupport::RectRecord rect(8);
//   zev::TrailRectData& d = rect.data;
#include <cstdint>

#include "effects/trailkinds.h"

namespace testsupport {

struct RectRecord {
  explicit RectRecord(uint32_t capacity) {
    zev::RectDefaults(data);
    data.capacity = capacity;
    zev::RectResizePool(data);
  }
  ~RectRecord() { zev::RectRelease(data); }
  RectRecord(const RectRecord&) = delete;
  RectRecord& operator=(const RectRecord&) = delete;
  zev::TrailRectData data{};
};

struct SkidRecord {
  explicit SkidRecord(uint32_t capacity) {
    zev::SkidDefaults(data);
    data.capacity = capacity;
    zev::SkidResizePool(data);
  }
  ~SkidRecord() { zev::SkidRelease(data); }
  SkidRecord(const SkidRecord&) = delete;
  SkidRecord& operator=(const SkidRecord&) = delete;
  zev::TrailSkidData data{};
};

}  // namespace testsupport
