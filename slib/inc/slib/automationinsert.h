#pragma once
// The run-time automation insert (kinds 8 to 23): reads an input (time,
// distance, an instance or global parameter, the micros' distances),
// smooths it, maps it through its curve and applies the value to one
// property of the sound every frame: volume, pitch, pans, aux sends,
// filters or the balance between outputs 0 and 2. Scripts switch it on
// and off through the container.
#include <cstdint>

#include "slib/insertframe.h"
#include "slib/soundinserts.h"

namespace slib {

class AutomationInsert final : public SoundInsert {
 public:
  enum State : uint32_t { kInactive = 0, kRunning = 1, kRamping = 2, kHolding = 3, kParked = 4 };
  // Bits of the record's flag word.
  static constexpr uint32_t kRestartOnStart = 0x10000;
  static constexpr uint32_t kResetOnStop = 0x20000;
  static constexpr uint32_t kRewindOnReset = 0x40000;
  static constexpr uint32_t kParkOnReset = 0x80000;
  static constexpr uint32_t kWrap = 0x100000;
  static constexpr uint32_t kHoldAtEdge = 0x200000;
  static constexpr uint32_t kRampAtEdge = 0x400000;
  static constexpr uint32_t kClamp = 0x800000;
  static constexpr uint32_t kRestartOnStop = 0x1000000;

  // Starts running when its descriptor is switched on (the default).
  explicit AutomationInsert(AutomationInsertDescriptor* d);
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  // The events with an explicit frame (HandleEvent gathers one).
  void HandleFrameEvent(uint32_t event, MixingSoundObject* object, const InsertFrame& frame);
  void Activate(bool on);
  // Applies value v to the record's target on the frame's used outputs.
  void Apply(MixingSoundObject* object, const InsertFrame& frame, float v) const;

  uint32_t m_State = kInactive;
  float m_Input = 0.0f;
  float m_Smoothed = 0.0f;
  float m_Output = 0.0f;
  float m_RampSpeed = 0.0f;

 private:
  const AutomationRecord& R() const { return static_cast<AutomationInsertDescriptor*>(m_pDescriptor)->m_Record; }
  float ReadInput(const MixingSoundObject* object, const InsertFrame& frame) const;
  void ResetInput(MixingSoundObject* object, const InsertFrame& frame);
  void Rewind();
  void Reset();
  void UpdateRunning(MixingSoundObject* object, const InsertFrame& frame);
  void UpdateRamp(MixingSoundObject* object, const InsertFrame& frame);
  // The curve's value for input x; moves the input and the state when x
  // leaves the curve's range.
  float MapInput(float x);
  void MicroAverage(MixingSoundObject* object, const InsertFrame& frame);
  // Applies v to one output only (per-output targets of the micro average).
  void ApplyToOutput(MixingSoundObject* object, uint32_t output, float v) const;
};

}  // namespace slib
