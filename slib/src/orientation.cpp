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

// Builds the rows: the primary row is the normalised axis, the hint row the
// normalised hint; derived = rows[a] x rows[b] (when that vanishes the hint
// row is nudged by 1 along nudgeAxis and the product taken again), then
// normalised; last = rows[c] x rows[d].
struct OrientationSteps {
  int primary, hint, a, b, derived, nudgeAxis, c, d, last;
};

void OrientationBuild(const OrientationSteps& s, const float axis[3], const float hint[3], float out[9]) {
  float* rows[3] = {out, out + 3, out + 6};
  OrientationNormalise(axis, rows[s.primary]);
  OrientationNormalise(hint, rows[s.hint]);
  OrientationCross(rows[s.a], rows[s.b], rows[s.derived]);
  if (OrientationIsZero(rows[s.derived])) {
    rows[s.hint][s.nudgeAxis] += 1.0f;
    OrientationCross(rows[s.a], rows[s.b], rows[s.derived]);
  }
  float n[3];
  OrientationNormalise(rows[s.derived], n);
  for (int i = 0; i < 3; ++i) rows[s.derived][i] = n[i];
  OrientationCross(rows[s.c], rows[s.d], rows[s.last]);
}

}  // namespace

float* GetGlobalParams() { return g_GlobalParams; }

void ResetGlobalParams() {
  for (float& p : g_GlobalParams) p = 0.0f;
}

// Rows: 0 horizon, 1 sight, 2 banking.
void OrientationFromHorizon(const float axis[3], const float hint[3], float out[9]) {
  OrientationBuild({0, 2, 2, 0, 1, 1, 0, 1, 2}, axis, hint, out);
}

void OrientationFromSight(const float axis[3], const float hint[3], float out[9]) {
  OrientationBuild({1, 2, 1, 2, 0, 1, 0, 1, 2}, axis, hint, out);
}

void OrientationFromBanking(const float axis[3], const float hint[3], float out[9]) {
  OrientationBuild({2, 1, 1, 2, 0, 0, 2, 0, 1}, axis, hint, out);
}

}  // namespace slib
