#pragma once
// A voice's effect chain: the effects run in place on each quantum in the
// voice's channel count, in 32-bit float at the device rate. Setting a
// chain references and locks the new effects (a refused lock refuses the
// chain and the old one stays); the old ones are unlocked and released.
// Source, submix and mastering voices share it.
#include <cstdint>
#include <mutex>

#include "xaudio2/xapo.h"
#include "xaudio2/xaudio2.h"

namespace xaudio2::detail {

class EffectChain {
 public:
  static constexpr uint32_t kMaxEffects = 8;

  explicit EffectChain(uint32_t channels);
  ~EffectChain();
  EffectChain(const EffectChain&) = delete;
  EffectChain& operator=(const EffectChain&) = delete;

  // Each call takes renderLock around what the processing pass reads.
  HRESULT Set(const XAUDIO2_EFFECT_CHAIN* chain, std::mutex& renderLock);
  HRESULT Enable(UINT32 index, bool on, std::mutex& renderLock);
  HRESULT SetParameters(UINT32 index, const void* parameters, UINT32 size, std::mutex& renderLock);
  // Under the render lock: the enabled effects over frames x channels.
  void ProcessLocked(float* samples, uint32_t frames);
  uint32_t CountLocked() const { return m_Count; }

 private:
  struct Slot {
    IXAPO* effect;
    bool enabled;
  };
  uint32_t m_Channels;
  Slot m_Slots[kMaxEffects] = {};
  uint32_t m_Count = 0;
  WAVEFORMATEX m_Format{};
};

}  // namespace xaudio2::detail
