#pragma once
// AddressSanitizer and LeakSanitizer support for the library's own heaps.
// Our pages come from the address window, not from malloc, so the sanitizers
// know nothing of them: committed page runs are registered as leak-checker
// roots (blocks of the C heap referenced only from our heaps are not leaks),
// and released ranges are unpoisoned so that a later mapping of the same
// addresses starts clean. Without a sanitizer these do nothing.
#include <cstddef>

#include "platform/sanitizers.h"

#if TARSK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define TOLLIX_NO_ASAN __attribute__((no_sanitize_address))
#else
#define TOLLIX_NO_ASAN
#endif

namespace Tollix::MemSanitizer {

inline void Poison(const void* address, size_t size) {
#if TARSK_ADDRESS_SANITIZER
  if (address && size) ASAN_POISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

inline void Unpoison(const void* address, size_t size) {
#if TARSK_ADDRESS_SANITIZER
  if (address && size) ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

inline void RegisterRoot(const void* address, size_t size) {
#if TARSK_ADDRESS_SANITIZER
  if (address && size) __lsan_register_root_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

inline void UnregisterRoot(const void* address, size_t size) {
#if TARSK_ADDRESS_SANITIZER
  if (address && size) __lsan_unregister_root_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

}  // namespace Tollix::MemSanitizer
