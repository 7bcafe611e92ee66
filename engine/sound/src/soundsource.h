#pragma once
// Where the sound kinds take a position from: one of the sound engine's
// sixteen fixed sources (the mixer's micros, numbered 100 to 115; state
// 1), or a world object (state 2, once resolved).
#include <cstdint>

class Gao;

namespace soundsource {

inline constexpr uint32_t kFirstFixed = 100;
inline constexpr uint32_t kLastFixed = 115;

// What a source tells the sound kinds of itself: its world position and
// which way it faces (the sight and banking rows of its orientation).
struct SourceRecord {
  float position[3];
  float sight[3];
  float banking[3];
};
static_assert(sizeof(SourceRecord) == 36);
// What a reference that names no source gives: the origin, facing +Y
// with +Z up (the micros' own defaults).
inline constexpr SourceRecord kDefaultRecord{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The record of a fixed source (state 1, a number of 100 to 115, with a
// mixer) or of an object (state 2; its transform brought up to date) and
// true; otherwise the default record and false.
bool GetRecord(uint8_t state, uint32_t number, Gao* object, SourceRecord* out);
// The source's world position; false when there is none (another number,
// no mixer, an unresolved object).
bool Position(uint8_t state, uint32_t number, Gao* object, float out[3]);

}  // namespace soundsource
