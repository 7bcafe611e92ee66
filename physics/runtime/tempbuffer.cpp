/*
 * Places a scratch buffer inside the object or in an allocated block by payload size, and stamps
 * the header with a tag that Release checks against the header's real location.
 */
#include "runtime/tempbuffer.h"

#include <cstring>

#include "runtime/physicsallocator.h"

namespace motion {

PhysicsTempBuffer::PhysicsTempBuffer(size_t payloadSize) {
  uint32_t tag = kStackTag;
  if (payloadSize <= kMaxStackPayload) {
    m_header = m_stack;
  } else {
    // A size that would wrap once the header is added counts as a refused allocation.
    m_header = payloadSize > SIZE_MAX - kHeaderSize
                   ? nullptr
                   : static_cast<unsigned char*>(PhysicsAlloc(kHeaderSize + payloadSize, 16));
    tag = kHeapTag;
  }
  if (m_header != nullptr) std::memcpy(m_header, &tag, sizeof tag);
}

uint32_t PhysicsTempBuffer::TagOf(const void* payload) {
  uint32_t tag;
  std::memcpy(&tag, static_cast<const unsigned char*>(payload) - kHeaderSize, sizeof tag);
  return tag;
}

bool PhysicsTempBuffer::Release() {
  if (m_header == nullptr) return true;
  uint32_t tag;
  std::memcpy(&tag, m_header, sizeof tag);
  const bool onStack = m_header == m_stack;
  if (tag != (onStack ? kStackTag : kHeapTag)) return false;
  if (!onStack) PhysicsFree(m_header);
  // Cleared so that the destructor, running after an explicit Release, frees nothing twice.
  m_header = nullptr;
  return true;
}

}  // namespace motion
