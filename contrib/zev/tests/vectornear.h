/*
 * Each component gets its own non-fatal EXPECT_NEAR, so one call can report up to three failures
 * and the test runs on; the tolerance is absolute.
 */
#pragma once
// Component-wise closeness of two vectors, for the renderer's tests.
#include <gtest/gtest.h>

#include "kernel/math/vector.h"

namespace zevtest {

inline void ExpectNear(const mth::Vector3& a, const mth::Vector3& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A string as third argument selects this overload and labels each failure.
inline void ExpectNear(const mth::Vector3& a, const mth::Vector3& b, const char* what, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

}  // namespace zevtest
