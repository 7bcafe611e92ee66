/*
 * Draws floats between 0 and 1 with a subtractive generator. Seed fills the table m_ma and Draw
 * replaces one entry by its difference to another, so Draw depends on an earlier Seed. Both hold
 * m_lock, as each changes the table and its two positions.
 */
#include "tollix/math/uniformrandomgenerator.h"

#include "tollix/core/assert.h"
#include "tollix/core/system.h"

namespace Tollix {

void UniformRandomGenerator::Seed(int32_t seed) {
  ScopedLock<SpinLock> lock(m_lock);
  int32_t _seed = seed;
  // Seed 0 takes the tick count, so such a sequence cannot be repeated.
  if (_seed == 0) _seed = static_cast<int32_t>(static_cast<uint32_t>(System::GetTicks()));
  if (_seed > 0) _seed = -_seed;
  TOLLIX_ASSERT(_seed < 0);
  m_seed = _seed;

  // |seed| in 64 bits: the most negative seed has no 32-bit magnitude.
  const int64_t magnitude = -int64_t{_seed};
  int64_t mj = int64_t{MSEED} - magnitude;
  if (mj < 0) mj = -mj;
  mj %= MBIG;
  m_ma[55] = static_cast<int32_t>(mj);
  int64_t mk = 1;
  for (int i = 1; i <= 54; ++i) {
    // 21 and 55 share no factor, so ii takes each value from 1 to 54 once: 21, 42, 8 and so on.
    const int ii = (21 * i) % 55;
    m_ma[ii] = static_cast<int32_t>(mk);
    mk = mj - mk;
    if (mk < 0) mk += MBIG;
    mj = m_ma[ii];
  }
  for (int k = 1; k <= 4; ++k) {
    for (int i = 1; i <= 55; ++i) {
      m_ma[i] -= m_ma[1 + (i + 30) % 55];
      if (m_ma[i] < 0) m_ma[i] += MBIG;
    }
  }
  m_inext = 0;
  // The first draw moves the positions on to 1 and 32; they stay 31 apart round the table.
  m_inextp = 31;
}

float UniformRandomGenerator::Draw() {
  ScopedLock<SpinLock> lock(m_lock);
  if (++m_inext == 56) m_inext = 1;
  if (++m_inextp == 56) m_inextp = 1;
  int32_t mj = m_ma[m_inext] - m_ma[m_inextp];
  if (mj < 0) mj += MBIG;
  m_ma[m_inext] = mj;
  return static_cast<float>(mj * (1.0 / MBIG));
}

}  // namespace Tollix
