#pragma once
// The seedable random-number component: a Mersenne-Twister generator
// (624 words of state) whose whole state can be saved and restored to
// replay a sequence. Its tempering shifts right arithmetically, so its
// outputs differ from the published generator's where a shifted value has
// its top bit set; stored sequences rely on that.
#include <cstdint>

#include "kernel/com/registry.h"

namespace mth {

class RandomSeedInterface : public com::Component {
 public:
  virtual uint32_t GetSeed() = 0;
  virtual void Seed(uint32_t seed) = 0;
  virtual uint32_t GetIndex() = 0;
  virtual void SetIndex(uint32_t index) = 0;
  virtual uint32_t GetStateSize() = 0;
  virtual void SaveState(uint32_t* destination) = 0;
  virtual void LoadState(const uint32_t* source) = 0;
  // low + y mod (high - low); low when high is not above low.
  virtual uint32_t RandomInt(uint32_t low, uint32_t high) = 0;
  // In [low, high).
  virtual float RandomFloat(float low, float high) = 0;
};

class RandomSeedImplementation final : public RandomSeedInterface {
 public:
  static constexpr uint32_t kStateSize = 624;

  // Seeded with 1 and twisted once.
  RandomSeedImplementation();

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<RandomSeedInterface>(this, id); }

  uint32_t GetSeed() override { return m_State[0]; }
  void Seed(uint32_t seed) override;
  uint32_t GetIndex() override { return m_Index; }
  void SetIndex(uint32_t index) override { m_Index = index % kStateSize; }
  uint32_t GetStateSize() override { return kStateSize; }
  void SaveState(uint32_t* destination) override;
  void LoadState(const uint32_t* source) override;
  uint32_t RandomInt(uint32_t low, uint32_t high) override;
  float RandomFloat(float low, float high) override;

  // The next tempered output.
  uint32_t Next();

 private:
  void Twist();

  uint32_t m_Index = 0;  // 0 also means: twist before the next output
  uint32_t m_State[kStateSize];
};


extern com::ClassDescriptor g_RandomSeedImplementationDescriptor;
extern com::InterfacePointer<RandomSeedInterface> g_pRandomSeed;

}  // namespace mth

namespace blackboard {

class UtilsInterface : public com::Component {};

class UtilsImplementation final : public UtilsInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<UtilsInterface>(this, id); }
};

extern com::ClassDescriptor g_UtilsImplementationDescriptor;

}  // namespace blackboard
