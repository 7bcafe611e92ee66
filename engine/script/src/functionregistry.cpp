/*
 * Keeps the script function records in an array sorted by id, with a flat mirror of their
 * handlers, fusion tags and dispatch kinds by index. Any change to the records sets the mirror's
 * count to 0, and RefreshHandlers fills it again. The mirror's room grows on registration, so a
 * refill allocates nothing. Init must come before Register, which otherwise returns null.
 */
#include "script/functionregistry.h"

#include <new>

#include "kernel/container/dynarray.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/decodedcode.h"
#include "script/handlers.h"

namespace AIFunctionRegistry {

namespace detail {
SortedDynArray* g_pRegistry = nullptr;
AIHandler* g_pHandlers = nullptr;
uint8_t* g_pFusionTags = nullptr;
uint8_t* g_pDispatchKinds = nullptr;
uint32_t g_HandlerCount = 0;
}  // namespace detail

using detail::g_HandlerCount;
using detail::g_pDispatchKinds;
using detail::g_pFusionTags;
using detail::g_pHandlers;
using detail::g_pRegistry;

namespace {

uint32_t g_HandlerRoom = 0;

void FreeHandlers() {
  AIDecodedCode::Forget();
  if (g_pHandlers != nullptr) mem::GetAllocator()->Free(g_pHandlers);
  g_pHandlers = nullptr;
  g_pFusionTags = nullptr;
  g_pDispatchKinds = nullptr;
  g_HandlerCount = 0;
  g_HandlerRoom = 0;
}

// Grows the mirror with the registry; when that fails the mirror stays
// short and dispatch reads the records themselves.
void ReserveHandlers() {
  const uint32_t capacity = g_pRegistry->GetCapacity();
  // The old block is freed without copying, which works because Register has already set the
  // mirror's count to 0.
  if (capacity <= g_HandlerRoom) return;
  // One block: the handlers, then a tag byte and a dispatch kind byte per
  // handler.
  void* memory = mem::GetAllocator()->Alloc(size_t{capacity} * (sizeof(AIHandler) + 2));
  if (memory == nullptr) return;
  if (g_pHandlers != nullptr) mem::GetAllocator()->Free(g_pHandlers);
  g_pHandlers = static_cast<AIHandler*>(memory);
  // With room for 100 handlers of 8 bytes, the tags start at byte 800 and the kinds at byte 900 of
  // a 1000-byte block.
  g_pFusionTags = reinterpret_cast<uint8_t*>(g_pHandlers + capacity);
  g_pDispatchKinds = g_pFusionTags + capacity;
  g_HandlerRoom = capacity;
}

}  // namespace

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
  FreeHandlers();
  if (g_pRegistry == nullptr) return;
  g_pRegistry->~SortedDynArray();
  mem::GetAllocator()->Free(g_pRegistry);
  g_pRegistry = nullptr;
}

bool IsInitialised() { return g_pRegistry != nullptr; }

AIFunctionRecord* Register(const AIFunctionRecord& record) {
  if (g_pRegistry == nullptr) return nullptr;
  // An insertion can shift the records behind it, so mirrored entries and decoded code no longer
  // match their indices.
  g_HandlerCount = 0;
  AIDecodedCode::Forget();
  auto* inserted = static_cast<AIFunctionRecord*>(g_pRegistry->Insert(record.mu32_Id, &record));
  ReserveHandlers();
  return inserted;
}

void SetDeferredSort(bool on) {
  g_HandlerCount = 0;
  AIDecodedCode::Forget();
  if (g_pRegistry != nullptr) g_pRegistry->SetDeferredSort(on);
}

AIHandler RefreshHandlers(uint32_t index) {
  const uint32_t count = GetCount();
  // Without enough room the mirror is left alone and the answer still comes from the record.
  if (count <= g_HandlerRoom) {
    for (uint32_t i = 0; i < count; ++i) {
      g_pHandlers[i] = At(i)->mp_Wrapper;
      g_pFusionTags[i] = AIFusionTagOf(g_pHandlers[i]);
      g_pDispatchKinds[i] = AIDispatchKindOf(g_pHandlers[i]);
    }
    g_HandlerCount = count;
  }
  const AIFunctionRecord* record = At(index);
  return record != nullptr ? record->mp_Wrapper : nullptr;
}

uint32_t IndexOf(uint32_t id) {
  if (g_pRegistry == nullptr) return 0;
  int32_t index = -1;
  // An unknown id also gives 0, the index of the first record, so the result alone does not prove
  // that the id exists.
  if (g_pRegistry->Find(id, &index) == nullptr || index < 0) return 0;
  return static_cast<uint32_t>(index);
}

}  // namespace AIFunctionRegistry
