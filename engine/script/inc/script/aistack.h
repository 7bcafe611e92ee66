#pragma once
// The operand stacks every handler works on: a value buffer for temporaries
// and an address stack whose entries point at each stacked value (in the
// value buffer, in the code for constants, or in a variable). The value top
// counts the sizes of all stacked values, wherever their bytes lie, so that
// popping n bytes always subtracts n.
//
// Every operation checks its bounds: a push that does not fit and a pop
// from too little stack fail (null or false), and the handler then stops
// the running code with the abort exit code instead of overrunning the
// buffers.
#include <cstdint>
#include <cstring>

#include "script/scriptword.h"

class Modifier;

namespace AIStack {

inline constexpr uint32_t kValueBytes = 0x40000;  // 262,144
inline constexpr uint32_t kAddressEntries = 4096;

// Allocates the two stacks once (through the engine allocator, so stacked
// temporaries lie in the address window); false when that fails.
bool InitBuffers();
void FreeBuffers();
bool HasBuffers();

// The stacks' state; only the operations below touch it. They are inline
// because every handler pushes and pops: a call per operand cost more than
// the operation.
namespace detail {
struct StackState {
  uint8_t* mp_Values = nullptr;
  void** mp_Addresses = nullptr;
  // Beside each address, the bytes that may be read there: the size it
  // was pushed with, less what a field selection skipped.
  uint32_t* mp_Extents = nullptr;
  uint32_t mu32_Top = 0;
  uint32_t mu32_Depth = 0;
  // kAddressEntries while both buffers exist, else 0: a push checks one
  // bound instead of two pointers and the depth.
  uint32_t mu32_DepthLimit = 0;
};
extern StackState g_Stack;
}  // namespace detail

// The operations are forced inline: the dispatch loop runs many of them
// and a call costs more than the operation.
// Pops a value of size bytes and answers its address (nothing is moved);
// null when the stacks hold too little or the value on top was pushed
// smaller than size (damaged code: reading size bytes there would run past
// the value).
[[gnu::always_inline]] inline void* Pop(uint32_t size) {
  detail::StackState& s = detail::g_Stack;
  if (s.mu32_Depth == 0 || s.mu32_Top < size || s.mp_Extents[s.mu32_Depth - 1] < size) return nullptr;
  --s.mu32_Depth;
  s.mu32_Top -= size;
  return s.mp_Addresses[s.mu32_Depth];
}
// The address n entries below the top without popping; null when absent.
inline void* Peek(uint32_t n = 0) {
  const detail::StackState& s = detail::g_Stack;
  if (n >= s.mu32_Depth) return nullptr;
  return s.mp_Addresses[s.mu32_Depth - 1 - n];
}
// Takes the entry on top off and lowers the value top by size bytes
// without answering an address, so nothing is read there and the entry's
// own size does not matter (a call that discards its arguments); false
// when the stacks hold too little.
inline bool Drop(uint32_t size) {
  detail::StackState& s = detail::g_Stack;
  if (s.mu32_Depth == 0 || s.mu32_Top < size) return false;
  --s.mu32_Depth;
  s.mu32_Top -= size;
  return true;
}
// The value on top without popping, when size bytes may be read and
// written there (an assignment's target); null when the stack is empty or
// the value was pushed smaller.
[[gnu::always_inline]] inline void* PeekValue(uint32_t size) {
  const detail::StackState& s = detail::g_Stack;
  if (s.mu32_Depth == 0 || s.mp_Extents[s.mu32_Depth - 1] < size) return nullptr;
  return s.mp_Addresses[s.mu32_Depth - 1];
}
// Copies size bytes to the value top (source may overlap it: an operand
// just popped) and pushes their address; null when they do not fit.
[[gnu::always_inline]] inline void* PushValue(const void* source, uint32_t size) {
  detail::StackState& s = detail::g_Stack;
  if (s.mu32_Depth >= s.mu32_DepthLimit || size > kValueBytes - s.mu32_Top) return nullptr;
  uint8_t* destination = s.mp_Values + s.mu32_Top;
  if (source != nullptr && source != destination) std::memmove(destination, source, size);
  s.mp_Extents[s.mu32_Depth] = size;
  s.mp_Addresses[s.mu32_Depth++] = destination;
  s.mu32_Top += size;
  return destination;
}
// PushValue of a value held outside the stacks, its size known here.
template <class T>
[[gnu::always_inline]] inline void* PushCopy(const T& value) {
  detail::StackState& s = detail::g_Stack;
  if (s.mu32_Depth >= s.mu32_DepthLimit || sizeof(T) > kValueBytes - s.mu32_Top) return nullptr;
  uint8_t* destination = s.mp_Values + s.mu32_Top;
  std::memcpy(destination, &value, sizeof(T));
  s.mp_Extents[s.mu32_Depth] = sizeof(T);
  s.mp_Addresses[s.mu32_Depth++] = destination;
  s.mu32_Top += sizeof(T);
  return destination;
}
// Pushes an address already in memory (a variable or a constant) and adds
// size to the top; false when the stacks are full.
[[gnu::always_inline]] inline bool PushReference(void* address, uint32_t size) {
  detail::StackState& s = detail::g_Stack;
  if (s.mu32_Depth >= s.mu32_DepthLimit || size > kValueBytes - s.mu32_Top) return false;
  s.mp_Extents[s.mu32_Depth] = size;
  s.mp_Addresses[s.mu32_Depth++] = address;
  s.mu32_Top += size;
  return true;
}
// Pushes a 64-byte matrix as a temporary.
inline void* PushMatrix(const float* matrix) { return PushValue(matrix, 64); }
// Pops a 4-byte modifier argument and decodes it (DecodeModifier).
Modifier* PopModifier();
// A modifier word: with bit 0 clear the script word of a modifier; with
// bit 0 set an encoded reference to the modifier of kind bits 17 to 31 and
// rank bits 1 to 15, among the current world's modifiers when bit 16 is
// set, else among the current object's. Null when nothing matches.
Modifier* DecodeModifier(uint32_t word);
// Replaces the address on top (a field selected inside a structure); the
// bytes readable there shrink by what the new address skipped, to none
// when it lies outside the value. False when the stack is empty.
bool ReplaceTop(void* address);

inline uint32_t GetTop() { return detail::g_Stack.mu32_Top; }
inline uint32_t GetDepth() { return detail::g_Stack.mu32_Depth; }
// Resets both stacks to marks (statement ends, call argument marks);
// marks beyond the bounds are clamped to them.
inline void Reset(uint32_t top, uint32_t depth) {
  detail::g_Stack.mu32_Top = top <= kValueBytes ? top : kValueBytes;
  detail::g_Stack.mu32_Depth = depth <= kAddressEntries ? depth : kAddressEntries;
}
uint8_t* GetValueBuffer();

}  // namespace AIStack
