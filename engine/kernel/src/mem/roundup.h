// Rounding of sizes and addresses to a multiple of a step.
#pragma once

#include <cstddef>

namespace mem {

inline constexpr size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

}  // namespace mem
