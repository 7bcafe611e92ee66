#pragma once
// The frame a renderer is on: its number (0 before the first) and the
// game's step for it, in seconds. A renderer takes the step once as each
// frame begins; material and view clocks advance by it, and work done
// "once a frame" compares the number. The clock names the renderer whose
// frame it is, so that what is prepared for the frame (a material's
// programs) uses that renderer's resources; a clock made by hand names none.
#include <cstdint>

namespace zev {

class Renderer;

struct FrameClock {
  uint32_t number = 0;
  float step = 0.0f;
  Renderer* renderer = nullptr;
};

}  // namespace zev
