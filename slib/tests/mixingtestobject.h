#pragma once
// A mixing sound object with nothing to play, for driving inserts by
// hand: a channel count, a place, output levels that start at 0, and a
// record of what it was asked to do with its (absent) children.
#include "slib/mixingsoundobject.h"

namespace slibtest {

struct MixingTestObject : slib::MixingSoundObject {
  explicit MixingTestObject(uint16_t channels = 1) {
    m_Channels = channels;
    InitChannels();
  }
  void SetSeekTime(float) override {}
  uint32_t GetPlayPosition(bool) override { return 0; }
  const slib::WaveData* GetCurrentFile() override { return nullptr; }
  uint32_t GetStatus() override { return 1; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}
  uint32_t Init(slib::Engine*, uint32_t) override { return 1; }
  void Seek(uint32_t) override {}
  void RequestChildrenState(uint32_t request) override { lastChildRequest = request; }
  void ReleaseChildren() override { ++releases; }
  void Place(float x, float y, float z) {
    m_WorldPosition[0] = x;
    m_WorldPosition[1] = y;
    m_WorldPosition[2] = z;
  }
  // Output levels from 0, so that what an insert adds reads directly.
  void ZeroLevels() {
    for (slib::OutputRecord& o : m_Outputs) o.level = 0;
    for (uint32_t c = 0; c < m_ChannelCount; ++c)
      for (slib::OutputRecord& o : m_pChannels[c].outputs) o.level = 0;
  }
  uint32_t lastChildRequest = 0;
  int releases = 0;
};

}  // namespace slibtest
