#pragma once
// Where the sound kinds take a position from: one of the sound engine's
// sixteen fixed sources (the mixer's micros, numbered 100 to 115; state
// 1), or a world object (state 2, once resolved).
#include <cstdint>

class Gao;

namespace soundsource {

inline constexpr uint32_t kFirstFixed = 100;
inline constexpr uint32_t kLastFixed = 115;

// The source's world position; false when there is none (another number,
// no mixer, an unresolved object).
bool Position(uint8_t state, uint32_t number, Gao* object, float out[3]);

}  // namespace soundsource
