/*
 * Connects a program that supplies buffers with the streaming component that uses them. Buffers
 * queue up here under a lock, and the component takes the whole queue at once and can hand back
 * what it did not use. A context is linked to one streaming component, and a second attempt to
 * link is refused.
 */
#include "qelservices/core/http/httpstreamcontext.h"

#include "qelservices/core/helpers/check.h"

namespace qelservices {

HttpStreamContext::HttpStreamContext() : m_notifications(new HttpStreamNotificationQueue(kNotificationLifetimeMs)) {}

bool HttpStreamContext::addBuffer(void* data, uint32_t size) {
  if (data == nullptr || size == 0 || isDone()) return false;
  ScopedLock guard(m_lock);
  // The pointer is stored and the bytes are not copied, so the memory must stay valid while the
  // buffer is in use.
  m_buffers.push_back(Buffer{data, size, 0});
  return true;
}

size_t HttpStreamContext::getQueuedBufferCount() {
  ScopedLock guard(m_lock);
  return m_buffers.size();
}

bool HttpStreamContext::linkStreamingComponent(HttpStreamingComponent* component, uint32_t handle) {
  if (!check(component != nullptr, "streamingComponent != NULL",
             "Cannot link a HttpStreamingContext to a NULL streaming component"))
    return false;
  ScopedLock guard(m_lock);
  // Tested and set under one holding: two requests never share a context.
  if (m_streamingComponent != nullptr) return false;
  m_streamingComponent = component;
  m_handle = handle;
  return true;
}

bool HttpStreamContext::isAlreadyUsed() {
  ScopedLock guard(m_lock);
  return m_streamingComponent != nullptr;
}

HttpStreamingComponent* HttpStreamContext::getStreamingComponent() {
  ScopedLock guard(m_lock);
  return m_streamingComponent;
}

uint32_t HttpStreamContext::getHandle() {
  ScopedLock guard(m_lock);
  return m_handle;
}

HttpStreamContext::BufferQueue HttpStreamContext::takeBuffers() {
  ScopedLock guard(m_lock);
  BufferQueue taken;
  // Swapping empties the queue without copying its entries, so the lock is held briefly and the
  // caller then owns the list.
  taken.swap(m_buffers);
  return taken;
}

void HttpStreamContext::returnBuffers(const BufferQueue& buffers) {
  ScopedLock guard(m_lock);
  // Returned buffers go to the back, behind those added since takeBuffers, so the original order
  // is not restored.
  m_buffers.insert(m_buffers.end(), buffers.begin(), buffers.end());
}

}  // namespace qelservices
