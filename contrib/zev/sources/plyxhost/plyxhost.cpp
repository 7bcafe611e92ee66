/*
 * Small helpers for a host: vertex sizes by format index, an identity test for a colour transform,
 * and a context matrix read out transposed.
 */
#include "zev/plyxhost.h"

#include <cmath>

namespace zev {

uint32_t PlyxVertexSize(uint32_t format) {
  static constexpr uint32_t kSizes[4] = {8, 16, 12, 20};
  return format < 4 ? kSizes[format] : 0;
}

bool PlyxHost::IsIdentityColorTransform(const float add[4], const float multiply[4]) {
  for (int i = 0; i < 4; ++i) {
    // Written as negated comparisons so that a NaN in either array also counts as not identity.
    if (!(std::fabs(add[i]) <= 1e-6f) || !(std::fabs(multiply[i] - 1.0f) <= 2e-6f)) return false;
  }
  return true;
}

void PlyxHost::ReadContextMatrix(uint32_t stack, float out[4][4]) const {
  float stored[4][4];
  if (mp_Context && mp_Context->GetTopMatrix(stack, stored)) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) out[r][c] = stored[c][r];
    }
    return;
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r][c] = r == c ? 1.0f : 0.0f;
  }
}

}  // namespace zev
