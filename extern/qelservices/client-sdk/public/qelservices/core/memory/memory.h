#pragma once
// Every block the client takes or gives back goes through one pair of entry
// points: the host's allocation hook QelServicesMemAlloc and the engine's
// aligned free. Each request names a category and the source file and line
// that asked; the host uses only the size and the alignment.
#include <cstddef>
#include <cstdint>
#include <source_location>

extern "C" {
// The host's allocation hook. Serves power-of-two alignments up to 16 (a
// block is never less aligned than asked); null for any other alignment or
// when the engine allocator is exhausted.
void* QelServicesMemAlloc(size_t size, size_t alignment, void* reserved, uint32_t channel, uint32_t category,
                          const char* tag, const char* source, uint32_t line, void* reserved2);
}

namespace qelservices {

// The online-services channel of the engine (allocations and log lines).
inline constexpr uint32_t kQelServicesChannel = 0x40C00000;

// Allocation categories and their release counterparts.
enum MemCategory : uint32_t {
  MemCategory_Container = 1,
  MemCategory_Object = 2,
  MemCategory_Array = 3,
  MemCategory_FreeContainer = 4,
  MemCategory_FreeObject = 5,
  MemCategory_FreeArray = 6,
};

// Largest alignment the hook serves.
inline constexpr size_t kMaxMemAlignment = 16;

void* memAlloc(size_t size, size_t alignment, uint32_t category,
               const std::source_location& where = std::source_location::current());
void memFree(void* block, uint32_t category, const std::source_location& where = std::source_location::current());

// Ends the process with a message (container storage that could not be had:
// a standard container has no way to carry on without it).
[[noreturn]] void memFatal(const char* what);

}  // namespace qelservices
