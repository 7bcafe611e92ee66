/*
 * Puts one mutex around every use of the node pool, so that command lists on different threads can
 * share it.
 */
#include "cloth/clothcommandpool.h"

namespace motion {

// While this is null, ClothCommandList::Push returns null and Clear frees nothing.
ClothCommandPool* g_clothCommandPool = nullptr;

ClothCommandPool::~ClothCommandPool() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_pool.Trim();
}

void ClothCommandPool::ReleaseUnusedMemory() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_pool.Trim();
}

ClothCommandNode* ClothCommandPool::Allocate() {
  std::lock_guard<std::mutex> hold(m_lock);
  return static_cast<ClothCommandNode*>(m_pool.Allocate());
}

void ClothCommandPool::Free(ClothCommandNode* node) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_pool.Free(node);
}

uint32_t ClothCommandPool::BlockCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pool.BlockCount();
}

}  // namespace motion
