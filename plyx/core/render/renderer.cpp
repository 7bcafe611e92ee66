#include "plyx/core/render/renderer.h"

#include <cstring>
#include <new>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

Renderer* Renderer::Create(MemContext* context) {
  void* block = context ? MemContext::Alloc(context, sizeof(Renderer)) : nullptr;
  if (!block) return nullptr;
  auto* r = new (block) Renderer();
  r->context_ = context;
  if (!r->Grow(kFirstEntries)) {
    Destroy(r);
    return nullptr;
  }
  return r;
}

void Renderer::Destroy(Renderer* renderer) {
  if (!renderer) return;
  PlyxMem::FreeEntry(renderer->table_);
  PlyxMem::FreeEntry(renderer->freeMarks_);
  renderer->~Renderer();
  PlyxMem::FreeEntry(renderer);
}

bool Renderer::IsFree(uint16_t index) const { return freeMarks_[index] != 0; }

bool Renderer::Grow(uint32_t n) {
  if (count_ + n > kMaxEntries) n = kMaxEntries - count_;
  if (n == 0) return false;
  const uint32_t size = count_ + n;
  auto** table = static_cast<void**>(MemContext::Alloc(context_, size * sizeof(void*)));
  auto* marks = static_cast<uint8_t*>(MemContext::Alloc(context_, size));
  if (!table || !marks) {
    PlyxMem::FreeEntry(table);
    PlyxMem::FreeEntry(marks);
    return false;
  }
  table[0] = nullptr;
  marks[0] = 0;
  if (count_ > 1) {
    std::memcpy(table + 1, table_ + 1, (count_ - 1) * sizeof(void*));
    std::memcpy(marks + 1, freeMarks_ + 1, count_ - 1);
  }
  // The new entries join the chain in ascending order (a new table's
  // first entry is 1: entry 0 is never handed out).
  const uint32_t first = count_ ? count_ : 1;
  for (uint32_t i = first; i < size; ++i) {
    table[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1 < size ? i + 1 : 0));
    marks[i] = 1;
  }
  PlyxMem::FreeEntry(table_);
  PlyxMem::FreeEntry(freeMarks_);
  table_ = table;
  freeMarks_ = marks;
  free_ += size - first;
  freeHead_ = first;
  count_ = size;
  return true;
}

uint16_t Renderer::RegisterFill(FillRecord* fill) {
  if (freeHead_ == 0 && !Grow(kGrowEntries)) {
    fill->index = 0;
    return 0;
  }
  const uint32_t index = freeHead_;
  freeHead_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table_[index]));
  table_[index] = fill;
  freeMarks_[index] = 0;
  --free_;
  fill->index = static_cast<uint16_t>(index);
  fill->renderer = this;
  return fill->index;
}

void Renderer::ReleaseIndex(uint16_t index) {
  if (index == 0 || index >= count_ || IsFree(index)) return;
  table_[index] = reinterpret_cast<void*>(static_cast<uintptr_t>(freeHead_));
  freeMarks_[index] = 1;
  freeHead_ = index;
  ++free_;
}

void FillRecord::Release(FillRecord* fill) {
  fill->item = nullptr;
  fill->maskData = nullptr;
  if (fill->index && fill->renderer) fill->renderer->ReleaseIndex(fill->index);
  fill->index = 0;
}

}  // namespace plyx
