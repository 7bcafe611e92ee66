#pragma once
// Normally and exponentially distributed floats by Marsaglia and Tsang's
// Ziggurat method (2000) over the SHR3 shift-register generator. The whole
// generator runs under one critical section, so any thread may use it.
#include <cstdint>

#include "tollix/thread/criticalsection.h"

namespace Tollix {

class ZigguratGenerator {
 public:
  // Seed 0 takes the calendar time in seconds.
  explicit ZigguratGenerator(uint32_t seed = 0);
  ~ZigguratGenerator();
  ZigguratGenerator(const ZigguratGenerator&) = delete;
  ZigguratGenerator& operator=(const ZigguratGenerator&) = delete;

  float Normal(float mean, float deviation);
  float Exponential();

  // The tables, for inspection.
  const uint32_t* GetKn() const { return m_kn; }
  const float* GetWn() const { return m_wn; }
  const float* GetFn() const { return m_fn; }
  const uint32_t* GetKe() const { return m_ke; }
  const float* GetWe() const { return m_we; }
  const float* GetFe() const { return m_fe; }

 private:
  uint32_t Shr3();
  float Uni();
  float Rnor();
  float Rexp();
  float NormalFix();
  float ExponentialFix();

  uint32_t m_jz = 0;
  uint32_t m_jsr = 0;
  int32_t m_hz = 0;  // last raw value
  uint32_t m_iz = 0;  // its strip
  uint32_t m_kn[128] = {};
  float m_wn[128] = {};
  float m_fn[128] = {};
  uint32_t m_ke[256] = {};
  float m_we[256] = {};
  float m_fe[256] = {};
  CriticalSection m_lock;  // spin count 4096
};

}  // namespace Tollix
