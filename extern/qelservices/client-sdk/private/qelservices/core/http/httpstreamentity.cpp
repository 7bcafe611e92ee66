/*
 * Presents a queue of application buffers as one continuous range of stream offsets, from
 * m_bufferedBegin to m_bufferedEnd. Queuing moves the end, taking completed buffers moves the
 * beginning, and reads find their buffer by walking from the front.
 */
#include "qelservices/core/http/httpstreamentity.h"

#include "qelservices/core/helpers/check.h"

namespace qelservices {

HttpEntityBuffer HttpStreamEntity::getReadBuffer(uint32_t offset, uint32_t size) {
  if (size == 0 || !isBuffered(offset)) return HttpEntityBuffer();
  uint32_t start = m_bufferedBegin;
  for (const HttpEntityBuffer& buffer : m_buffers) {
    if (offset < start + buffer.m_size) {
      // With buffers of 100 and 50 bytes from offset 0, offset 120 lands in the second one: skip
      // is 20 and left is 30.
      const uint32_t skip = offset - start;
      const uint32_t left = buffer.m_size - skip;
      return HttpEntityBuffer(buffer.m_data + skip, left < size ? left : size, buffer.m_filled);
    }
    start += buffer.m_size;
  }
  return HttpEntityBuffer();
}

void HttpStreamEntity::setSize(uint32_t size) {
  check(!m_sizeIsSet, "m_sizeIsSet == false", "HttpStreamEntity size already set");
  check(m_size == 0, "m_size == 0", "HttpStreamEntity size already set");
  m_size = size;
  m_sizeIsSet = true;
}

bool HttpStreamEntity::queueBuffer(const HttpEntityBuffer& buffer) {
  // Summed in 64 bits, since a 32-bit sum would wrap and slip under the limit.
  if (buffer.isEmpty() || uint64_t{m_bufferedEnd} + buffer.m_size > UINT32_MAX) return false;
  m_buffers.push_back(buffer);
  m_bufferedEnd += buffer.m_size;
  return true;
}

HttpStreamEntity::Queue HttpStreamEntity::takeCompletedBuffers(uint32_t offset) {
  Queue done;
  while (!m_buffers.empty() && m_bufferedBegin + m_buffers.front().m_size <= offset) {
    m_bufferedBegin += m_buffers.front().m_size;
    done.push_back(m_buffers.front());
    m_buffers.pop_front();
  }
  return done;
}

}  // namespace qelservices
