// Effect chains of the voices.
#include "effectchain.h"

#include <algorithm>

namespace xaudio2::detail {

namespace {
// Compares pointers, so two separate objects of one effect class count as different. With n of 0
// the answer is false.
bool EffectChainHolds(const IXAPO* const* effects, uint32_t n, const IXAPO* effect) {
  for (uint32_t i = 0; i < n; ++i)
    if (effects[i] == effect) return true;
  return false;
}
}  // namespace

EffectChain::EffectChain(uint32_t channels) : m_Channels(channels) {
  // For 2 channels a frame takes 8 bytes and a second kSampleRate * 8. Set offers this one format
  // as both input and output.
  m_Format = {WAVE_FORMAT_IEEE_FLOAT, static_cast<WORD>(channels), kSampleRate, kSampleRate * 4 * channels,
              static_cast<WORD>(4 * channels), 32, 0};
}

// Takes no lock, so the processing pass must be done with the chain before this runs.
EffectChain::~EffectChain() {
  for (uint32_t i = 0; i < m_Count; ++i) {
    m_Slots[i].effect->UnlockForProcess();
    m_Slots[i].effect->Release();
  }
}

HRESULT EffectChain::Set(const XAUDIO2_EFFECT_CHAIN* chain, std::mutex& renderLock) {
  // A null chain counts as an empty one: the old effects are let go and none take their place.
  const uint32_t count = chain ? chain->EffectCount : 0;
  if (count > kMaxEffects || (count && !chain->pEffectDescriptors)) return win32::E_INVALIDARG;
  // Chains change on the caller's thread only; the render lock guards the
  // swap against the processing pass.
  IXAPO* old[kMaxEffects] = {};
  uint32_t oldCount;
  {
    std::lock_guard<std::mutex> lock(renderLock);
    for (uint32_t i = 0; i < m_Count; ++i) old[i] = m_Slots[i].effect;
    oldCount = m_Count;
  }
  Slot next[kMaxEffects] = {};
  IXAPO* nextEffects[kMaxEffects] = {};
  bool lockedHere[kMaxEffects] = {};
  const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS parameters{&m_Format, kQuantumFrames};
  for (uint32_t i = 0; i < count; ++i) {
    const XAUDIO2_EFFECT_DESCRIPTOR& d = chain->pEffectDescriptors[i];
    // Effects run in place: the output has the voice's channels. An
    // effect of the current chain stays locked.
    HRESULT result = d.pEffect && d.OutputChannels == m_Channels && !EffectChainHolds(nextEffects, i, d.pEffect)
                         ? win32::S_OK
                         : win32::E_INVALIDARG;
    // An effect carried over still holds its lock from the earlier call, so it is neither locked
    // again nor marked for undoing.
    if (win32::SUCCEEDED(result) && !EffectChainHolds(old, oldCount, d.pEffect)) {
      result = d.pEffect->LockForProcess(1, &parameters, 1, &parameters);
      lockedHere[i] = win32::SUCCEEDED(result);
    }
    if (win32::FAILED(result)) {
      // Undoes only the locks taken in this call. Carried-over effects still serve the current
      // chain, which has not been touched yet.
      for (uint32_t k = 0; k < i; ++k)
        if (lockedHere[k]) next[k].effect->UnlockForProcess();
      return result;
    }
    next[i] = {d.pEffect, d.InitialState != 0};
    nextEffects[i] = d.pEffect;
  }
  // The new references come before the old ones are released, so an effect in both chains cannot
  // drop to zero in between.
  for (uint32_t i = 0; i < count; ++i) next[i].effect->AddRef();
  {
    std::lock_guard<std::mutex> lock(renderLock);
    std::copy(next, next + count, m_Slots);
    m_Count = count;
  }
  // After the swap the processing pass can no longer reach the old slots, so this needs no render
  // lock.
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (!EffectChainHolds(nextEffects, count, old[i])) old[i]->UnlockForProcess();
    old[i]->Release();
  }
  return win32::S_OK;
}

HRESULT EffectChain::Enable(UINT32 index, bool on, std::mutex& renderLock) {
  std::lock_guard<std::mutex> lock(renderLock);
  if (index >= m_Count) return win32::E_INVALIDARG;
  m_Slots[index].enabled = on;
  return win32::S_OK;
}

HRESULT EffectChain::SetParameters(UINT32 index, const void* parameters, UINT32 size, std::mutex& renderLock) {
  IXAPO* effect;
  {
    std::lock_guard<std::mutex> lock(renderLock);
    if (index >= m_Count) return win32::E_INVALIDARG;
    effect = m_Slots[index].effect;
    // This reference keeps the effect alive after the lock is dropped, even if the chain lets go
    // of it.
    effect->AddRef();
  }
  // The parameter hook runs on the caller's thread, outside the render
  // lock: the effect's own blocks keep the processing thread apart.
  auto* target = dynamic_cast<IXAPOParameters*>(effect);
  if (target) target->SetParameters(parameters, size);
  effect->Release();
  return target ? win32::S_OK : XAUDIO2_E_INVALID_CALL;
}

void EffectChain::ProcessLocked(float* samples, uint32_t frames) {
  for (uint32_t e = 0; e < m_Count; ++e) {
    // Input and output name the same samples, so each enabled effect works on the result of the
    // one before.
    XAPO_PROCESS_BUFFER_PARAMETERS buffer{samples, XAPO_BUFFER_VALID, frames};
    if (m_Slots[e].enabled) m_Slots[e].effect->Process(1, &buffer, 1, &buffer, win32::TRUE);
  }
}

}  // namespace xaudio2::detail
