#pragma once
// One shared state object per distinct descriptor, for the life of the
// device: open-addressing tables keyed by the whole descriptor, linear
// probing, doubling when three quarters are used. A table takes no lock;
// the cache holds one around each lookup.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "device/renderstates.h"

namespace zev {

template <class Desc, class State>
class StateTable {
 public:
  StateTable() = default;
  ~StateTable() { Free(); }
  StateTable(const StateTable&) = delete;
  StateTable& operator=(const StateTable&) = delete;

  // Builds the table at 64 slots with the empty key given.
  bool Init(const Desc& emptyKey) {
    m_EmptyKey = emptyKey;
    return Allocate(6);
  }

  // The shared object of a descriptor with one reference added for the
  // caller; null only when memory runs out.
  State* Get(const Desc& desc) {
    if (!m_pSlots) return nullptr;
    uint32_t slot = Hash::OneAtATime(&desc, sizeof(Desc)) & m_u32Mask;
    while (!IsEmpty(m_pSlots[slot].m_Key)) {
      if (Same(m_pSlots[slot].m_Key, desc)) {
        ++m_pSlots[slot].m_pObject->ms16_RefCount;
        return m_pSlots[slot].m_pObject;
      }
      slot = (slot + 1) & m_u32Mask;
    }
    State* object = new (std::nothrow) State(desc);  // its one reference is the table's
    if (!object) return nullptr;
    if (m_u32Used * 4 >= m_u32Count * 3 && !Grow()) {
      delete object;
      return nullptr;
    }
    slot = Hash::OneAtATime(&desc, sizeof(Desc)) & m_u32Mask;
    while (!IsEmpty(m_pSlots[slot].m_Key)) slot = (slot + 1) & m_u32Mask;
    m_pSlots[slot].m_Key = desc;
    m_pSlots[slot].m_pObject = object;
    ++m_u32Used;
    ++object->ms16_RefCount;
    return object;
  }

  // The next used slot after index (-1 to start), or -1 at the end.
  int32_t Next(int32_t index) const {
    for (uint32_t i = static_cast<uint32_t>(index + 1); i < m_u32Count; ++i) {
      if (!IsEmpty(m_pSlots[i].m_Key)) return static_cast<int32_t>(i);
    }
    return -1;
  }
  State* ObjectAt(int32_t index) const { return m_pSlots[index].m_pObject; }
  uint32_t SlotCount() const { return m_u32Count; }
  uint32_t UsedCount() const { return m_u32Used; }

  // Drops the table's reference of every object and frees the slots.
  void Free() {
    for (int32_t i = Next(-1); i >= 0; i = Next(i)) ReleaseState(m_pSlots[i].m_pObject);
    delete[] m_pSlots;
    m_pSlots = nullptr;
    m_u32Count = m_u32Used = m_u32Mask = 0;
  }

 private:
  struct Slot {
    State* m_pObject;
    Desc m_Key;
  };

  static bool Same(const Desc& a, const Desc& b) { return std::memcmp(&a, &b, sizeof(Desc)) == 0; }
  bool IsEmpty(const Desc& key) const { return Same(key, m_EmptyKey); }

  bool Allocate(uint32_t log2) {
    const uint32_t count = 1u << log2;
    Slot* slots = new (std::nothrow) Slot[count];
    if (!slots) return false;
    for (uint32_t i = 0; i < count; ++i) slots[i] = Slot{nullptr, m_EmptyKey};
    m_pSlots = slots;
    m_u32Count = count;
    m_u32Log2 = log2;
    m_u32Mask = count - 1;
    m_u32Used = 0;
    return true;
  }

  bool Grow() {
    Slot* old = m_pSlots;
    const uint32_t oldCount = m_u32Count;
    const uint32_t used = m_u32Used;
    if (!Allocate(m_u32Log2 + 1)) {
      m_pSlots = old;
      return false;
    }
    for (uint32_t i = 0; i < oldCount; ++i) {
      if (IsEmpty(old[i].m_Key)) continue;
      uint32_t slot = Hash::OneAtATime(&old[i].m_Key, sizeof(Desc)) & m_u32Mask;
      while (!IsEmpty(m_pSlots[slot].m_Key)) slot = (slot + 1) & m_u32Mask;
      m_pSlots[slot] = old[i];
    }
    m_u32Used = used;
    delete[] old;
    return true;
  }

  Desc m_EmptyKey{};
  Slot* m_pSlots = nullptr;
  uint32_t m_u32Count = 0;
  uint32_t m_u32Used = 0;
  uint32_t m_u32Log2 = 0;
  uint32_t m_u32Mask = 0;
};

class RenderStateCache {
 public:
  // Builds the three tables at 64 slots each.
  bool Init();
  void Free();

  // Lookups take the cache's lock: states are made on several threads at
  // once (the loading thread's textures beside the boot sequence's video
  // planes).
  BlendState* GetBlendState(const BlendStateDesc& desc) {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_BlendStates.Get(desc);
  }
  DepthStencilState* GetDepthStencilState(const DepthStencilStateDesc& desc) {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_DepthStencilStates.Get(desc);
  }
  SamplerState* GetSamplerState(const SamplerStateDesc& desc) {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_SamplerStates.Get(desc);
  }

  StateTable<BlendStateDesc, BlendState>& BlendStates() { return m_BlendStates; }
  StateTable<DepthStencilStateDesc, DepthStencilState>& DepthStencilStates() { return m_DepthStencilStates; }
  StateTable<SamplerStateDesc, SamplerState>& SamplerStates() { return m_SamplerStates; }

 private:
  std::mutex m_Lock;
  StateTable<BlendStateDesc, BlendState> m_BlendStates;
  StateTable<DepthStencilStateDesc, DepthStencilState> m_DepthStencilStates;
  StateTable<SamplerStateDesc, SamplerState> m_SamplerStates;
};

}  // namespace zev
