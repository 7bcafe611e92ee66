/*
 * Holds HTTP bodies in memory and hands out views into them. Reads give a window onto existing
 * bytes, while writes grow the block first and return the place to fill. Size is the number of
 * bytes in use and capacity the number allocated; size must not exceed capacity. Views are
 * borrowed, and growing or clearing the body invalidates them.
 */
#include "qelservices/core/http/httpentity.h"

#include <cstring>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/memory/headerblock.h"

namespace qelservices {

HttpEntityBuffer::HttpEntityBuffer(void* data, uint32_t size, uint32_t filled) : m_filled(filled) { set(data, size); }

void HttpEntityBuffer::set(void* data, uint32_t size) {
  // A null pointer with a nonzero size collapses to an empty buffer, so later code can rely on the
  // size alone.
  if (!check(data != nullptr || size == 0, "data != NULL || size == 0", "Size is not 0 and pointer is NULL")) {
    m_data = nullptr;
    m_size = 0;
    return;
  }
  m_data = static_cast<unsigned char*>(data);
  m_size = size;
}

String HttpEntity::getText() {
  // A stream does not offer its content as one text, so it yields an empty string.
  if (m_contentType == Stream) return String();
  const HttpEntityBuffer view = getReadBuffer(0, getSize());
  if (view.isEmpty()) return String();
  return String(reinterpret_cast<const char*>(view.m_data), view.m_size);
}

HttpBinaryEntity::HttpBinaryEntity(const String& text) : HttpEntity(Text) {
  setData(text);
}

HttpBinaryEntity::~HttpBinaryEntity() { headerblock::free(m_block); }

HttpEntityBuffer HttpBinaryEntity::getReadBuffer(uint32_t offset, uint32_t size) {
  // The sum is taken in 64 bits: offset 4294967295 plus size 2 would wrap to 1 in 32 bits and pass
  // the test.
  if (uint64_t{offset} + size > m_size) {
    checkFailed("position + size <= bufferSize",
                String::format("HttpBinaryEntity cannot get buffer of size %u at position %u", size, offset),
                std::source_location::current());
    return HttpEntityBuffer();
  }
  if (size == 0) return HttpEntityBuffer();
  return HttpEntityBuffer(m_block + offset, size);
}

HttpEntityBuffer HttpBinaryEntity::getWriteBuffer(uint32_t offset, uint32_t size) {
  if (size == 0) return HttpEntityBuffer();
  const uint64_t end = uint64_t{offset} + size;
  if (!check(end <= UINT32_MAX, "offset + size <= UINT32_MAX", "HttpBinaryEntity cannot grow past 4 GB"))
    return HttpEntityBuffer();
  if (end > m_size) {
    if (end > m_capacity) {
      // Doubling keeps a body that arrives piece by piece linear in cost.
      const uint64_t doubled = uint64_t{m_capacity} * 2;
      // With capacity 100, an end of 110 reserves 200, while an end of 600 reserves exactly 600.
      // Doubling is capped at the 32-bit maximum.
      const uint64_t wanted = doubled > end ? (doubled > UINT32_MAX ? UINT32_MAX : doubled) : end;
      if (!reserve(static_cast<uint32_t>(wanted))) return HttpEntityBuffer();
    }
    m_size = static_cast<uint32_t>(end);
  }
  return HttpEntityBuffer(m_block + offset, size);
}

// The new block is obtained before the old one is freed, so a failed allocation leaves the body
// unchanged. The capacity passed in must be at least m_size, since that many bytes are copied.
bool HttpBinaryEntity::reserve(uint32_t capacity) {
  auto* block = static_cast<unsigned char*>(headerblock::alloc(capacity));
  if (!block) return false;
  if (m_size) std::memcpy(block, m_block, m_size);
  headerblock::free(m_block);
  m_block = block;
  m_capacity = capacity;
  return true;
}

bool HttpBinaryEntity::resize(uint32_t size) {
  if (size == m_size) return true;
  // Size 0 gives the memory back, whereas shrinking to another size keeps the block for reuse.
  if (size == 0) {
    headerblock::free(m_block);
    m_block = nullptr;
    m_size = 0;
    m_capacity = 0;
    return true;
  }
  if (size > m_capacity && !reserve(size)) return false;
  m_size = size;
  return true;
}

bool HttpBinaryEntity::setData(const void* bytes, uint32_t size) {
  // The old block is freed before the copy, so the source bytes must not lie inside this entity. A
  // later failure leaves the body empty.
  if (!resize(0)) return false;
  if (size == 0) return true;
  if (!check(bytes != nullptr, "bytes != NULL", "Size is not 0 and pointer is NULL")) return false;
  if (!resize(size)) return false;
  std::memcpy(m_block, bytes, size);
  return true;
}

bool HttpBinaryEntity::setData(const String& text) {
  const size_t length = text.getLength();
  if (!check(length <= UINT32_MAX, "length <= UINT32_MAX", "HttpBinaryEntity cannot hold 4 GB")) return false;
  return setData(text.getUtf8(), static_cast<uint32_t>(length));
}

}  // namespace qelservices
