#pragma once
// mimalloc as an allocator peer, opened at run time: Mi().alloc stays null
// when the library (or one of its two entries) is missing.
#include <cstddef>

#include "win32/library.h"

namespace benchpeer {

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

struct MimallocLib {
  AllocFn alloc = nullptr;
  FreeFn free = nullptr;
  MimallocLib() {
    win32::HMODULE lib = win32::LoadLibraryA("libmimalloc.so.2");
    if (!lib) return;
    alloc = reinterpret_cast<AllocFn>(win32::GetProcAddress(lib, "mi_malloc"));
    free = reinterpret_cast<FreeFn>(win32::GetProcAddress(lib, "mi_free"));
    if (!alloc || !free) alloc = nullptr;
  }
};

inline MimallocLib& Mi() {
  static MimallocLib lib;
  return lib;
}

}  // namespace benchpeer
