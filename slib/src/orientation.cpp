// The instance parameters shared by every sound and the orientation rows
// built from two vectors, for the script-facing interface and the sound
// kits.
#include <cmath>

#include "slib/ai.h"

namespace slib {

com::InterfacePointer<ai> g_pAi("slib::ai");

namespace {

float g_GlobalParams[kGlobalParamCount] = {};

constexpr float kOrientationZero = 1e-7f;

void OrientationNormalise(const float v[3], float out[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) out[i] = length > 0.0f ? v[i] / length : 0.0f;
}

void OrientationCross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

bool OrientationIsZero(const float v[3]) {
  return std::fabs(v[0]) <= kOrientationZero && std::fabs(v[1]) <= kOrientationZero &&
         std::fabs(v[2]) <= kOrientationZero;
}

// The row "derived" = first x second; when that vanishes, the hint row is
// nudged along one axis and the product taken again; then normalised.
void OrientationDerive(float* first, float* second, float* nudged, int nudgeAxis, float* derived) {
  OrientationCross(first, second, derived);
  if (OrientationIsZero(derived)) {
    nudged[nudgeAxis] += 1.0f;
    OrientationCross(first, second, derived);
  }
  float n[3];
  OrientationNormalise(derived, n);
  for (int i = 0; i < 3; ++i) derived[i] = n[i];
}

}  // namespace

float* GetGlobalParams() { return g_GlobalParams; }

void OrientationFromHorizon(const float axis[3], const float hint[3], float out[9]) {
  float* horizon = out;
  float* sight = out + 3;
  float* banking = out + 6;
  OrientationNormalise(axis, horizon);
  OrientationNormalise(hint, banking);
  OrientationDerive(banking, horizon, banking, 1, sight);
  OrientationCross(horizon, sight, banking);
}

void OrientationFromSight(const float axis[3], const float hint[3], float out[9]) {
  float* horizon = out;
  float* sight = out + 3;
  float* banking = out + 6;
  OrientationNormalise(axis, sight);
  OrientationNormalise(hint, banking);
  OrientationDerive(sight, banking, banking, 1, horizon);
  OrientationCross(horizon, sight, banking);
}

void OrientationFromBanking(const float axis[3], const float hint[3], float out[9]) {
  float* horizon = out;
  float* sight = out + 3;
  float* banking = out + 6;
  OrientationNormalise(axis, banking);
  OrientationNormalise(hint, sight);
  OrientationDerive(sight, banking, sight, 0, horizon);
  OrientationCross(banking, horizon, sight);
}

}  // namespace slib
