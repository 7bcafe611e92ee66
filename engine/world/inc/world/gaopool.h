#pragma once
// Blocks of world objects shared by the main and loading threads. Each
// block threads a free list through its free objects in ascending order, so
// allocation takes the lowest free object of the first block that has one;
// a block whose last object returns is freed.
#include <cstddef>
#include <cstdint>

namespace gaopool {

// Objects per block; set by the world manager before the first object.
void SetBlockSize(uint32_t objects);
uint32_t GetBlockSize();
// Memory for one object, or null when a new block cannot be allocated.
void* Alloc(size_t size);
void Free(void* object);
uint32_t GetBlockCount();
// True when the address is an object slot of the pool: a world object.
bool Owns(const void* object);
// Frees every block; for shutdown and tests, with no object left alive.
void Reset();

}  // namespace gaopool
