#pragma once
// Short spellings of the vectors the physics tests build by the dozen.
#include "runtime/physvector.h"

namespace physics_test {

inline motion::PhysVector4 V(float x, float y, float z) { return motion::PhysVector4::Make(x, y, z, 0.0f); }
inline float Dot(const motion::PhysVector4& a, const motion::PhysVector4& b) {
  return motion::PhysVector4::Dot3(a, b).X();
}

}  // namespace physics_test
