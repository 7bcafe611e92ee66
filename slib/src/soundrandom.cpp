#include "slib/soundrandom.h"

#include "kernel/math/tables.h"

namespace slib {

namespace {
// Main thread only, like every sound item operation.
uint32_t g_SoundRandomCursor = 0;
}  // namespace

float NextSoundRandom() { return mth::g_RandomTable[g_SoundRandomCursor++ & (mth::kRandomTableSize - 1)]; }
uint32_t GetSoundRandomCursor() { return g_SoundRandomCursor; }
void SetSoundRandomCursor(uint32_t cursor) { g_SoundRandomCursor = cursor; }

}  // namespace slib
