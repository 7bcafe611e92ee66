#pragma once
// Asking for memory ahead of a pass that will touch it.
#include <cstddef>
#include <cstdint>

namespace motion {

// Asks for every cache line the object lies on (a hint: nothing waits).
// The lines from the first one for as many as the size fills, then the
// line of the last byte (the one before it again when the object ends on
// it): a count fixed by the size, where a loop to the last line ran one
// more time or not by the object's place and mispredicted its end.
inline void PrefetchLines(const void* object, size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(object);
  const uintptr_t first = start & ~uintptr_t{63};
  for (size_t k = 0; k < (size + 63) / 64; ++k) __builtin_prefetch(reinterpret_cast<const void*>(first + 64 * k));
  __builtin_prefetch(reinterpret_cast<const void*>(start + size - 1));
}

}  // namespace motion
