#pragma once
// A player's memory context: the host's heap word and the pool set that
// PlyxMem serves small blocks from.
#include <cstddef>
#include <cstdint>

namespace plyx {

struct PlyxPoolSet;

struct MemContext {
  void* heap = nullptr;             // the host's allocator for this context, passed through
  PlyxPoolSet* pools = nullptr;     // null: every request goes to the heap callbacks

  // Typed entry points for the core's common records, 8-byte aligned (the
  // script value tags need it); null when memory is exhausted. The core,
  // which knows the records, defines them. Blocks go back through
  // PlyxMem::FreeEntry.
  static void* AllocObject(MemContext* context);
  static void* AllocFunction(MemContext* context);
  static void* AllocCoreRecord(MemContext* context);  // sprite references
  static void* AllocStringRecord(MemContext* context);
  static void* AllocDouble(MemContext* context);
  static void* AllocBox(MemContext* context);         // named-value cells
  static void* Alloc(MemContext* context, size_t n);
};

// Host callbacks. The heap pair serves every block that no pool serves; the
// page pair supplies page-size, page-aligned pages to the pools.
using PlyxHeapAllocFn = void* (*)(size_t size, size_t alignment, MemContext* context, const uint32_t* tag);
using PlyxHeapFreeFn = void (*)(void* block);
using PlyxPageAllocFn = void* (*)(MemContext* context);
using PlyxPageFreeFn = void (*)(void* page, MemContext* context);

}  // namespace plyx
