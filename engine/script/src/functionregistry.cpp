#include "script/functionregistry.h"

#include <new>

#include "kernel/container/dynarray.h"
#include "kernel/mem/allocatorinterface.h"

namespace AIFunctionRegistry {

namespace detail {
SortedDynArray* g_pRegistry = nullptr;
}  // namespace detail

using detail::g_pRegistry;

bool Init() {
  if (g_pRegistry != nullptr) return true;
  void* memory = mem::GetAllocator()->Alloc(sizeof(SortedDynArray));
  if (memory == nullptr) return false;
  auto* registry = new (memory) SortedDynArray;
  if (registry->Init(sizeof(AIFunctionRecord), kInitialCapacity, true) == 0) {
    registry->~SortedDynArray();
    mem::GetAllocator()->Free(memory);
    return false;
  }
  registry->SetKeyMode(SortedDynArray::KEYS_UNSIGNED);
  g_pRegistry = registry;
  return true;
}

void Free() {
  if (g_pRegistry == nullptr) return;
  g_pRegistry->~SortedDynArray();
  mem::GetAllocator()->Free(g_pRegistry);
  g_pRegistry = nullptr;
}

bool IsInitialised() { return g_pRegistry != nullptr; }

AIFunctionRecord* Register(const AIFunctionRecord& record) {
  if (g_pRegistry == nullptr) return nullptr;
  return static_cast<AIFunctionRecord*>(g_pRegistry->Insert(record.mu32_Id, &record));
}

void SetDeferredSort(bool on) {
  if (g_pRegistry != nullptr) g_pRegistry->SetDeferredSort(on);
}

uint32_t IndexOf(uint32_t id) {
  if (g_pRegistry == nullptr) return 0;
  int32_t index = -1;
  if (g_pRegistry->Find(id, &index) == nullptr || index < 0) return 0;
  return static_cast<uint32_t>(index);
}

}  // namespace AIFunctionRegistry
