#pragma once
// In-memory trail records as the trail visual's owner makes them:
// zero-filled, then the kind's defaults (Rect and Skid: a pool of the given
// capacity). The holder frees what the record owns.
//
//   testsupport::RectRecord rect(8);
//   zev::TrailRectData& d = rect.data;
#include <cstdint>
#include <vector>

#include "effects/trailkinds.h"
#include "effects/trailprofiler.h"
#include "effects/trailxmen.h"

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

struct ProfilerRecord {
  ProfilerRecord() { zev::ProfilerDefaults(data); }
  ~ProfilerRecord() { zev::ProfilerRelease(data); }
  ProfilerRecord(const ProfilerRecord&) = delete;
  ProfilerRecord& operator=(const ProfilerRecord&) = delete;
  zev::mpt_Profiler data{};
};

struct XMenRecord {
  XMenRecord() { zev::XMenDefaults(data); }
  ~XMenRecord() { zev::XMenRelease(data); }
  XMenRecord(const XMenRecord&) = delete;
  XMenRecord& operator=(const XMenRecord&) = delete;
  zev::mpt_XMen data{};
};

// A trail kind's frame built into plain arrays of the given capacities,
// cut to what the builder reports.
struct BuiltTrail {
  std::vector<zev::TrailVertex> vertices;
  std::vector<uint16_t> indices;
};

template <typename Record, typename Builder>
BuiltTrail BuildTrail(Record& record, uint32_t vertexCapacity, uint32_t indexCapacity, Builder build) {
  BuiltTrail b;
  b.vertices.resize(vertexCapacity);
  b.indices.resize(indexCapacity);
  const zev::TrailBuildCounts c = build(record, b.vertices.data(), b.indices.data(), vertexCapacity, indexCapacity);
  b.vertices.resize(c.vertexCount);
  b.indices.resize(c.indexCount());
  return b;
}

}  // namespace testsupport
