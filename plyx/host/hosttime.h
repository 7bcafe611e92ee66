#pragma once
// The host object a movie's core reads the time through (Date): UTC from
// the platform's calendar clock and local time by the platform's zone. It
// agrees to no frame: drawing is the render bridge's, which answers the
// time through the same service.
#include <cstdint>

#include "plyx/core/port/portlayer.h"

namespace plyx {

namespace PlyxHostTime {
// 0, or -1 when the time cannot be read or converted (times before 1601
// or past the year 30827 have no local form).
int32_t Now(int64_t* utcMs);
int32_t ToLocal(const int64_t* utcMs, int64_t* localMs);
}  // namespace PlyxHostTime

class PlyxTimeHost final : public PlyxHost {
 public:
  bool BeginFrame() override { return false; }
  void EndFrame() override {}
  int32_t HostTimeService(int64_t* utcMs) override { return PlyxHostTime::Now(utcMs); }
  int32_t HostTimeService(const int64_t* utcMs, int64_t* localMs) override {
    return PlyxHostTime::ToLocal(utcMs, localMs);
  }
};

}  // namespace plyx
