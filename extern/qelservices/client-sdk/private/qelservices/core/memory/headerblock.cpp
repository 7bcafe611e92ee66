/*
 * Allocates byte blocks that remember their size in a header just before the returned pointer.
 * free and sizeOf read that header back, so they accept only null or a pointer that alloc
 * returned.
 */
#include "qelservices/core/memory/headerblock.h"

#include <cstdint>
#include <cstring>

#include "qelservices/core/memory/memory.h"

namespace qelservices::headerblock {

namespace {

struct Header {
  uint64_t m_size;
  uint64_t m_headerSize;
};
static_assert(sizeof(Header) == kHeaderSize);

}  // namespace

void* alloc(size_t size) {
  // The upper limit keeps the sum below from wrapping. A request for 100 bytes allocates 116, as
  // the header takes 16.
  if (size == 0 || size > SIZE_MAX - kHeaderSize) return nullptr;
  auto* block = static_cast<unsigned char*>(memAlloc(size + kHeaderSize, kMaxMemAlignment, MemCategory_Array));
  if (!block) return nullptr;
  const Header header{size, kHeaderSize};
  std::memcpy(block, &header, sizeof header);
  return block + kHeaderSize;
}

void free(void* bytes) {
  if (!bytes) return;
  auto* at = static_cast<unsigned char*>(bytes);
  Header header;
  std::memcpy(&header, at - kHeaderSize, sizeof header);
  memFree(at - header.m_headerSize, MemCategory_FreeArray);
}

size_t sizeOf(const void* bytes) {
  if (!bytes) return 0;
  Header header;
  std::memcpy(&header, static_cast<const unsigned char*>(bytes) - kHeaderSize, sizeof header);
  return static_cast<size_t>(header.m_size);
}

}  // namespace qelservices::headerblock
