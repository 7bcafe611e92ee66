/*
 * Moves an HTTP request or response body through buffers that the application supplies, and
 * reports progress to it through a notification queue. onCreateImpl ties a stream context to a
 * request and stores the state under the request handle. Each processRequestImpl pass then takes
 * in newly queued buffers, reads the headers if still needed, and has the dispatcher turn the byte
 * count into buffer releases, pausing the request when it runs out of buffers. The callbacks share
 * the table under m_streamDataLock. After an error the entry stays until the notifications are
 * read or expire, and onCompleteImpl erases it.
 */
#include "qelservices/core/http/httpstreamingcomponent.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httplog.h"

namespace qelservices {

namespace {

void logStreaming(const HttpEngineComponent& component, LogLevel level, uint32_t handle, const char* text) {
  logRequest(level, handle, [&](LogStream& s) { s << component.getName() << text; });
}

}  // namespace

// --- dispatcher ------------------------------------------------------------

bool HttpStreamNotificationDispatcher::addBuffer(void* address) {
  const auto found = m_bufferInfo.find(address);
  // A released buffer may come back: the application reuses its memory.
  if (found != m_bufferInfo.end() && found->second.m_state == BufferState::Notified) {
    found->second = BufferInfo();
    return true;
  }
  // Reached for a new address or for one that is not yet Notified. In the second case emplace
  // leaves the existing record alone and the check fails, so one address cannot be in the stream
  // twice at once.
  const bool inserted = m_bufferInfo.emplace(address, BufferInfo()).second;
  return check(inserted, "insertRet.second == true",
               String::format("Buffer info already present : %p", address).c_str());
}

void HttpStreamNotificationDispatcher::push(HttpStreamNotification::Type type, void* buffer, uint32_t size) {
  HttpStreamNotification notification;
  notification.m_type = type;
  notification.m_buffer = buffer;
  notification.m_size = size;
  m_queue->pushNotification(notification);
}

void HttpStreamNotificationDispatcher::collect(uint32_t limit, HttpStreamContext::BufferQueue* returned) {
  // Taken before takeCompletedBuffers advances the beginning. From here start follows the offset
  // of each buffer, which is why a skipped buffer must add its size too.
  uint32_t start = m_entity->getBufferedBegin();
  for (const HttpEntityBuffer& buffer : m_entity->takeCompletedBuffers(limit)) {
    const auto info = m_bufferInfo.find(buffer.m_data);
    if (!check(info != m_bufferInfo.end(), "bufferIt != m_bufferInfo.end()",
               String::format("No buffer info for buffer : %p", static_cast<void*>(buffer.m_data)).c_str())) {
      start += buffer.m_size;
      continue;
    }
    // With m_position 120 and buffers of 100 and 50 bytes from offset 0, the first gets 100 filled
    // bytes and the second 20. A buffer that starts at or past the position gets 0.
    const uint32_t covered = m_position > start ? m_position - start : 0;
    info->second.m_filled = covered < buffer.m_size ? covered : buffer.m_size;
    if (info->second.m_state == BufferState::Queued) {
      info->second.m_state = BufferState::Transferred;
      m_transferred.push_back(buffer.m_data);
    }
    if (returned) returned->push_back(HttpStreamContext::Buffer{buffer.m_data, buffer.m_size, 0});
    start += buffer.m_size;
  }
}

void HttpStreamNotificationDispatcher::notifyTransferred(bool everything) {
  // Released in the order the transfer passed them.
  for (void* address : m_transferred) {
    BufferInfo& info = m_bufferInfo[address];
    if (info.m_state != BufferState::Transferred) continue;
    info.m_state = BufferState::Notified;
    push(HttpStreamNotification::BufferReleased, address, info.m_filled);
  }
  m_transferred.clear();
  // The second pass serves flush: it also releases records that are not on the transferred list,
  // in the order of the map.
  if (!everything) return;
  for (auto& [address, info] : m_bufferInfo) {
    if (info.m_state == BufferState::Notified) continue;
    info.m_state = BufferState::Notified;
    push(HttpStreamNotification::BufferReleased, address, info.m_filled);
  }
}

void HttpStreamNotificationDispatcher::update(uint32_t bytesTransferred) {
  m_position = bytesTransferred;
  const bool sizeReached = m_entity->isSizeSet() && bytesTransferred >= m_entity->getSize();
  // Past the end of the stream every buffer left is done with, the last
  // one partly filled and any further ones unused.
  collect(sizeReached ? UINT32_MAX : bytesTransferred, nullptr);
  notifyTransferred(false);
  // Tested after the completed buffers are gone. BuffersNeeded goes out only when starvation
  // begins, so repeated passes without a buffer do not fill the notification queue.
  const bool starving = !sizeReached && !m_entity->isBuffered(bytesTransferred);
  if (starving && !m_starving) push(HttpStreamNotification::BuffersNeeded, nullptr, 0);
  m_starving = starving;
}

// Empties the entity whatever the position. The filled counts still come from m_position, so they
// reach as far as the last update.
void HttpStreamNotificationDispatcher::flush(HttpStreamContext::BufferQueue* returned) {
  collect(UINT32_MAX, returned);
  notifyTransferred(true);
}

// --- component -------------------------------------------------------------

size_t HttpStreamingComponent::getStreamCount() {
  ScopedLock guard(m_streamDataLock);
  return m_streamData.size();
}

// Callers hold m_streamDataLock. The table owns the object, so the pointer is valid only until the
// entry is erased.
HttpStreamingComponent::StreamData* HttpStreamingComponent::findStream(const HttpRequestContextPtr& context) {
  const auto it = m_streamData.find(context->getHandle());
  if (it != m_streamData.end()) return it->second.get();
  check(false, "it != m_streamData.end()", (getName() + " http request handle not found").c_str());
  return nullptr;
}

void HttpStreamingComponent::takeQueuedBuffers(StreamData& data) {
  for (const HttpStreamContext::Buffer& buffer : data.m_context->takeBuffers()) {
    // An upload buffer arrives full of data to send, a download buffer arrives empty.
    const uint32_t filled = data.m_isUpload ? buffer.m_size : 0;
    // The record must exist before the entity takes the buffer, as collect looks it up by address.
    if (!data.m_dispatcher->addBuffer(buffer.m_data)) continue;
    if (!data.m_entity->queueBuffer(HttpEntityBuffer(buffer.m_data, buffer.m_size, filled))) {
      // Past 4 GB of buffered range: the application gets it straight back.
      HttpStreamContext::BufferQueue back;
      back.push_back(buffer);
      data.m_context->returnBuffers(back);
    }
  }
}

// Binds a request to its stream context. A request without streaming is left alone, while each
// refusal of a streaming one sets an error on the request before kNotBound is returned.
int32_t HttpStreamingComponent::onCreateImpl(const HttpRequestContextPtr& context) {
  const HttpStreamData stream = context->getStreamData();
  if (!stream.m_isStreaming || !stream.m_streamContext) return kNotBound;
  const uint32_t handle = context->getHandle();
  const bool isUpload = context->getMethod() != HttpMethod::GET;
  if (stream.m_streamContext->isAlreadyUsed()) {
    logStreaming(*this, LogLevel_Error, handle, " failed to start streaming : HttpStreamContext is invalid (already used)");
    context->setToError(ErrorDetails::at(HttpError_StreamContextUsed, "HttpStreamContext is invalid (already used)"));
    return kNotBound;
  }
  const HttpEntityPtr entity = isUpload ? context->getRequestBody() : context->getResponseBody();
  if (isUpload && (!entity || entity->getSize() == 0)) {
    logStreaming(*this, LogLevel_Error, handle, " cannot start upload stream request: Content-Length is zero");
    context->setToError(ErrorDetails::at(HttpError_StreamEmptyUpload, "Http stream Content-Length is zero"));
    return kNotBound;
  }
  if (!check(entity && entity->getContentType() == HttpEntity::Stream, "entity->getContentType() == HttpEntity::Stream",
             (getName() + " entity is not a streaming entity").c_str())) {
    context->setToError(ErrorDetails::at(HttpError_TransferFailed, "Http stream entity is not a streaming entity"));
    return kNotBound;
  }
  // Linked only after the checks above, so a request refused by them does not use up the stream
  // context.
  if (!stream.m_streamContext->linkStreamingComponent(this, handle)) {
    // Another request linked it between the test and the link.
    logStreaming(*this, LogLevel_Error, handle, " failed to start streaming : HttpStreamContext is invalid (already used)");
    context->setToError(ErrorDetails::at(HttpError_StreamContextUsed, "HttpStreamContext is invalid (already used)"));
    return kNotBound;
  }
  auto data = std::make_unique<StreamData>();
  data->m_context = stream.m_streamContext;
  data->m_entity = SmartPointer<HttpStreamEntity>(static_cast<HttpStreamEntity*>(entity.get()));
  data->m_isUpload = isUpload;
  // An upload can start at once, while a download stays inactive until handleHeaders knows the
  // size.
  data->m_streamingActive = isUpload;
  data->m_dispatcher = std::make_unique<HttpStreamNotificationDispatcher>(
      data->m_entity, stream.m_streamContext->getNotificationQueue());
  // The lock can wait until after this step: data is still local, and the other callbacks reach it
  // only through the table.
  takeQueuedBuffers(*data);
  ScopedLock guard(m_streamDataLock);
  m_streamData[handle] = std::move(data);
  return kKeep;
}

void HttpStreamingComponent::handleHeaders(StreamData& data, const HttpRequestContextPtr& context) {
  const uint32_t status = context->getStatusCode();
  // Nothing is marked as handled while the status is 0, so the next pass tries again.
  if (status == 0) return;
  const uint32_t handle = context->getHandle();
  if (data.m_isUpload) {
    if (status > 399) {
      logRequest(LogLevel_Warning, handle, [&](LogStream& s) {
        s << "Upload stream encountered erroneous status code " << status << ", interrupting the request.";
      });
      data.m_streamingActive = false;
      context->setToInterrupted();
      return;
    }
    data.m_headersHandled = true;
    return;
  }
  const HttpHeader headers = context->getResponse().m_headers;
  const int64_t length = headers.getContentLength();
  // Sizes and offsets are 32 bits wide here, so a longer body or a negative length does not enter
  // this branch. A length of 0 does.
  if (length >= 0 && length <= UINT32_MAX) {
    logStreaming(*this, LogLevel_Debug, handle, " received status code and Content-Length");
    const uint32_t size = static_cast<uint32_t>(length);
    data.m_context->setTotalSize(size);
    // setSize checks that it runs once per entity, and m_headersHandled keeps later passes from
    // coming back here.
    data.m_entity->setSize(size);
    HttpStreamNotification notification;
    notification.m_type = HttpStreamNotification::StreamSizeAvailable;
    notification.m_size = size;
    data.m_context->getNotificationQueue()->pushNotification(notification);
    data.m_headersHandled = true;
    // Set after the size notification is queued, so the application meets StreamSizeAvailable
    // before the first BuffersNeeded.
    data.m_streamingActive = true;
  } else if (equalsNoCase(trimBlanks(headers.get("Transfer-Encoding").view()), "chunked")) {
    logStreaming(*this, LogLevel_Debug, handle, " received status code and Transfer-encoding=chunked");
    logRequestText(LogLevel_Warning, handle,
                   "Http streaming doesn't support chunked encoding, terminating the stream operation.");
    context->setToError(ErrorDetails::at(HttpError_StreamChunked, "Http streaming doesn't support chunked encoding."));
  }
}

void HttpStreamingComponent::endStream(StreamData& data) {
  data.m_ended = true;
  data.m_endedAtMs = getSteadyTimeNowMs();
}

int32_t HttpStreamingComponent::processRequestImpl(const HttpRequestContextPtr& context) {
  ScopedLock guard(m_streamDataLock);
  const uint32_t handle = context->getHandle();
  // Resuming lasts from the pass that found buffers again until the next one, which turns it into
  // Processing here, before the state is read below.
  if (context->getState() == HttpRequestState::Resuming) {
    logStreaming(*this, LogLevel_Debug, handle, " set request to processing after resuming");
    context->setToProcessing();
  }
  StreamData* data = findStream(context);
  if (!data) return kDone;
  const HttpRequestState state = context->getState();
  if (state != HttpRequestState::Canceled && state != HttpRequestState::Error && !data->m_ended) {
    // Buffers the application queued since the last pass join the stream.
    takeQueuedBuffers(*data);
    data->m_bytesTransferred = data->m_isUpload ? context->bytesSent().load() : context->bytesReceived().load();
    if (!data->m_headersHandled) handleHeaders(*data, context);
    if (data->m_streamingActive) {
      data->m_dispatcher->update(data->m_bytesTransferred);
      // Read again because handleHeaders may have set the request to error or interrupted since
      // the first read.
      const HttpRequestState now = context->getState();
      if (now == HttpRequestState::Paused && !data->m_dispatcher->isStarving()) {
        logStreaming(*this, LogLevel_Debug, handle, " set request to resuming");
        context->setToResuming();
      } else if (now == HttpRequestState::Processing && data->m_dispatcher->isStarving()) {
        logStreaming(*this, LogLevel_Debug, handle, " set request to pause");
        context->setToPaused();
      }
    }
  }
  const bool transferred = data->m_entity->isSizeSet() && data->m_bytesTransferred == data->m_entity->getSize() &&
                           !data->m_dispatcher->isStarving();
  // Drained means that no buffer is left in the entity or the context and no notification is
  // pending. Without it even a full transfer is kept, so the application can still collect its
  // last BufferReleased.
  const bool drained = !data->m_entity->hasBuffers() && data->m_context->getQueuedBufferCount() == 0 &&
                       data->m_context->getNotificationQueue()->getTotalPendingCount() == 0;
  // An application that stopped listening holds the request no longer
  // than its notifications would have lived.
  const bool abandoned =
      data->m_ended && getSteadyTimeNowMs() - data->m_endedAtMs >= HttpStreamContext::kNotificationLifetimeMs;
  if ((drained && (data->m_ended || transferred)) || abandoned) {
    logStreaming(*this, LogLevel_Debug, handle, " request streaming is complete");
    return kDone;
  }
  return kKeep;
}

int32_t HttpStreamingComponent::onErrorImpl(const ErrorDetails&, const HttpRequestContextPtr& context) {
  ScopedLock guard(m_streamDataLock);
  StreamData* data = findStream(context);
  if (!data) return kDone;
  endStream(*data);
  HttpStreamNotification notification;
  notification.m_type = HttpStreamNotification::StreamError;
  // Queued ahead of the flush, so StreamError comes before the releases that flush adds.
  data->m_context->getNotificationQueue()->pushNotification(notification);
  // The entity lets every buffer go: none will be written or sent again.
  data->m_dispatcher->flush(nullptr);
  // The entry stays so that processRequestImpl can hold the request until these notifications are
  // read or their lifetime is over.
  return kKeep;
}

int32_t HttpStreamingComponent::onCancelImpl(const HttpRequestContextPtr& context) {
  ScopedLock guard(m_streamDataLock);
  StreamData* data = findStream(context);
  if (!data) return kDone;
  HttpStreamContext::BufferQueue returned;
  data->m_dispatcher->flush(&returned);
  data->m_context->returnBuffers(returned);
  endStream(*data);
  data->m_context->setDone();
  // An interrupted request is kept so that its notifications can still be read, otherwise the
  // component is done at once.
  return context->getState() == HttpRequestState::Interrupted ? kKeep : kDone;
}

void HttpStreamingComponent::onCompleteImpl(const HttpRequestContextPtr& context) {
  ScopedLock guard(m_streamDataLock);
  if (!findStream(context)) return;
  const auto it = m_streamData.find(context->getHandle());
  // setDone goes through the entry, so it must come before the erase that destroys it.
  it->second->m_context->setDone();
  m_streamData.erase(it);
}

}  // namespace qelservices
