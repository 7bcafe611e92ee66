#pragma once
// Between the allocator and its per-thread caches of small blocks.
#include <cstdint>

namespace mem {

class Allocator;

// A number no other allocator of the process gets.
uint64_t NextAllocatorId();
// Called first when an allocator is deleted: its caches drop their blocks
// (which go with the pools) and are freed by their threads.
void ForgetThreadCaches(Allocator* owner);

}  // namespace mem
