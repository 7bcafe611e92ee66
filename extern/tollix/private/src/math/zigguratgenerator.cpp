/*
 * Draws normal and exponential random numbers by the ziggurat method, which covers the curve with
 * strips of equal area. The constructor computes the strip tables, 128 for the normal and 256 for
 * the exponential curve. Rnor and Rexp take one random word, choose a strip by its low bits and
 * accept the value at once if it lies below the strip's limit; NormalFix and ExponentialFix settle
 * the rest. The word and strip pass between them in members, so Normal and Exponential hold m_lock
 * for the whole draw.
 */
#include "tollix/math/zigguratgenerator.h"

#include <cmath>

#include "tollix/core/system.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

ZigguratGenerator::ZigguratGenerator(uint32_t seed) {
  // A zero state would stay zero for ever in Shr3, so seed 0 is replaced by the time.
  if (seed == 0) seed = System::GetTime();
  m_jsr = 0u ^ seed;

  const double m1 = 2147483648.0;
  const double m2 = 4294967296.0;
  double dn = 3.442619855899;
  double tn = dn;
  const double vn = 9.91256303526217e-3;
  double de = 7.697117470131487;
  double te = de;
  const double ve = 3.949659822581572e-3;

  // The base strip includes the tail; q is the width a plain rectangle of its height and area
  // would have.
  double q = vn / std::exp(-0.5 * dn * dn);
  m_kn[0] = static_cast<uint32_t>((dn / q) * m1);
  // Scaled by 2 to the 31st because the normal draw compares a signed word; the exponential one
  // below uses an unsigned word and 2 to the 32nd.
  m_kn[1] = 0;
  m_wn[0] = static_cast<float>(q / m1);
  m_wn[127] = static_cast<float>(dn / m1);
  m_fn[0] = 1.0f;
  m_fn[127] = static_cast<float>(std::exp(-0.5 * dn * dn));
  // Works from the outermost strip inwards, finding each edge from the equal area vn. The limit of
  // strip i + 1 is the ratio of its inner edge to its outer edge.
  for (int i = 126; i >= 1; --i) {
    dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
    m_kn[i + 1] = static_cast<uint32_t>((dn / tn) * m1);
    tn = dn;
    m_fn[i] = static_cast<float>(std::exp(-0.5 * dn * dn));
    m_wn[i] = static_cast<float>(dn / m1);
  }

  q = ve / std::exp(-de);
  m_ke[0] = static_cast<uint32_t>((de / q) * m2);
  m_ke[1] = 0;
  m_we[0] = static_cast<float>(q / m2);
  m_we[255] = static_cast<float>(de / m2);
  m_fe[0] = 1.0f;
  m_fe[255] = static_cast<float>(std::exp(-de));
  for (int i = 254; i >= 1; --i) {
    de = -std::log(ve / de + std::exp(-de));
    m_ke[i + 1] = static_cast<uint32_t>((de / te) * m2);
    te = de;
    m_fe[i] = static_cast<float>(std::exp(-de));
    m_we[i] = static_cast<float>(de / m2);
  }
}

ZigguratGenerator::~ZigguratGenerator() = default;

// Returns the sum of the old and the new state. It overwrites m_jz, so Rexp has to store the
// result there afterwards.
uint32_t ZigguratGenerator::Shr3() {
  m_jz = m_jsr;
  m_jsr ^= m_jsr << 13;
  m_jsr ^= m_jsr >> 17;
  m_jsr ^= m_jsr << 5;
  return m_jz + m_jsr;
}

// Maps the signed word to just above 0 up to just below 1; a word of 0 gives 0.5. As 0 cannot come
// out, the logarithms of it stay finite.
float ZigguratGenerator::Uni() { return static_cast<float>(0.5 + static_cast<int32_t>(Shr3()) * 0.2328306e-9); }

// Continues from the m_hz and m_iz that Rnor left, so it must follow directly on a failed quick
// test.
float ZigguratGenerator::NormalFix() {
  const float r = 3.442620f;  // start of the right tail
  for (;;) {
    float x = static_cast<float>(m_hz * m_wn[m_iz]);
    if (m_iz == 0) {
      // The base strip: sample the tail beyond r (0.2904764 is 1 / r).
      float y;
      do {
        x = static_cast<float>(-std::log(Uni()) * 0.2904764);
        y = static_cast<float>(-std::log(Uni()));
      } while (y + y < x * x);
      return m_hz > 0 ? r + x : -r - x;
    }
    // Between the strip's inner and outer edge the point counts only if it lies under the curve;
    // otherwise a fresh word is drawn.
    if (m_fn[m_iz] + Uni() * (m_fn[m_iz - 1] - m_fn[m_iz]) < std::exp(-0.5 * x * x)) return x;
    m_hz = static_cast<int32_t>(Shr3());
    m_iz = static_cast<uint32_t>(m_hz) & 127;
    if (std::fabs(static_cast<double>(m_hz)) < m_kn[m_iz]) return static_cast<float>(m_hz * m_wn[m_iz]);
  }
}

float ZigguratGenerator::ExponentialFix() {
  for (;;) {
    // The tail of an exponential curve has the shape of the whole curve, so a new exponential
    // value is simply added to where the tail starts.
    if (m_iz == 0) return static_cast<float>(7.69711 - std::log(Uni()));
    const float x = static_cast<float>(m_jz * m_we[m_iz]);
    if (m_fe[m_iz] + Uni() * (m_fe[m_iz - 1] - m_fe[m_iz]) < std::exp(-x)) return x;
    m_jz = Shr3();
    m_iz = m_jz & 255;
    if (m_jz < m_ke[m_iz]) return static_cast<float>(m_jz * m_we[m_iz]);
  }
}

float ZigguratGenerator::Rnor() {
  m_hz = static_cast<int32_t>(Shr3());
  m_iz = static_cast<uint32_t>(m_hz) & 127;
  if (std::fabs(static_cast<double>(m_hz)) < m_kn[m_iz]) return static_cast<float>(m_hz * m_wn[m_iz]);
  return NormalFix();
}

float ZigguratGenerator::Rexp() {
  m_jz = Shr3();
  m_iz = m_jz & 255;
  if (m_jz < m_ke[m_iz]) return static_cast<float>(m_jz * m_we[m_iz]);
  return ExponentialFix();
}

float ZigguratGenerator::Normal(float mean, float deviation) {
  ScopedLock<CriticalSection> lock(m_lock);
  return mean + deviation * Rnor();
}

float ZigguratGenerator::Exponential() {
  ScopedLock<CriticalSection> lock(m_lock);
  return Rexp();
}

}  // namespace Tollix
