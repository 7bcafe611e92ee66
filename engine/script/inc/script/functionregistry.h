#pragma once
// The script function registry: every id that compiled code may name (value
// types, keywords, field keywords, library functions) mapped to its native
// handler. An id is (function number << 16) | owner, the owner being the
// modifier kind of the registering library (0xFFFF for none). Loaded code
// holds registry indexes, so indexes are fixed once registration is over.
#include <cstdint>

#include "kernel/container/dynarray.h"
#include "script/cell.h"

// One registered id. Held natively (pointer-sized handler, implementation
// and name), so elements are addressed by sizeof, never by a fixed stride.
struct AIFunctionRecord {
  AIHandler mp_Wrapper;         // called by the interpreter
  void* mp_Implementation;      // plain native entry of a library function
  uint32_t mu32_Id;
  uint32_t mu32_Flags;          // value types only (0x2: resolved reference)
  uint32_t mu32_Kind;
  const char* mpsz_Name;
  uint32_t mu32_Size;           // value types only: bytes of one value
};

enum AIFunctionKind : uint32_t {
  kAIKindValueType = 1,
  kAIKindKeyword = 2,
  kAIKindFieldKeyword = 3,
  kAIKindLibraryFunction = 4,
};

inline constexpr uint32_t AIFunctionId(uint32_t number, uint32_t owner = 0) { return (number << 16) | owner; }
inline constexpr uint32_t kAINoOwner = 0xFFFF;

namespace AIFunctionRegistry {

inline constexpr uint32_t kInitialCapacity = 2160;

// Creates the empty registry (room for 2160 records, growing by as many);
// true when it exists. Called once by the value-type registration.
bool Init();
// Frees the registry (script engine shutdown).
void Free();
bool IsInitialised();

// Inserts the record under its id. Sorted mode replaces a present id;
// deferred mode appends even a present id. Null when the registry is
// missing or cannot grow (registering functions ignore it).
AIFunctionRecord* Register(const AIFunctionRecord& record);
// Appends unsorted while on; switching it off sorts once by id.
void SetDeferredSort(bool on);
// Index of the id, 0 when it is not registered (the smallest id's index).
uint32_t IndexOf(uint32_t id);
// The registry; set only in functionregistry.cpp. Read inline because the
// interpreter looks up a record for every instruction it runs.
//
// The handlers are mirrored in a flat array by index, so that dispatch
// reads one word instead of walking the registry's element layout. Every
// change of the registry empties the mirror (count 0); the first dispatch
// after it refills it. Its room follows the registry's capacity at
// registration, so a refill never allocates.
namespace detail {
extern SortedDynArray* g_pRegistry;
extern AIHandler* g_pHandlers;
extern uint8_t* g_pFusionTags;  // AIFusionTagOf of each mirrored handler
extern uint8_t* g_pDispatchKinds;  // AIDispatchKindOf of each mirrored handler
extern uint32_t g_HandlerCount;
}  // namespace detail

inline uint32_t GetCount() { return detail::g_pRegistry != nullptr ? detail::g_pRegistry->GetCount() : 0; }
// The record at an index; null past the end.
inline const AIFunctionRecord* At(uint32_t index) {
  if (index >= GetCount()) return nullptr;
  return static_cast<const AIFunctionRecord*>(detail::g_pRegistry->GetPayloadAt(index));
}
// Refills the handler mirror; the handler at index, null past the end.
AIHandler RefreshHandlers(uint32_t index);
// The fusion tag of the handler at index; none while the mirror is empty.
inline uint8_t FusionTagAt(uint32_t index) {
  return index < detail::g_HandlerCount ? detail::g_pFusionTags[index] : 0;
}

}  // namespace AIFunctionRegistry
