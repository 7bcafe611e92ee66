#pragma once
// Helpers shared by the cloth collision tests.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/physvector.h"

namespace cloth_test {

// A collider transform: turned by `turn` about z, centred at (x, y, z).
inline void ClothColliderFrame(motion::PhysVector4 frame[4], float x, float y, float z, float turn = 0.0f) {
  const float c = std::cos(turn), s = std::sin(turn);
  frame[0] = motion::PhysVector4::Make(c, s, 0, 0);
  frame[1] = motion::PhysVector4::Make(-s, c, 0, 0);
  frame[2] = motion::PhysVector4::Make(0, 0, 1, 0);
  frame[3] = motion::PhysVector4::Make(x, y, z, 0);
}

inline void ExpectClothPointNear(const motion::PhysVector4& p, float x, float y, float z, const char* what,
                                 float tolerance = 1e-5f) {
  EXPECT_NEAR(p.X(), x, tolerance) << what;
  EXPECT_NEAR(p.Y(), y, tolerance) << what;
  EXPECT_NEAR(p.Z(), z, tolerance) << what;
}

}  // namespace cloth_test
