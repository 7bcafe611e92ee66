#pragma once
// The core library's random-number singleton (built third at start-up): a
// uniform generator seeded from the performance counter and a normal and
// exponential generator seeded from the calendar time.
//   TOLLIX_GOBJ(Random).GetNormal().Normal(0.0f, 1.0f);
#include "tollix/core/singleton.h"
#include "tollix/math/uniformrandomgenerator.h"
#include "tollix/math/zigguratgenerator.h"

namespace Tollix {

class Random {
 public:
  Random() : m_ziggurat(0) { m_uniform.Seed(0); }
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  UniformRandomGenerator& GetUniform() { return m_uniform; }
  ZigguratGenerator& GetNormal() { return m_ziggurat; }

 private:
  UniformRandomGenerator m_uniform;
  ZigguratGenerator m_ziggurat;
};

TOLLIX_SINGLETON_ACCESSOR(Random)

}  // namespace Tollix
