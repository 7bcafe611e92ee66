#pragma once
// A sound component for tests: it remembers what the physics integration
// asks it to play, stop and set, and reports every sound it has started as
// playing until it is stopped or the test finishes it. Everything else
// answers its fallback (its base).
#include <cstdint>
#include <map>
#include <vector>

#include "testsupport/sound/inertai.h"

namespace physics_int_test {

class RecordingAi final : public soundtest::InertAi {
 public:
  struct PlayCall {
    uint32_t flags;
    uint32_t key;
    Gao* source;
  };
  std::vector<PlayCall> plays;
  std::vector<uint32_t> stops;
  std::map<uint32_t, uint32_t> status;  // handle -> 1 free, 2 playing
  std::map<uint32_t, float> speedParam;
  std::vector<uint32_t> switchValues;
  uint32_t nextHandle = 100;

  uint32_t GetKind() const override { return 15; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }

  // A sound key is its own descriptor address stand-in.
  slib::SoundDescriptor* FindLoadedSound(uint32_t key) override {
    return key ? reinterpret_cast<slib::SoundDescriptor*>(static_cast<uintptr_t>(key) << 4) : nullptr;
  }
  int32_t GetChoiceSwitchVariable(slib::SoundDescriptor* /*descriptor*/) override { return 3; }
  bool SwitchVariableIsValid(uint32_t variable) override { return variable == 3; }
  void SwitchSetValue(Gao* /*scope*/, uint32_t /*variable*/, uint32_t value) override { switchValues.push_back(value); }
  uint32_t Play(slib::SoundDescriptor* descriptor, uint32_t playFlags, Callback /*callback*/, void* /*userData*/,
                Gao* source) override {
    plays.push_back({playFlags, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptor) >> 4), source});
    status[nextHandle] = 2;
    return nextHandle++;
  }
  void InstanceStop(uint32_t instance) override {
    stops.push_back(instance);
    status[instance] = 1;
  }
  uint32_t InstanceGetStatus(uint32_t instance) override {
    auto it = status.find(instance);
    return it == status.end() ? 1 : it->second;
  }
  void InstanceSetParam(uint32_t instance, uint32_t index, float value) override {
    if (index == 125) speedParam[instance] = value;
  }
  // Every instance's play position (the video clocks' tests move it).
  float playTime = 0.0f;
  float InstanceGetPlayTime(uint32_t /*instance*/, bool /*absolute*/) override { return playTime; }
};

}  // namespace physics_int_test
