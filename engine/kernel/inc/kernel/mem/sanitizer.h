#pragma once
// Hand-made AddressSanitizer and leak-checker support for the engine's own
// heaps. Their memory lies in the engine's address window, which the
// sanitizer does not know as heap: free space is poisoned by hand so stray
// accesses are caught, and committed ranges are leak-checker roots so blocks
// of the C++ runtime referenced only from engine memory are not reported.
// Code that walks a heap's own records inside poisoned memory is marked
// [[gnu::no_sanitize_address]].
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace mem {

inline constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

inline void PoisonRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  if (p && bytes) __asan_poison_memory_region(p, bytes);
#endif
}

inline void UnpoisonRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  if (p && bytes) __asan_unpoison_memory_region(p, bytes);
#endif
}

inline void RegisterRootRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  if (p && bytes) __lsan_register_root_region(p, bytes);
#endif
}

inline void UnregisterRootRange([[maybe_unused]] const void* p, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  if (p && bytes) __lsan_unregister_root_region(p, bytes);
#endif
}

}  // namespace mem
