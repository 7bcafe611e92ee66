#pragma once
// Knuth's subtractive generator in its ran3 form (modulus 10^9). Seeding and
// drawing run under a recursive spin lock, so any thread may use it.
#include <cstdint>

#include "tollix/thread/spinlock.h"

namespace Tollix {

class UniformRandomGenerator {
 public:
  static constexpr int32_t MBIG = 1000000000;
  static constexpr int32_t MSEED = 161803398;

  UniformRandomGenerator() = default;
  UniformRandomGenerator(const UniformRandomGenerator&) = delete;
  UniformRandomGenerator& operator=(const UniformRandomGenerator&) = delete;

  // A negative seed is used as it is, a positive one negated; 0 takes the
  // low 32 bits of the performance counter.
  void Seed(int32_t seed);
  // The next value in [0, 1).
  float Draw();

  // Entries 1 to 55 of the table (entry 0 is unused).
  const int32_t* GetTable() const { return m_ma; }
  int32_t GetSeed() const { return m_seed; }

 private:
  SpinLock m_lock;
  int32_t m_ma[56] = {};
  int32_t m_inext = 0;
  int32_t m_inextp = 0;
  int32_t m_seed = 0;
};

}  // namespace Tollix
