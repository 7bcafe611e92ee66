#pragma once
// Memory categories and the allocation convention of the navigation-mesh
// library. Every block comes from the engine allocator's aligned allocation;
// the category and the allocation name tell memory apart by subsystem.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Sextan {

// Category tag = MemCategoryBase + index.
inline constexpr uint32_t MemCategoryBase = 0xF000000u;
enum MemCategory : uint32_t {
  MemUndefined = MemCategoryBase + 0,
  MemManagers = MemCategoryBase + 1,
  MemNavMesh = MemCategoryBase + 2,
  MemNavMeshManager = MemCategoryBase + 3,
  MemContainer = MemCategoryBase + 8,
  MemStackInternal = MemCategoryBase + 9,
  MemPathFinding = MemCategoryBase + 10,
  MemStackContainer = MemCategoryBase + 11,
  MemTollix = MemCategoryBase + 12,
  MemPool = MemCategoryBase + 13,
  MemLinks = MemCategoryBase + 14,
  MemUseMemStack = MemCategoryBase + 15,
};
// Highest tag a container accepts as its own (indexes 16 to 18 have no name).
inline constexpr uint32_t MemCategoryLast = MemCategoryBase + 18;

// Name of a category (indexes 0 to 15), null for any other tag.
const char* MemCategoryName(uint32_t tag);

// The tag a container allocates with: its own when it lies in the library's
// range, MemContainer otherwise.
constexpr uint32_t ContainerCategory(uint32_t tag) {
  return (tag >= MemCategoryBase && tag <= MemCategoryLast) ? tag : MemContainer;
}

// The core library's aligned allocation (its default allocator, in the
// engine's address window). A size of 0 gives null; null means memory is
// exhausted. The category and the name are for the reader of the call site;
// the allocator does not use them.
void* AllocAligned(size_t size, size_t alignment, uint32_t category, const char* name = nullptr);
void FreeAligned(void* block);
// A size of 0 frees and gives null; a null block allocates.
void* ReallocAligned(void* block, size_t size, size_t alignment);

// Releases a block that the library filled for the host (item arrays of the
// containers that manager queries fill). Null does nothing.
void Free(void* block);

// Objects: allocated with their class name, constructed in place, destroyed
// by their destructor and released with the aligned free. A failed
// allocation gives null and constructs nothing.
template <class T, class... Args>
T* New(uint32_t category, const char* name, Args&&... args) {
  void* block = AllocAligned(sizeof(T), alignof(T), category, name);
  return block ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void Delete(T* object) {
  if (!object) return;
  void* block;
  if constexpr (std::is_polymorphic_v<T>)
    block = dynamic_cast<void*>(object);  // the most derived object's start
  else
    block = object;
  object->~T();
  FreeAligned(block);
}

// Arrays of objects keep their element count ahead of the first element so
// that they are destroyed element by element, in index order.
template <class T>
T* NewArray(uint32_t count, uint32_t category, const char* name) {
  constexpr size_t header = alignof(T) > sizeof(uint64_t) ? alignof(T) : sizeof(uint64_t);
  if (count == 0) return nullptr;
  auto* block = static_cast<unsigned char*>(AllocAligned(header + sizeof(T) * count, header, category, name));
  if (!block) return nullptr;
  *reinterpret_cast<uint64_t*>(block + header - sizeof(uint64_t)) = count;
  T* items = reinterpret_cast<T*>(block + header);
  for (uint32_t i = 0; i < count; ++i) new (items + i) T();
  return items;
}

template <class T>
uint32_t ArrayCount(const T* items) {
  return items ? static_cast<uint32_t>(*(reinterpret_cast<const uint64_t*>(items) - 1)) : 0;
}

template <class T>
void DeleteArray(T* items) {
  constexpr size_t header = alignof(T) > sizeof(uint64_t) ? alignof(T) : sizeof(uint64_t);
  if (!items) return;
  const uint32_t count = ArrayCount(items);
  for (uint32_t i = 0; i < count; ++i) items[i].~T();
  FreeAligned(reinterpret_cast<unsigned char*>(items) - header);
}

// The memory hook handed to the core library: an allocator interface whose
// operations all go through the aligned allocation in MemTollix.
class MemInterface {
 public:
  virtual ~MemInterface() = default;
  virtual void* Alloc(size_t size) = 0;
  virtual void* AllocAligned(size_t size, size_t alignment) = 0;
  virtual void* Realloc(void* block, size_t size) = 0;
  virtual void* ReallocAligned(void* block, size_t size, size_t alignment) = 0;
  virtual void Free(void* block) = 0;
};

class LibraryMemInterface : public MemInterface {
 public:
  // Nothing in this program calls these; they keep their fixed answers.
  virtual int32_t GetHeapIndex() = 0;
  virtual void* QueryExtension(uint32_t kind, uint32_t value) = 0;
  virtual uint32_t GetMinimumAlignment() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetVersion();
  virtual uint32_t GetUsedBytes();
  virtual uint32_t GetPeakBytes();
  virtual uint32_t GetAllocationCount();
  virtual void ResetStatistics();
};

class TollixMemInterface : public LibraryMemInterface {
 public:
  ~TollixMemInterface() override = default;
  void* Alloc(size_t size) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;
  int32_t GetHeapIndex() override { return -1; }
  void* QueryExtension(uint32_t, uint32_t) override { return nullptr; }
  uint32_t GetMinimumAlignment() override { return 8; }
  const char* GetName() override { return "Sextan::TollixMemInterface"; }
};

}  // namespace Sextan
