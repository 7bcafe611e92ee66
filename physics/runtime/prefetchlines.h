#pragma once
// Asking for memory ahead of a pass that will touch it.
#include <cstddef>
#include <cstdint>

namespace motion {

// Asks for every cache line the object lies on (a hint: nothing waits).
inline void PrefetchLines(const void* object, size_t size) {
  const auto first = reinterpret_cast<uintptr_t>(object) & ~uintptr_t{63};
  const auto last = reinterpret_cast<uintptr_t>(object) + size - 1;
  for (uintptr_t line = first; line <= last; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace motion
