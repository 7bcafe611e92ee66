#pragma once
// The fields of a wave file's data record that the players read: format,
// sample count and the resident decoded samples.
#include <cstdint>

namespace slib {

struct WaveData {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t channelMask = 0;
  uint32_t sampleCount = 0;  // per channel
  uint32_t streamingFlags = 0x7F;  // bit 0: streamed
  const int16_t* residentData = nullptr;
  uint32_t residentBytes = 0;
};

}  // namespace slib
