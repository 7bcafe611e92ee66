/*
 * Owns the script stack's shared state: a buffer of value bytes, and a stack of addresses with the
 * extent in bytes that goes with each. InitBuffers sets both up and empties the stack; FreeBuffers
 * returns to the blank state. The other calls take the top entry as a modifier or move its
 * address.
 */
#include "script/aistack.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/interpreter.h"
#include "world/mdflibrary.h"
#include "world/modifier.h"

namespace AIStack {

namespace detail {
StackState g_Stack;
}  // namespace detail

using detail::g_Stack;

// Keeps a buffer that an earlier call made, so repeating the call only empties the stack. The
// depth limit stays 0 while either buffer is missing.
bool InitBuffers() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (g_Stack.mp_Values == nullptr) g_Stack.mp_Values = static_cast<uint8_t*>(allocator->AllocAligned(kValueBytes, 16));
  // One block: the addresses, then their extents.
  if (g_Stack.mp_Addresses == nullptr) {
    g_Stack.mp_Addresses = static_cast<void**>(allocator->Alloc(kAddressEntries * (sizeof(void*) + sizeof(uint32_t))));
    if (g_Stack.mp_Addresses != nullptr)
      g_Stack.mp_Extents = reinterpret_cast<uint32_t*>(g_Stack.mp_Addresses + kAddressEntries);
  }
  g_Stack.mu32_Top = 0;
  g_Stack.mu32_Depth = 0;
  g_Stack.mu32_DepthLimit = HasBuffers() ? kAddressEntries : 0;
  return HasBuffers();
}

void FreeBuffers() {
  if (g_Stack.mp_Values != nullptr) mem::GetAllocator()->FreeAligned(g_Stack.mp_Values);
  // The extents lie in the same block, so they have no free of their own.
  if (g_Stack.mp_Addresses != nullptr) mem::GetAllocator()->Free(g_Stack.mp_Addresses);
  g_Stack = detail::StackState{};
}

bool HasBuffers() { return g_Stack.mp_Values != nullptr && g_Stack.mp_Addresses != nullptr; }

Modifier* PopModifier() {
  const auto* value = static_cast<const uint32_t*>(Pop(4));
  return value != nullptr ? DecodeModifier(*value) : nullptr;
}

Modifier* DecodeModifier(uint32_t word) {
  if ((word & 1) == 0) return script::FromWordAs<Modifier>(word);
  // Encoded references are the world's own argument form.
  Gao* object = AIContext::Get() != nullptr ? AIContext::Get()->mp_CurrentObject : nullptr;
  return mdf::ResolveArgument(word, object);
}

bool ReplaceTop(void* address) {
  if (g_Stack.mu32_Depth == 0) return false;
  const uint32_t top = g_Stack.mu32_Depth - 1;
  const auto from = reinterpret_cast<uintptr_t>(g_Stack.mp_Addresses[top]);
  const auto to = reinterpret_cast<uintptr_t>(address);
  const uint32_t extent = g_Stack.mp_Extents[top];
  // Moving forward keeps the end fixed: 12 bytes moved by 4 leave 8. An address before the old one
  // or past its end gets extent 0.
  g_Stack.mp_Extents[top] = to >= from && to - from <= extent ? extent - static_cast<uint32_t>(to - from) : 0;
  g_Stack.mp_Addresses[top] = address;
  return true;
}


uint8_t* GetValueBuffer() { return g_Stack.mp_Values; }

}  // namespace AIStack
