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

// Pops a value of size bytes and answers its address (nothing is moved);
// null when the stacks hold too little.
void* Pop(uint32_t size);
// The address n entries below the top without popping; null when absent.
void* Peek(uint32_t n = 0);
// Copies size bytes to the value top (source may overlap it: an operand
// just popped) and pushes their address; null when they do not fit.
void* PushValue(const void* source, uint32_t size);
// Pushes an address already in memory (a variable or a constant) and adds
// size to the top; false when the stacks are full.
bool PushReference(void* address, uint32_t size);
// Pushes a 64-byte matrix as a temporary.
inline void* PushMatrix(const float* matrix) { return PushValue(matrix, 64); }
// Pops a 4-byte modifier argument and decodes it (DecodeModifier).
Modifier* PopModifier();
// A modifier word: with bit 0 clear the script word of a modifier; with
// bit 0 set an encoded reference to the modifier of kind bits 17 to 31 and
// rank bits 1 to 15, among the current world's modifiers when bit 16 is
// set, else among the current object's. Null when nothing matches.
Modifier* DecodeModifier(uint32_t word);
// Replaces the address on top (a field selected inside a structure);
// false when the stack is empty.
bool ReplaceTop(void* address);

uint32_t GetTop();
uint32_t GetDepth();
// Resets both stacks to marks (statement ends, call argument marks);
// marks beyond the bounds are clamped to them.
void Reset(uint32_t top, uint32_t depth);
uint8_t* GetValueBuffer();

}  // namespace AIStack
