#pragma once
// The frame a renderer is on: its number (0 before the first) and the
// game's step for it, in seconds. A renderer takes the step once as each
// frame begins; material and view clocks advance by it, and work done
// "once a frame" compares the number. The clock carries the render context
// of the renderer whose frame it is, so that what is prepared for the frame
// (a material's programs) uses that renderer's resources, and names that
// renderer for the code above the materials that still asks it; a clock
// made by hand carries neither.
#include <cstdint>

namespace zev {

class RenderContext;
class Renderer;

struct FrameClock {
  uint32_t number = 0;
  float step = 0.0f;
  RenderContext* context = nullptr;
  Renderer* renderer = nullptr;
};

}  // namespace zev
