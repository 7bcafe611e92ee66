#pragma once
// Blocks that remember their own size: a 16-byte header {size, header
// size} in front of the bytes handed out, so the bytes stay 16-aligned and
// a block can be freed or resized from its address alone. Used for memory
// handed to the transport library and for entity bodies.
#include <cstddef>

namespace qelservices::headerblock {

inline constexpr size_t kHeaderSize = 16;

// Null for 0 bytes, for a size whose header would overflow, or when the
// allocation hook has nothing left.
void* alloc(size_t size);
void free(void* bytes);
// The usable size recorded at allocation (0 for null).
size_t sizeOf(const void* bytes);

}  // namespace qelservices::headerblock
