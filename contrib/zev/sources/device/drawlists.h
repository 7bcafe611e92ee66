#pragma once
// Registration lists between draw records: which instances hang on a packet,
// which instances and packets bind a material. Lists are 16-bit heads into a
// node pool that an owner's lists share (item and next-link arrays with a
// free list), so linking records never allocates once a scene has settled.
#include <cstdint>

namespace zev {

class DrawListPool {
 public:
  static constexpr uint16_t kEmpty = 0xFFFF;
  static constexpr uint32_t kGrowStep = 0x4000;
  static constexpr uint32_t kMaxNodes = 0xFFFE;

  DrawListPool() = default;
  ~DrawListPool();
  DrawListPool(const DrawListPool&) = delete;
  DrawListPool& operator=(const DrawListPool&) = delete;

  // Puts item at the head of the list unless it is already in it. False
  // (list unchanged) when the pool is full and cannot grow any more.
  bool Add(uint16_t* head, void* item);
  // Unlinks item from the list; false when it was not in it.
  bool Remove(uint16_t* head, const void* item);
  // Returns every node of the list to the free list.
  void Clear(uint16_t* head);
  bool Contains(uint16_t head, const void* item) const;
  uint32_t Length(uint16_t head) const;
  // Walking: the item of a node and the next node (kEmpty at the end).
  void* Item(uint16_t node) const { return mp_Items[node]; }
  uint16_t Next(uint16_t node) const { return mp_Next[node]; }

  uint32_t Capacity() const { return mu32_Capacity; }
  uint32_t FreeCount() const { return mu32_Free; }
  // Frees the arrays; every list must be cleared first.
  void Destroy();

 private:
  bool Grow();

  void** mp_Items = nullptr;
  uint16_t* mp_Next = nullptr;
  uint16_t mu16_FreeHead = kEmpty;
  uint32_t mu32_Capacity = 0;
  uint32_t mu32_Free = 0;
};

}  // namespace zev
