/*
 * Puts itself in slib::g_pAi on construction and the former interface back on destruction, so
 * fakes must end in the reverse order of their making. Play files an Instance in m_Instances under
 * a new handle, and the other calls look that handle up. A stopped instance stays in the map with
 * live false, so a test can still read its flags, owner and tag.
 */
#pragma once
// A sound engine script interface that records what event tracks ask of
// it: instances played, marked, stopped and bound, with their status and
// play position set by the test. Everything else does nothing (its base).
#include <cstdint>
#include <map>
#include <vector>

#include "testsupport/sound/inertai.h"

namespace animtest {

class FakeSoundAi final : public soundtest::InertAi {
 public:
  FakeSoundAi() : m_pPrevious(slib::g_pAi.Get()) { slib::g_pAi.Set(this); }
  ~FakeSoundAi() override { slib::g_pAi.Set(m_pPrevious); }

  struct Instance {
    SoundDescriptor* descriptor = nullptr;
    uint32_t flags = 0;
    bool live = true;
    bool tagged = false;
    Gao* owner = nullptr;
    uint32_t status = 3;
    float playTime = 0.0f;
  };
  std::map<uint32_t, Instance> m_Instances;
  std::vector<uint32_t> m_Stopped;
  uint32_t m_Next = 1;

  uint32_t Playing() const {
    uint32_t n = 0;
    for (const auto& [handle, i] : m_Instances) n += i.live ? 1 : 0;
    return n;
  }

  uint32_t Play(SoundDescriptor* descriptor, uint32_t playFlags, Callback, void*, Gao*) override {
    // Only the first two fields are given; the rest keep their defaults, so a new instance is live
    // with status 3. Handles count up from 1.
    m_Instances[m_Next] = {descriptor, playFlags};
    return m_Next++;
  }
  void InstanceStop(uint32_t instance) override {
    // Recorded before the lookup, so unknown handles and repeated stops are listed too.
    m_Stopped.push_back(instance);
    if (auto it = m_Instances.find(instance); it != m_Instances.end()) it->second.live = false;
  }
  SoundObject* InstanceTag(uint32_t instance) override {
    auto it = m_Instances.find(instance);
    if (it == m_Instances.end() || !it->second.live) return nullptr;
    it->second.tagged = true;
    // The address of the map entry, good only as a non-null token: it must not be used as a real
    // SoundObject.
    return reinterpret_cast<SoundObject*>(&it->second);
  }
  uint32_t InstanceGetStatus(uint32_t instance) override {
    auto it = m_Instances.find(instance);
    return it == m_Instances.end() || !it->second.live ? 1 : it->second.status;
  }
  float InstanceGetPlayTime(uint32_t instance, bool) override {
    auto it = m_Instances.find(instance);
    return it == m_Instances.end() ? 0.0f : it->second.playTime;
  }
  void InstanceSetOwner(uint32_t instance, Gao* owner, bool, bool, int32_t) override {
    if (auto it = m_Instances.find(instance); it != m_Instances.end()) it->second.owner = owner;
  }

 private:
  slib::ai* m_pPrevious;
};

}  // namespace animtest
