#pragma once
// Random draws of the sound items and their inserts: the next value of the
// engine's shared table of 2048 values in [0, 1), one cursor for all.
#include <cstdint>

namespace slib {

float NextSoundRandom();
// Where the next draw reads; tests set it to replay a known sequence.
uint32_t GetSoundRandomCursor();
void SetSoundRandomCursor(uint32_t cursor);

}  // namespace slib
