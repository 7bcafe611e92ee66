#pragma once
// The engine's maths tables, filled once at start-up before any component
// runs (the boot calls InitTables first): the sine table of the fast
// trigonometry, the CRC-32 table of StringCrc32 and the random table.
#include <cstdint>

#include "kernel/math/matrix44.h"

namespace mth {

inline constexpr uint32_t kSineTableSize = 1024;
inline constexpr uint32_t kRandomTableSize = 2048;

extern float g_SineTable[kSineTableSize];
extern uint32_t g_CrcTable[256];
extern float g_RandomTable[kRandomTableSize];
extern Matrix44 g_IdentityMatrix;

// Resets the identity transform and matrix, builds the CRC-32 table, fills
// the sine table and the random table (once).
void InitTables();

// sin(angle) from the table: the nearest of 1024 entries per turn.
float TableSin(float angle);
// The table index of an angle: angle x 1024/2pi rounded half away from zero,
// wrapped to 0..1023 (negative indices wrap to the end).
uint32_t SineTableIndex(float angle);

// Refills the random table; the generator's state carries over between calls.
void FillRandomTable();

// The next entry of the random table (a fraction from 0 to 1): a shared
// running index, taken modulo the table size, moves on by one per read.
float RandomFraction();
// a + (b - a) x the next table entry.
float RandomRange(float a, float b);

// The read index of the table (0 to 2047).
uint32_t GetRandomIndex();
// Sets the generator's state and the table's read index (the random
// source's one reset; tests call it and restore what they found).
void ResetRandom(uint32_t state, uint32_t index);

// The engine-wide 17-bit generator behind the random table: 42 at start,
// advanced 2048 times by the table fill, then shared by every user of a
// single draw (rule groups, scripts).
struct FastRandom {
  // One step: the output, 0 to 131071.
  // Safe from any thread.
  static uint32_t Next();
  // The output as a fraction in [0, 1).
  static float NextFloat();
  static uint32_t GetState();
  static void SetState(uint32_t state);
  // The same recurrence on a state the caller holds (a user whose sequence
  // must not depend on other threads' draws): the next state, the output
  // a state gives, and an output as a fraction in [0, 1).
  static uint32_t Advance(uint32_t state) { return (state * 3877u + 29573u) & 0x1FFFFu; }
  static uint32_t Output(uint32_t state) { return (state >> 8) ^ state; }
  static float Fraction(uint32_t output) { return static_cast<float>(output) * 7.6294527e-6f; }
};

// A second engine-wide generator for the effects that want integer draws
// over a wider range (0 to 32767), with a state of its own so that their
// sequence does not depend on the table's users and is the same on every
// machine. Tests seed it with SetState and restore what they found.
struct WideRandom {
  static constexpr uint32_t kMax = 0x7FFF;
  // One step: the output, 0 to kMax. Safe from any thread.
  static uint32_t Next();
  static uint32_t GetState();
  static void SetState(uint32_t state);
};

}  // namespace mth
