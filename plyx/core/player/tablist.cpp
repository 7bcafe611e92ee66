/*
 * Entry i lives in page i / 16 at slot i % 16, so entry 35 is slot 3 of page 2. Clear only resets
 * the count, and Add then fills the pages it already has before asking for another; memory goes
 * back only through Free.
 */
#include "plyx/core/player/tablist.h"

#include <cstring>

#include "plyx/core/display/displaynode.h"
#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

void TabList::Clear() {
  // At answers null for entries that Forget blanked, so those are skipped.
  for (uint32_t i = 0; i < count_; ++i)
    if (DisplayNode* n = At(i)) n->flags &= ~DisplayNode::kInTabList;
  count_ = 0;
}

bool TabList::Add(MemContext* context, DisplayNode* node) {
  if (!node) return false;
  const uint32_t page = count_ / kPageEntries;
  // The count grows by one at a time, so page is at most pageCount_ and a single new block is
  // enough.
  if (page >= pageCount_) {
    if (pageCount_ >= pageCapacity_) {
      const uint32_t capacity = pageCapacity_ + kDirectoryStep;
      auto** grown = static_cast<DisplayNode***>(MemContext::Alloc(context, sizeof(DisplayNode**) * capacity));
      if (!grown) return false;
      std::memset(grown, 0, sizeof(DisplayNode**) * capacity);
      if (pages_) std::memcpy(grown, pages_, sizeof(DisplayNode**) * pageCapacity_);
      // Only the directory moves; the blocks it points to stay where they are.
      if (pages_) PlyxMem::FreeEntry(pages_);
      pages_ = grown;
      pageCapacity_ = capacity;
    }
    auto** block = static_cast<DisplayNode**>(MemContext::Alloc(context, sizeof(DisplayNode*) * kPageEntries));
    // The count is still unchanged here, so a failed Add leaves the list as it was.
    if (!block) return false;
    pages_[pageCount_++] = block;
  }
  pages_[page][count_ % kPageEntries] = node;
  ++count_;
  node->flags |= DisplayNode::kInTabList;
  return true;
}

DisplayNode* TabList::At(uint32_t i) const {
  return i < count_ ? pages_[i / kPageEntries][i % kPageEntries] : nullptr;
}

void TabList::Forget(DisplayNode* node) {
  if (!node || !(node->flags & DisplayNode::kInTabList)) return;
  node->flags &= ~DisplayNode::kInTabList;
  // The scan goes on after a match because Add does not refuse a node that is already listed.
  for (uint32_t i = 0; i < count_; ++i)
    if (pages_[i / kPageEntries][i % kPageEntries] == node) pages_[i / kPageEntries][i % kPageEntries] = nullptr;
}

void TabList::Free() {
  // Pages go first, since their addresses are kept in the directory.
  for (uint32_t p = pageCount_; p-- > 0;) PlyxMem::FreeEntry(pages_[p]);
  if (pages_) PlyxMem::FreeEntry(pages_);
  pages_ = nullptr;
  pageCapacity_ = pageCount_ = count_ = 0;
}

}  // namespace plyx
