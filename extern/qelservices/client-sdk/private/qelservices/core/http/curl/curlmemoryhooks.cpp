/*
 * Gives libcurl a matching set of memory functions over headerblock. Blocks made by any of them
 * must be released through curlFree or curlRealloc.
 */
#include "qelservices/core/http/curl/curlmemoryhooks.h"

#include <cstdint>
#include <cstring>

#include "qelservices/core/memory/headerblock.h"

namespace qelservices {

void* curlMalloc(size_t size) { return headerblock::alloc(size); }

void curlFree(void* block) { headerblock::free(block); }

// Always moves to a new block and copies the smaller size: 16 bytes when going from 16 to 64 or
// from 64 to 16. Size 0 frees the old block even if the new one is null.
void* curlRealloc(void* block, size_t size) {
  if (!block) return curlMalloc(size);
  void* grown = curlMalloc(size);
  if (size != 0 && !grown) return nullptr;  // the old block stays valid, as realloc promises
  const size_t old = headerblock::sizeOf(block);
  if (grown) std::memcpy(grown, block, old < size ? old : size);
  curlFree(block);
  return grown;
}

char* curlStrdup(const char* text) {
  if (!text) return nullptr;
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(curlMalloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

void* curlCalloc(size_t count, size_t size) {
  // Dividing tests the product without computing it, as a wrapped product would yield a block too
  // small for its elements.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const size_t total = count * size;
  void* block = curlMalloc(total);
  if (block) std::memset(block, 0, total);
  return block;
}

}  // namespace qelservices
