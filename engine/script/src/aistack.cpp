#include "script/aistack.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/interpreter.h"
#include "world/mdflibrary.h"
#include "world/modifier.h"

namespace {

struct StackState {
  uint8_t* mp_Values = nullptr;
  void** mp_Addresses = nullptr;
  uint32_t mu32_Top = 0;
  uint32_t mu32_Depth = 0;
};
StackState g_Stack;

}  // namespace

namespace AIStack {

bool InitBuffers() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (g_Stack.mp_Values == nullptr) g_Stack.mp_Values = static_cast<uint8_t*>(allocator->AllocAligned(kValueBytes, 16));
  if (g_Stack.mp_Addresses == nullptr)
    g_Stack.mp_Addresses = static_cast<void**>(allocator->Alloc(kAddressEntries * sizeof(void*)));
  g_Stack.mu32_Top = 0;
  g_Stack.mu32_Depth = 0;
  return HasBuffers();
}

void FreeBuffers() {
  if (g_Stack.mp_Values != nullptr) mem::GetAllocator()->FreeAligned(g_Stack.mp_Values);
  if (g_Stack.mp_Addresses != nullptr) mem::GetAllocator()->Free(g_Stack.mp_Addresses);
  g_Stack = StackState{};
}

bool HasBuffers() { return g_Stack.mp_Values != nullptr && g_Stack.mp_Addresses != nullptr; }

void* Pop(uint32_t size) {
  if (g_Stack.mu32_Depth == 0 || g_Stack.mu32_Top < size) return nullptr;
  --g_Stack.mu32_Depth;
  g_Stack.mu32_Top -= size;
  return g_Stack.mp_Addresses[g_Stack.mu32_Depth];
}

void* Peek(uint32_t n) {
  if (n >= g_Stack.mu32_Depth) return nullptr;
  return g_Stack.mp_Addresses[g_Stack.mu32_Depth - 1 - n];
}

void* PushValue(const void* source, uint32_t size) {
  if (!HasBuffers() || g_Stack.mu32_Depth >= kAddressEntries || size > kValueBytes - g_Stack.mu32_Top) return nullptr;
  uint8_t* destination = g_Stack.mp_Values + g_Stack.mu32_Top;
  if (source != nullptr && source != destination) std::memmove(destination, source, size);
  g_Stack.mp_Addresses[g_Stack.mu32_Depth++] = destination;
  g_Stack.mu32_Top += size;
  return destination;
}

bool PushReference(void* address, uint32_t size) {
  if (!HasBuffers() || g_Stack.mu32_Depth >= kAddressEntries || size > kValueBytes - g_Stack.mu32_Top) return false;
  g_Stack.mp_Addresses[g_Stack.mu32_Depth++] = address;
  g_Stack.mu32_Top += size;
  return true;
}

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
  g_Stack.mp_Addresses[g_Stack.mu32_Depth - 1] = address;
  return true;
}

uint32_t GetTop() { return g_Stack.mu32_Top; }
uint32_t GetDepth() { return g_Stack.mu32_Depth; }

void Reset(uint32_t top, uint32_t depth) {
  g_Stack.mu32_Top = top <= kValueBytes ? top : kValueBytes;
  g_Stack.mu32_Depth = depth <= kAddressEntries ? depth : kAddressEntries;
}

uint8_t* GetValueBuffer() { return g_Stack.mp_Values; }

}  // namespace AIStack
