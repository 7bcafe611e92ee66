#pragma once
// The record of an automation insert (insert types 8 to 23 of a sound
// item): the channels it applies to, its flag word (input source, target,
// input options), its curve, ramp and smoothing, read from any of the
// record versions up to 0x1005 and brought to the newest layout.
#include <cstdint>

class ColorCurve;
class StreamReader;

namespace slib {

struct AutomationRecord {
  static constexpr uint16_t kNewestVersion = 0x1005;
  // Flag word: bits 0-7 input source, 8-15 target, 20-23 input options.
  static constexpr uint32_t kDefaultFlags = 0x00800101;
  static constexpr uint32_t kChannelBits = 0x1FF;  // of mu_InsertFlag

  uint16_t version = kNewestVersion;
  uint16_t type = 0;
  uint32_t mu_InsertFlag = 0;
  uint32_t flags = kDefaultFlags;
  ColorCurve* curve = nullptr;
  float rampTime = 0.0f;
  float rampTarget = 0.0f;
  float mf_SmoothFactor = 1.0f;

  AutomationRecord() = default;
  AutomationRecord(const AutomationRecord&) = delete;
  AutomationRecord& operator=(const AutomationRecord&) = delete;
  ~AutomationRecord();
  uint32_t GetInputSource() const { return flags & 0xFF; }
  uint32_t GetTarget() const { return (flags >> 8) & 0xFF; }
  void SetTarget(uint32_t target) { flags = (flags & ~0xFF00u) | ((target & 0xFF) << 8); }
};

// False for a version above 0x1005 or a record cut short.
bool ReadInsertRecord(AutomationRecord* record, StreamReader& reader, uint32_t version);

}  // namespace slib
