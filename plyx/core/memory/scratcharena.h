#pragma once
// The player's scratch arena: short-lived blocks handed out in order from
// a list of pages and given back all at once down to a mark. The first page
// stays for the arena's life; later pages go when a release passes them.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class ScratchArena {
 public:
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kAlignment = 8;
  // The mark of an arena without pages; releasing to it frees everything
  // after the first page's base.
  static constexpr uintptr_t kNoMark = ~static_cast<uintptr_t>(0);

  struct Page {
    uint8_t* base;
    size_t size;
    uint8_t* top;
  };

  void Init(MemContext* context);
  void Destroy();

  // An 8-byte-aligned block of n bytes; null when out of memory.
  void* Alloc(size_t n);
  uintptr_t Mark() const;
  void Release(uintptr_t mark);

  uint32_t PageCount() const { return pageCount_; }
  const Page* PageAt(uint32_t i) const { return i < pageCount_ ? &pages_[i] : nullptr; }

 private:
  bool AppendPage(size_t size);
  void DropLastPage();

  MemContext* context_ = nullptr;
  uint8_t* firstBase_ = nullptr;
  Page* pages_ = nullptr;
  uint32_t pageCount_ = 0;
  uint32_t pageCapacity_ = 0;
};

}  // namespace plyx
