#pragma once
// Helpers shared by the maths, vector, matrix, curve and colour families.
#include <cstdint>

#include "scriptlib/autowrap.h"
#include "kernel/math/vector.h"

namespace scriptlib {

// t limited to [0, 1]; NaN gives 1.
inline float Clamp01(float t) {
  if (t >= 0.0f && t <= 1.0f) return t;
  return t < 0.0f ? 0.0f : 1.0f;
}

// x rounded to a multiple of step, halves away from zero. A quotient that
// is not a 32-bit integer (step 0, huge values, NaN) leaves x unchanged.
float RoundToStep(float x, float step);
// The same with the reciprocal of the step multiplied in (the vector form).
float RoundToStepReciprocal(float x, float step);

// The handler of a keyword of the expression or data-access tables; the
// functions that are one operation with a keyword share its handler.
AIHandler KeywordHandler(uint32_t number);

}  // namespace scriptlib
