#pragma once
// Hand-made AddressSanitizer and leak-checker support for the engine's own
// heaps. Their memory lies in the engine's address window, which the
// sanitizer does not know as heap: free space is poisoned by hand so stray
// accesses are caught, and committed ranges are leak-checker roots so blocks
// of the C++ runtime referenced only from engine memory are not reported.
// Code that walks a heap's own records inside poisoned memory is marked
// [[gnu::no_sanitize_address]].
#include <cstddef>

#include "platform/sanitizers.h"

#if TARSK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace mem {

inline constexpr bool kAddressSanitizer = TARSK_ADDRESS_SANITIZER != 0;

inline void PoisonRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if TARSK_ADDRESS_SANITIZER
  if (p && bytes) __asan_poison_memory_region(p, bytes);
#endif
}

inline void UnpoisonRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if TARSK_ADDRESS_SANITIZER
  if (p && bytes) __asan_unpoison_memory_region(p, bytes);
#endif
}

inline void RegisterRootRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if TARSK_ADDRESS_SANITIZER
  if (p && bytes) __lsan_register_root_region(p, bytes);
#endif
}

inline void UnregisterRootRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if TARSK_ADDRESS_SANITIZER
  if (p && bytes) __lsan_unregister_root_region(p, bytes);
#endif
}

}  // namespace mem
