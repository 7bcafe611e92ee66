#pragma once
// The engine component of streamed requests. It feeds the application's
// buffers (queued on the request's HttpStreamContext) into the request's
// stream entity, follows the transfer on every pass, pauses the request
// when the buffers run out and resumes it when more arrive, reads a
// download's Content-Length, and tells the application, buffer by buffer,
// when the engine is done with each one. It stays bound (Active) until the
// application has taken every buffer and notification back, or until the
// notifications' lifetime has passed after the stream ended, so that an
// application that stopped listening cannot hold the request for ever.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "qelservices/core/http/httpenginecomponent.h"
#include "qelservices/core/http/httpstreamcontext.h"
#include "qelservices/core/http/httpstreamentity.h"
#include "qelservices/core/locks/criticalsection.h"

namespace qelservices {

// Per-buffer bookkeeping of one stream: queued (in the entity),
// transferred (the transfer went past its end), notified (released).
class HttpStreamNotificationDispatcher {
 public:
  HttpStreamNotificationDispatcher(const SmartPointer<HttpStreamEntity>& entity,
                                   const SmartPointer<HttpStreamNotificationQueue>& queue)
      : m_entity(entity), m_queue(queue) {}

  // False (check failed) when the address is already recorded.
  bool addBuffer(void* address);
  // Releases the buffers the transfer has passed and tracks starving.
  void update(uint32_t bytesTransferred);
  // Releases every buffer not yet released; the ones the entity still
  // held go to the returned queue when there is one.
  void flush(HttpStreamContext::BufferQueue* returned);
  bool isStarving() const { return m_starving; }

 private:
  enum class BufferState { Queued, Transferred, Notified };
  struct BufferInfo {
    BufferState m_state = BufferState::Queued;
    // Bytes of the buffer the transfer covered.
    uint32_t m_filled = 0;
  };
  void push(HttpStreamNotification::Type type, void* buffer, uint32_t size);
  // Takes the entity's buffers that end at or before the limit.
  void collect(uint32_t limit, HttpStreamContext::BufferQueue* returned);
  void notifyTransferred(bool everything);

  std::map<void*, BufferInfo> m_bufferInfo;
  std::vector<void*> m_transferred;
  bool m_starving = false;
  SmartPointer<HttpStreamEntity> m_entity;
  SmartPointer<HttpStreamNotificationQueue> m_queue;
  uint32_t m_position = 0;
};

class HttpStreamingComponent : public HttpEngineComponent {
 public:
  HttpStreamingComponent() : HttpEngineComponent(Active, "HttpStreamingComponent") {}
  size_t getStreamCount();

 protected:
  ~HttpStreamingComponent() override = default;
  int32_t processRequestImpl(const HttpRequestContextPtr& context) override;
  int32_t onCreateImpl(const HttpRequestContextPtr& context) override;
  int32_t onErrorImpl(const ErrorDetails& error, const HttpRequestContextPtr& context) override;
  int32_t onCancelImpl(const HttpRequestContextPtr& context) override;
  void onCompleteImpl(const HttpRequestContextPtr& context) override;

 private:
  struct StreamData {
    SmartPointer<HttpStreamContext> m_context;
    SmartPointer<HttpStreamEntity> m_entity;
    uint32_t m_bytesTransferred = 0;
    bool m_isUpload = false;
    bool m_headersHandled = false;
    bool m_streamingActive = false;
    bool m_ended = false;
    // Steady milliseconds when the stream ended.
    uint64_t m_endedAtMs = 0;
    std::unique_ptr<HttpStreamNotificationDispatcher> m_dispatcher;
  };
  using StreamMap = std::map<uint32_t, std::unique_ptr<StreamData>>;

  // With the lock held; null (check failed) when the handle is unknown.
  StreamData* findStream(const HttpRequestContextPtr& context);
  // Moves the buffers queued on the context into the entity.
  void takeQueuedBuffers(StreamData& data);
  void handleHeaders(StreamData& data, const HttpRequestContextPtr& context);
  void endStream(StreamData& data);

  CriticalSection m_streamDataLock{"HttpStreamingComponent::m_streamDataLock"};
  StreamMap m_streamData;
};

}  // namespace qelservices
