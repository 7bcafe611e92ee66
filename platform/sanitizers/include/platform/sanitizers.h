#pragma once
// Which sanitizer this translation unit is compiled with, for GCC and clang
// alike: GCC defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang
// answers through __has_feature only. Code that poisons its own heaps,
// registers leak-checker roots or sizes stacks for a sanitizer tests these
// two macros (both always defined, 0 or 1) and nothing else.
#if defined(__SANITIZE_ADDRESS__)
#define TARSK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARSK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TARSK_ADDRESS_SANITIZER
#define TARSK_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define TARSK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARSK_THREAD_SANITIZER 1
#endif
#endif
#ifndef TARSK_THREAD_SANITIZER
#define TARSK_THREAD_SANITIZER 0
#endif
