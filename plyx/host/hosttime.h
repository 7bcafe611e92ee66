#pragma once
// The time a movie's core reads through its host object (Date): UTC from
// the platform's calendar clock and local time by the platform's zone.
#include <cstdint>

namespace plyx {

namespace PlyxHostTime {
// 0, or -1 when the time cannot be read or converted (times before 1601
// or past the year 30827 have no local form).
int32_t Now(int64_t* utcMs);
int32_t ToLocal(const int64_t* utcMs, int64_t* localMs);
}  // namespace PlyxHostTime

}  // namespace plyx
