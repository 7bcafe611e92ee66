/*
 * Hands out handles for pending requests from blocks of fixed size, so that a handle's address
 * stays the same while it lives. Add takes a slot from the first block with room, and Destroy
 * informs the owner, returns the slot and drops the block once it is unused. RemoveInstance and
 * Clear go through Destroy, so owners are informed there too.
 */
#include "script/requesthandles.h"

#include <algorithm>
#include <new>

namespace script {

PendingRequests& PendingRequests::Get() {
  static PendingRequests table;
  return table;
}

PendingRequests::Block* PendingRequests::BlockOf(const RequestHandle* handle) const {
  for (const auto& block : m_Blocks)
    if (handle >= block->ma_Handles && handle < block->ma_Handles + kSlotsPerBlock) return block.get();
  return nullptr;
}

RequestHandle* PendingRequests::Add(RequestOwner* owner, Modifier* target, uint32_t value) {
  Block* block = nullptr;
  for (const auto& b : m_Blocks)
    if (!b->m_Free.empty()) {
      block = b.get();
      break;
    }
  if (block == nullptr) {
    auto fresh = std::unique_ptr<Block>(new (std::nothrow) Block);
    if (fresh == nullptr) return nullptr;
    // With room for all slots reserved up front, returning a slot in Destroy does not have to
    // allocate.
    fresh->m_Free.reserve(kSlotsPerBlock);
    for (uint32_t i = 0; i < kSlotsPerBlock; ++i) fresh->m_Free.push_back(i);
    block = fresh.get();
    m_Blocks.push_back(std::move(fresh));
  }
  // The free list is kept sorted, so the lowest free slot is reused first.
  const uint32_t slot = block->m_Free.front();
  block->m_Free.erase(block->m_Free.begin());
  ++block->mu32_Used;
  RequestHandle& handle = block->ma_Handles[slot];
  handle = RequestHandle{static_cast<int32_t>(slot), owner, 0, target, value};
  return &handle;
}

void PendingRequests::Destroy(RequestHandle* handle) {
  Block* block = handle != nullptr ? BlockOf(handle) : nullptr;
  if (block == nullptr || handle->mi32_Slot < 0) return;
  const auto slot = static_cast<uint32_t>(handle->mi32_Slot);
  RequestOwner* owner = handle->mp_Owner;
  // The handle is marked dead before the owner is called, so destroying it again from the callback
  // does nothing. Its block is still counted as used and cannot vanish meanwhile.
  handle->mp_Owner = nullptr;
  handle->mi32_Slot = -1;
  if (owner != nullptr) owner->OnRequestReleased(handle);
  block->m_Free.insert(std::lower_bound(block->m_Free.begin(), block->m_Free.end(), slot), slot);
  if (--block->mu32_Used != 0) return;
  // The block's last handle went: the block goes too.
  m_Blocks.erase(std::find_if(m_Blocks.begin(), m_Blocks.end(),
                              [block](const std::unique_ptr<Block>& b) { return b.get() == block; }));
}

void PendingRequests::RemoveInstance(const Modifier* instance) {
  if (instance == nullptr) return;
  // Destroying may free a block: walk again from the start after each one.
  for (bool found = true; found;) {
    found = false;
    for (const auto& block : m_Blocks) {
      for (RequestHandle& handle : block->ma_Handles)
        if (handle.mi32_Slot >= 0 && handle.mp_Target == instance) {
          Destroy(&handle);
          found = true;
          break;
        }
      if (found) break;
    }
  }
}

void PendingRequests::Clear() {
  // One handle is destroyed per round, because the last one takes its block, and the array being
  // walked, with it.
  while (!m_Blocks.empty()) {
    Block* block = m_Blocks.front().get();
    for (RequestHandle& handle : block->ma_Handles)
      if (handle.mi32_Slot >= 0) {
        Destroy(&handle);
        break;
      }
  }
}

uint32_t PendingRequests::CountFor(const Modifier* instance) const {
  uint32_t count = 0;
  for (const auto& block : m_Blocks)
    for (const RequestHandle& handle : block->ma_Handles)
      if (handle.mi32_Slot >= 0 && handle.mp_Target == instance) ++count;
  return count;
}

}  // namespace script
