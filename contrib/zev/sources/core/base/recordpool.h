#pragma once
// A free list of small records handed out from blocks of a fixed count;
// the blocks live until the pool dies. A record type needs an mp_Next
// member (used while the record is free).
#include <cstdint>
#include <new>

namespace zev {

template <class T, uint32_t kPerBlock = 256>
class RecordPool {
 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;
  ~RecordPool() {
    while (mp_Blocks) {
      Block* next = mp_Blocks->mp_Next;
      delete mp_Blocks;
      mp_Blocks = next;
    }
  }

  // A value-initialised record; null when no block can be made.
  T* Take() {
    if (!mp_Free) {
      auto* block = new (std::nothrow) Block();
      if (!block) return nullptr;
      block->mp_Next = mp_Blocks;
      mp_Blocks = block;
      for (uint32_t i = 0; i < kPerBlock; ++i) {
        block->m_Records[i].mp_Next = mp_Free;
        mp_Free = &block->m_Records[i];
      }
      mu32_Allocated += kPerBlock;
    }
    T* record = mp_Free;
    mp_Free = record->mp_Next;
    *record = T{};
    ++mu32_InUse;
    return record;
  }
  void Give(T* record) {
    record->mp_Next = mp_Free;
    mp_Free = record;
    --mu32_InUse;
  }
  uint32_t InUse() const { return mu32_InUse; }
  uint32_t Allocated() const { return mu32_Allocated; }

 private:
  struct Block {
    Block* mp_Next;
    T m_Records[kPerBlock];
  };
  Block* mp_Blocks = nullptr;
  T* mp_Free = nullptr;
  uint32_t mu32_InUse = 0;
  uint32_t mu32_Allocated = 0;
};

}  // namespace zev
