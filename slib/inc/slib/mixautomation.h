#pragma once
// What a playing mix sound drives besides its weight. The ducking envelope
// maps an input (a clock, an instance parameter or a global sound value)
// through the mix's ducking curve into a level added to the mix's volume.
// The environment automation follows the automation entries of the mix's
// environment records: each binding reads its input, maps it through its
// curve and writes the value into the mix's own copy of the record, which
// the aux buses then receive in place of the stored one.
#include <cstdint>

namespace slib {

class EffectParamSet;
class SoundObject;
struct AutomationEntry;
struct DuckingParams;

// Input kinds shared by the envelope and the bindings: instance
// parameters 1 to 16, global sound values 17 to 48.
float MixAutomationInput(const SoundObject& object, uint32_t kind, float current);

class MixDuckingEnvelope {
 public:
  enum Step : uint32_t { kRunning = 0, kHolding = 1, kGliding = 2 };
  // Out-of-range modes.
  static constexpr uint32_t kWrap = 0;
  static constexpr uint32_t kHold = 1;
  static constexpr uint32_t kGlide = 3;

  // Starts at the curve's first abscissa and its value there.
  void Reset(const DuckingParams* params);
  bool Present() const { return m_pParams != nullptr; }
  // One frame; the millibels to add to the volume (0 when the record asks
  // for the level not to be applied).
  int32_t Advance(const SoundObject& object, float frameTime);

  uint32_t m_Step = kRunning;
  float m_Input = 0.0f;
  float m_Smoothed = 0.0f;
  float m_Level = 0.0f;
  float m_Rate = 0.0f;

 private:
  const DuckingParams* m_pParams = nullptr;
};

struct MixAutomationBinding {
  enum State : uint32_t { kOff = 0, kFollowing = 1, kGliding = 2, kFinished = 3, kParked = 4 };
  // Bits of the entry's flag word (word 1).
  static constexpr uint32_t kInputMask = 0xFF;
  static constexpr uint32_t kTargetShift = 8;
  static constexpr uint32_t kValueTypeMask = 0xF000;
  static constexpr uint32_t kRestartOnStop = 0x100000;
  static constexpr uint32_t kRestartOnStart = 0x1000000;
  static constexpr uint32_t kParkOnStop = 0x2000000;
  static constexpr uint32_t kWrapInput = 0x10000000;
  static constexpr uint32_t kClampAndFinish = 0x20000000;
  static constexpr uint32_t kGlideToTarget = 0x40000000;
  static constexpr uint32_t kClampInput = 0x80000000;
  // Input kind 49: the binding's own clock.
  static constexpr uint32_t kInputClock = 49;

  const AutomationEntry* entry = nullptr;
  float input = 0.0f;  // while gliding: the glide rate per second
  float output = 0.0f;
  uint32_t state = kOff;
};

// The bindings of one environment record and the mix's copy of it.
class MixAutomationList {
 public:
  // Events sent to the bindings.
  enum Event : uint32_t { kBuilt = 0, kStarted = 1, kStopped = 2, kFrame = 3 };

  MixAutomationList() = default;
  ~MixAutomationList() { Clear(); }
  MixAutomationList(const MixAutomationList&) = delete;
  MixAutomationList& operator=(const MixAutomationList&) = delete;

  // Nothing when the record has no entry that targets an environment
  // (target kinds 3 and 5); else a copy of its parameters and one binding
  // per such entry, in entry order. False when out of memory.
  bool Build(const EffectParamSet* record);
  void Clear();
  uint32_t GetCount() const { return m_Count; }
  const MixAutomationBinding& GetBinding(uint32_t i) const { return m_pBindings[i]; }
  // The copy the bindings write into; null without bindings.
  const EffectParamSet* GetRecord() const { return m_Count ? m_pRecord : nullptr; }
  void Dispatch(uint32_t event, const SoundObject& object, float frameTime);
  // Switches every binding of the entry id on or off.
  void Activate(uint32_t id, bool on);

 private:
  void Step(MixAutomationBinding& b, const SoundObject& object, float frameTime);
  void Write(const MixAutomationBinding& b);

  uint32_t m_Count = 0;
  MixAutomationBinding* m_pBindings = nullptr;
  EffectParamSet* m_pRecord = nullptr;
};

}  // namespace slib
