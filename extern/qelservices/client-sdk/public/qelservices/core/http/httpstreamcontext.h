#pragma once
// The application's side of a streamed request, shared between the
// application's threads and the engine thread. The application queues
// its buffers here (before the request starts and while it runs) and
// learns from the notification queue when the engine is done with each
// of them; the engine takes the queued buffers on each pass and hands
// back, on a cancel, the ones it never used. A context serves one request.
#include <atomic>
#include <cstdint>
#include <deque>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/notifications/notificationqueue.h"

namespace qelservices {

class HttpStreamingComponent;

struct HttpStreamNotification {
  enum Type : int32_t {
    // The download's Content-Length is known (m_size).
    StreamSizeAvailable = 1,
    // The engine is done with one buffer (m_buffer), which holds m_size
    // bytes of the download (an upload's buffers report their size).
    BufferReleased = 2,
    // The transfer reached the end of the queued space before the end of
    // the stream: it waits for more buffers.
    BuffersNeeded = 3,
    // The request failed; every buffer is released.
    StreamError = 4,
  };
  Type m_type = StreamError;
  void* m_buffer = nullptr;
  uint32_t m_size = 0;
};

using HttpStreamNotificationQueue = NotificationQueue<HttpStreamNotification>;

class HttpStreamContext : public RefCountedObject {
 public:
  struct Buffer {
    void* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_filled = 0;
  };
  using BufferQueue = std::deque<Buffer, ContainerAllocator<Buffer>>;

  // How long an untaken notification stays on the queue.
  static constexpr uint64_t kNotificationLifetimeMs = 60000;

  HttpStreamContext();

  // --- the application's side ---
  // Queues a buffer (the engine writes a download into it, or sends its
  // bytes for an upload); false for a null or empty buffer and once the
  // stream is done.
  bool addBuffer(void* data, uint32_t size);
  const SmartPointer<HttpStreamNotificationQueue>& getNotificationQueue() const { return m_notifications; }
  // The download's size once its Content-Length has arrived, else 0.
  uint32_t getTotalSize() const { return m_totalSize.load(std::memory_order_acquire); }
  // The engine has let the stream go.
  bool isDone() const { return m_done.load(std::memory_order_acquire); }
  size_t getQueuedBufferCount();

  // --- the engine's side ---
  // Links the context to the component and request once; false (nothing
  // changes) when it is already linked or the component is null.
  bool linkStreamingComponent(HttpStreamingComponent* component, uint32_t handle);
  bool isAlreadyUsed();
  HttpStreamingComponent* getStreamingComponent();
  uint32_t getHandle();
  // Removes and returns every queued buffer, oldest first.
  BufferQueue takeBuffers();
  // Puts buffers the engine never used back at the end of the queue.
  void returnBuffers(const BufferQueue& buffers);
  void setTotalSize(uint32_t size) { m_totalSize.store(size, std::memory_order_release); }
  void setDone() { m_done.store(true, std::memory_order_release); }

 protected:
  ~HttpStreamContext() override = default;

 private:
  CriticalSection m_lock{"HttpStreamContext::m_lock"};
  SmartPointer<HttpStreamNotificationQueue> m_notifications;
  BufferQueue m_buffers;
  HttpStreamingComponent* m_streamingComponent = nullptr;
  uint32_t m_handle = 0;
  std::atomic<uint32_t> m_totalSize{0};
  std::atomic<bool> m_done{false};
};

}  // namespace qelservices
