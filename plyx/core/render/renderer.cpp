/*
 * Hands out 16-bit indices for fill records from a table that grows on demand, and works out the
 * matrices that fills are sampled with. A table entry holds either a record or, while free, the
 * index of the next free entry stored as a pointer; freeMarks_ tells which, and 0 ends the chain.
 * RegisterFill pops the head of that chain, growing the table when it is empty, and
 * FillRecord::Release pushes the entry back through ReleaseIndex.
 */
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
  // Both arrays are obtained before any member changes, so a failure leaves the old table in use.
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
  // Replaces the chain head, so Grow may run only with an empty chain, or entries still free would
  // be lost. A first Grow(4) links 1, 2, 3 and then 0, with three free.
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
  // Freeing an entry twice could link it to itself and hand it to two records.
  if (index == 0 || index >= count_ || IsFree(index)) return;
  table_[index] = reinterpret_cast<void*>(static_cast<uintptr_t>(freeHead_));
  freeMarks_[index] = 1;
  freeHead_ = index;
  ++free_;
}

// Drops the pointers without freeing what they point to; clearing index keeps a second call from
// releasing the entry again.
void FillRecord::Release(FillRecord* fill) {
  fill->item = nullptr;
  fill->maskData = nullptr;
  if (fill->index && fill->renderer) fill->renderer->ReleaseIndex(fill->index);
  fill->index = 0;
}

namespace {

bool NearUnit(int32_t v) {
  const int64_t m = v < 0 ? -static_cast<int64_t>(v) : v;
  return m - kFixedOne < 256 && kFixedOne - m < 256;
}

int32_t SnapTranslation(int32_t t) {
  // A fraction of 0 to 14 is dropped and one from 0xFFF1 rounds up: 0x5000E and 0x4FFF1 both give
  // 0x50000, while 0x5000F stays.
  const uint32_t fraction = static_cast<uint32_t>(t) & 0xFFFF;
  if (fraction < 15) return static_cast<int32_t>(static_cast<uint32_t>(t) & ~0xFFFFu);
  if (fraction >= 0x10000 - 15) return static_cast<int32_t>((static_cast<uint32_t>(t) | 0xFFFFu) + 1);
  return t;
}

}  // namespace

void FillRecord::SamplingMatrix(const FixedMatrix& p, bool pixelPositions, FixedMatrix* out) {
  const bool snap = p.b == 0 && p.c == 0 && NearUnit(p.a) && NearUnit(p.d);
  if (snap && pixelPositions) {
    // x' = a x + t with a = +-1 inverts to x = a x' - a t.
    const int32_t a = p.a < 0 ? -kFixedOne : kFixedOne;
    const int32_t d = p.d < 0 ? -kFixedOne : kFixedOne;
    const int32_t tx = SnapTranslation(p.tx);
    const int32_t ty = SnapTranslation(p.ty);
    *out = FixedMatrix{a, 0, 0, d, a > 0 ? -tx : tx, d > 0 ? -ty : ty};
    return;
  }
  FixedMatrix::Invert(p, out);
  if (snap) {
    // Only the scale is made exact here; the translation stays as Invert gave it.
    out->a = p.a < 0 ? -kFixedOne : kFixedOne;
    out->d = p.d < 0 ? -kFixedOne : kFixedOne;
  }
}

bool FillRecord::BitmapNotOpaque(bool bitmapHasAlpha, const ColorTransform* transform) {
  if (bitmapHasAlpha) return true;
  return transform && (transform->channels[0].multiplier < 256 || transform->channels[0].offset < 0);
}

}  // namespace plyx
