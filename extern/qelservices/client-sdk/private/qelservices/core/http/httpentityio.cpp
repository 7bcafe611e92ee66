/*
 * Moves body bytes between an entity and a transfer while tracking a position. The reader hands
 * out a view and advances in a separate step, so a caller can report how much it really used. The
 * writer copies and advances at once. Both add to optional shared counters, which other code can
 * watch for progress.
 */
#include "qelservices/core/http/httpentityio.h"

#include <cstdio>
#include <cstring>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpstreamentity.h"

namespace qelservices {

uint32_t HttpEntityReader::getRemaining() const {
  const uint32_t size = m_entity ? m_entity->getSize() : 0;
  // A position at or beyond the end gives 0; the plain subtraction would wrap.
  return m_position < size ? size - m_position : 0;
}

HttpEntityBuffer HttpEntityReader::getNextBuffer(uint32_t maximum) {
  const uint32_t left = getRemaining();
  const uint32_t count = left < maximum ? left : maximum;
  if (count == 0) return HttpEntityBuffer();
  return m_entity->getReadBuffer(m_position, count);
}

void HttpEntityReader::consume(uint32_t count) {
  m_position += count;
  if (m_bytesSent) m_bytesSent->fetch_add(count, std::memory_order_relaxed);
}

// Moves the read position, for instance to send a body again, and tells whether reading can go on
// from there. For a stream the position is changed even when the answer is false.
bool HttpEntityReader::seek(int64_t offset, int origin) {
  check(origin == SEEK_SET, "origin == SEEK_SET", "Only SEEK_SET is currently supported");
  if (offset < 0 || offset > UINT32_MAX || !m_entity) return false;
  auto* stream = m_entity->getContentType() == HttpEntity::Stream ? static_cast<HttpStreamEntity*>(m_entity.get())
                                                                   : nullptr;
  // A stream whose size is not set yet has no end to clamp against, so its position is taken as
  // given.
  const bool sizeKnown = !stream || stream->isSizeSet();
  const uint32_t size = m_entity->getSize();
  uint32_t position = static_cast<uint32_t>(offset);
  // An empty body has no last byte to clamp to: size - 1 would wrap.
  if (sizeKnown && position > size) position = size ? size - 1 : 0;
  m_position = position;
  if (!stream) return true;
  if (stream->isSizeSet() && m_position >= size) return true;
  // A stream can resume just inside the range it still has buffered; the end of that range is
  // exclusive.
  return stream->hasBuffers() && m_position >= stream->getBufferedBegin() && m_position < stream->getBufferedEnd();
}

uint32_t HttpEntityWriter::write(const void* data, uint32_t size) {
  if (!check(data != nullptr, "buffer != NULL", "Buffer is NULL")) return 0;
  if (size == 0 || !m_entity) return 0;
  const HttpEntityBuffer room = m_entity->getWriteBuffer(m_position, size);
  // The entity may offer less room than asked for. The count returned can therefore be below size,
  // and the caller must compare the two.
  const uint32_t count = room.m_size < size ? room.m_size : size;
  if (count) std::memcpy(room.m_data, data, count);
  m_position += count;
  if (m_bytesReceived) m_bytesReceived->fetch_add(count, std::memory_order_relaxed);
  return count;
}

}  // namespace qelservices
