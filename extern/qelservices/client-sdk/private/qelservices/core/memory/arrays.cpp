/*
 * Allocates arrays with a small header in front of the first element, so that the count and the
 * start of the block can be found from the array pointer alone.
 */
#include "qelservices/core/memory/arrays.h"

#include <cstdint>

namespace qelservices {

namespace {
// The header needs 8 bytes for two 32-bit values and grows with the alignment to keep the elements
// aligned. With alignment 16, the count sits at offset 8 and the header size at 12.
size_t headerSizeFor(size_t alignment) { return alignment > 8 ? alignment : 8; }
}  // namespace

void* arrayAlloc(uint32_t count, size_t elementSize, size_t alignment, const std::source_location& where) {
  if (count == 0) return nullptr;
  const size_t header = headerSizeFor(alignment);
  // Dividing avoids the overflow that the multiplication below could run into.
  if (elementSize != 0 && count > (SIZE_MAX - header) / elementSize) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(memAlloc(header + count * elementSize, alignment, MemCategory_Array, where));
  if (!block) return nullptr;
  uint8_t* array = block + header;
  reinterpret_cast<uint32_t*>(array)[-2] = count;
  reinterpret_cast<uint32_t*>(array)[-1] = static_cast<uint32_t>(header);
  return array;
}

void arrayFree(void* array, const std::source_location& where) {
  if (!array) return;
  memFree(static_cast<uint8_t*>(array) - arrayHeaderSize(array), MemCategory_FreeArray, where);
}

uint32_t arrayCount(const void* array) { return static_cast<const uint32_t*>(array)[-2]; }
uint32_t arrayHeaderSize(const void* array) { return static_cast<const uint32_t*>(array)[-1]; }

}  // namespace qelservices
