/*
 * Hands out short-lived blocks by moving a top pointer through the last page of a list, adding a
 * page when a block does not fit. Mark returns the current top, and Release drops later pages
 * until it reaches the one holding that address. Init must precede use and frees nothing, so
 * Destroy has to run before an arena with pages is initialised again.
 */
#include "plyx/core/memory/scratcharena.h"

#include <cstring>

#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// Whole pages for a request: one page for small requests, else the request
// plus one page rounded down to whole pages (never below the request).
size_t PageBytesFor(size_t n) { return (n + ScratchArena::kPageSize) & ~(ScratchArena::kPageSize - 1); }

}  // namespace

void ScratchArena::Init(MemContext* context) {
  context_ = context;
  firstBase_ = nullptr;
  pages_ = nullptr;
  pageCount_ = pageCapacity_ = 0;
}

void ScratchArena::Destroy() {
  for (uint32_t i = 0; i < pageCount_; ++i) PlyxMem::Free(pages_[i].base);
  PlyxMem::Free(pages_);
  Init(context_);
}

bool ScratchArena::AppendPage(size_t size) {
  if (pageCount_ == pageCapacity_) {
    const uint32_t capacity = pageCapacity_ ? pageCapacity_ * 2 : 4;
    // The list grows from 4 to 8 and so on. The old one is freed only after copying, so a failure
    // here leaves the arena intact.
    Page* grown = static_cast<Page*>(PlyxMem::Alloc(capacity * sizeof(Page), 8, context_));
    if (!grown) return false;
    if (pageCount_) std::memcpy(grown, pages_, pageCount_ * sizeof(Page));
    PlyxMem::Free(pages_);
    pages_ = grown;
    pageCapacity_ = capacity;
  }
  uint8_t* base = static_cast<uint8_t*>(PlyxMem::Alloc(size, kAlignment, context_));
  if (!base) return false;
  pages_[pageCount_++] = Page{base, size, base};
  return true;
}

void ScratchArena::DropLastPage() {
  PlyxMem::Free(pages_[pageCount_ - 1].base);
  --pageCount_;
}

void* ScratchArena::Alloc(size_t n) {
  // Requests that cannot be a page size are refused before any arithmetic.
  if (n > (static_cast<size_t>(1) << 40)) return nullptr;
  if (pageCount_ == 0) {
    if (!AppendPage(n < kPageSize ? kPageSize : PageBytesFor(n))) return nullptr;
    firstBase_ = pages_[0].base;
  }
  Page& last = pages_[pageCount_ - 1];
  const uintptr_t base = reinterpret_cast<uintptr_t>(last.base);
  const uintptr_t start = (reinterpret_cast<uintptr_t>(last.top) + (kAlignment - 1)) & ~(kAlignment - 1);
  // The end must stay strictly below the page's end. With top at base + 13, start is base + 16,
  // and in a 4096-byte page n may be at most 4079.
  if (start >= base && start + n < base + last.size) {
    last.top = reinterpret_cast<uint8_t*>(start + n);
    return reinterpret_cast<void*>(start);
  }
  if (!AppendPage(PageBytesFor(n))) return nullptr;
  // Looked up anew because AppendPage may have moved the list, leaving the reference last
  // dangling.
  Page& fresh = pages_[pageCount_ - 1];
  fresh.top = fresh.base + n;
  return fresh.base;
}

uintptr_t ScratchArena::Mark() const {
  return pageCount_ ? reinterpret_cast<uintptr_t>(pages_[pageCount_ - 1].top) : kNoMark;
}

void ScratchArena::Release(uintptr_t mark) {
  if (pageCount_ == 0) return;
  if (mark == kNoMark) mark = reinterpret_cast<uintptr_t>(firstBase_);
  auto holds = [mark](const Page& p) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(p.base);
    return mark >= base && mark <= base + p.size;
  };
  // A mark that no page holds empties the arena down to its first page.
  while (pageCount_ > 0 && !holds(pages_[pageCount_ - 1])) {
    Page& p = pages_[pageCount_ - 1];
    p.top = p.base;
    if (pageCount_ == 1) return;  // the first page stays
    DropLastPage();
  }
  if (pageCount_ == 0) return;
  Page& p = pages_[pageCount_ - 1];
  p.top = reinterpret_cast<uint8_t*>(mark);
  // A later page that ends up empty is dropped too, so the next block continues in the page before
  // it.
  if (p.top == p.base && pageCount_ > 1) DropLastPage();
}

}  // namespace plyx
