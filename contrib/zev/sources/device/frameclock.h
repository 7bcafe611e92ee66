#pragma once
// The frame a renderer is on: its number (0 before the first) and the
// game's step for it, in seconds. A renderer takes the step once as each
// frame begins; material and view clocks advance by it, and work done
// "once a frame" compares the number.
#include <cstdint>

namespace zev {

struct FrameClock {
  uint32_t number = 0;
  float step = 0.0f;
};

}  // namespace zev
