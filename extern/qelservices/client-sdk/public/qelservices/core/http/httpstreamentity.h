#pragma once
// A streamed body: a window of the application's buffers, oldest first,
// that covers a range of body offsets. Buffers are queued by whoever feeds
// or drains the stream and dropped once the transfer has gone past them;
// the transport reads from and writes straight into them.
#include <cstdint>
#include <deque>

#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/memory/containerallocator.h"

namespace qelservices {

class HttpStreamEntity : public HttpEntity {
 public:
  using Queue = std::deque<HttpEntityBuffer, ContainerAllocator<HttpEntityBuffer>>;

  HttpStreamEntity() : HttpEntity(Stream) {}

  // The announced body size (0 until set).
  uint32_t getSize() const override { return m_size; }
  // The part of the queued buffer that holds the offset, cut to the size;
  // empty when the offset is not buffered.
  HttpEntityBuffer getReadBuffer(uint32_t offset, uint32_t size) override;
  HttpEntityBuffer getWriteBuffer(uint32_t offset, uint32_t size) override { return getReadBuffer(offset, size); }

  // Once per entity ("HttpStreamEntity size already set" on a second call,
  // which still stores the size).
  void setSize(uint32_t size);
  bool isSizeSet() const { return m_sizeIsSet; }

  // Appends a buffer after the buffered range; false (nothing queued) for
  // an empty buffer or one that would carry the range past 4 GB.
  bool queueBuffer(const HttpEntityBuffer& buffer);
  // Removes and returns, oldest first, the buffers that end at or before
  // the offset.
  Queue takeCompletedBuffers(uint32_t offset);

  bool hasBuffers() const { return !m_buffers.empty(); }
  // The first buffered offset and the offset just past the last buffered
  // byte (equal when nothing is queued).
  uint32_t getBufferedBegin() const { return m_bufferedBegin; }
  uint32_t getBufferedEnd() const { return m_bufferedEnd; }
  bool isBuffered(uint32_t offset) const { return offset >= m_bufferedBegin && offset < m_bufferedEnd; }

 protected:
  ~HttpStreamEntity() override = default;

 private:
  Queue m_buffers;
  uint32_t m_bufferedBegin = 0;
  uint32_t m_bufferedEnd = 0;
  uint32_t m_size = 0;
  bool m_sizeIsSet = false;
};

}  // namespace qelservices
