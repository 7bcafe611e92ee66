#pragma once
// The sound objects that route a voice: six outputs (a level and two
// panning values each), per-channel copies of them with a position per
// channel, and four aux-send levels that follow output 0 unless a send is
// absolute. Inserts and scripts add to the outputs during a frame;
// CommitLevels starts the next frame from output 0 alone at 0 mB.
#include <cstdint>

#include "slib/soundobject.h"

namespace slib {

inline constexpr uint32_t kOutputCount = 6;
inline constexpr uint32_t kAuxSendCount = 4;
inline constexpr int32_t kSilentLevel = -10000;

struct OutputRecord {
  int32_t level;
  float pan[2];  // x (left -1 to right +1), y (back -1 to front +1)
};

struct ChannelRecord {
  uint32_t flags;  // bit 0: the channel has a position of its own
  uint32_t spare;
  uint32_t outputFlags;
  OutputRecord outputs[kOutputCount];
  float position[3];
  float pendingPosition[3];
};

class MixingSoundObject : public SoundObject {
 public:
  // Bits of the output flags, for output k.
  static constexpr uint32_t OutputOn(uint32_t k) { return 1u << k; }
  static constexpr uint32_t OwnPan(uint32_t k, uint32_t which) { return 1u << (6 + 6 * which + k); }
  static constexpr uint32_t HeldOff(uint32_t k) { return 1u << (18 + k); }
  // SoundObject flag of aux send i: the send does not follow output 0.
  static constexpr uint32_t AbsoluteSend(uint32_t i) { return 0x40000u >> i; }

  MixingSoundObject();
  ~MixingSoundObject() override;

  virtual void Lock() {}
  virtual void Unlock() {}
  // Takes the lock only when it is free now; true when held afterwards (or
  // when the object needs none), and the caller then calls Unlock.
  virtual bool TryLock() { return true; }
  virtual void ResetStream(uint32_t) {}
  virtual void FlushBuffers() {}
  // Objects that drive children (containers): ask each child for a state
  // change, and let every child go. Nothing for the others.
  virtual void RequestChildrenState(uint32_t) {}
  virtual void ReleaseChildren() {}

  void UpdatePosition(Engine* engine) override;
  void CommitLevels() override;
  uint32_t Update(Engine* engine) override;

  void UpdateSendLevels();
  int32_t GetOutputLevel(uint32_t k) const;
  int32_t GetChannelOutputLevel(uint32_t k, uint32_t channel) const;
  void AddOutputLevel(uint32_t k, int32_t level);
  void AddChannelOutputLevel(uint32_t k, uint32_t channel, int32_t level);
  void DisableOutput(uint32_t k);
  void EnableOutput(uint32_t k);
  void SetOutputPan(uint32_t k, uint32_t which, float value);
  void SetChannelOutputPan(uint32_t k, uint32_t channel, uint32_t which, float value);
  float GetOutputPan(uint32_t k, uint32_t channel, uint32_t which) const;
  // Seven speaker levels of output 0 for a channel (silent when output 0
  // or speaker layout 0 is off).
  void GetSpeakerLevels(int32_t (&out)[7], uint32_t channel) const;
  void GetSendLevels(int32_t (&out)[kAuxSendCount]) const;
  uint32_t InitChannels();
  // False when the new array cannot be allocated (the old one stays).
  bool ResizeChannels(uint32_t count, bool copy);
  void SetChannelPosition(uint32_t channel, const float (&position)[3]);
  bool ChannelHasPosition(uint32_t channel) const;
  const float* GetChannelPosition(uint32_t channel) const;
  bool AnyChannelHasPosition() const;
  void CopyMixingState(const MixingSoundObject& from);
  // SoundObject's destroy steps, then the channel records go.
  void DestroyMixing();

  int32_t m_SendOffsets[kAuxSendCount] = {};
  int32_t m_SendLevels[kAuxSendCount] = {};
  int32_t m_SendBaseLevels[kAuxSendCount] = {kSilentLevel, kSilentLevel, kSilentLevel, kSilentLevel};
  uint32_t m_OutputFlags = 0;
  OutputRecord m_Outputs[kOutputCount];
  ChannelRecord* m_pChannels = nullptr;
  uint32_t m_ChannelCount = 0;

 private:
  bool LayoutDisabled(uint32_t k) const;
  void FreeChannels();
};

// The object as a mixing object when its descriptor kind is 3, 4, 10 or 12.
MixingSoundObject* AsMixingSoundObject(SoundObject* object);

}  // namespace slib
