// The flat body accessors: placement, bounds, used parts through a hole in
// the part array, shape kinds and part positions in world space.
#include <gtest/gtest.h>

#include <cmath>

#include "body_fixture.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::RotationZ;
using physics_test::Translation;

TEST_F(BodyTest, AccessorsReadPlacementBoundsAndUsedParts) {
  RigidBody* body = RigidBody::Create();
  body->AddPart(new BoxShape(1, 1, 1), PhysTransform::Identity());
  body->AddPart(new SphereShape(0.5f), Translation(0, 3, 0));
  body->AddPart(new CapsuleShape(1, 0.25f), Translation(2, 0, 0));
  body->RemovePart(1);  // leaves a hole: used parts are slots 0 and 2
  body->SetTransform(RotationZ(float(M_PI) / 2, 0, 0, 5));
  body->UpdateBoundingBox();

  float p[3], t[12], box[6];
  MotionBodyGetPosition(body, p);
  EXPECT_FLOAT_EQ(p[2], 5.0f);
  MotionBodyGetTransform(body, t);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(t[3 * r + k], body->Transform().row[r].Lane(k)) << r << k;

  EXPECT_EQ(MotionBodyGetPartCount(body), 2);
  const struct {
    int32_t n;
    int32_t slot;
    int32_t type;
  } parts[] = {{0, 0, 2}, {1, 2, 3}, {2, -1, 0}, {-1, -1, 0}};
  for (const auto& c : parts) {
    MotionPartHandle h{nullptr, 7};
    MotionBodyGetPartHandle(&h, body, c.n);
    EXPECT_EQ(h.body, body);
    EXPECT_EQ(h.part, c.slot) << c.n;
    EXPECT_EQ(MotionBodyGetPartShapeType(body, c.slot), c.type) << c.n;
  }
  EXPECT_EQ(MotionBodyGetPartShapeType(body, 1), 0);  // the hole

  // The capsule sits 2 along the body's x, which the quarter turn about z
  // carries to world +y.
  MotionBodyGetPartWorldPosition(body, 2, p);
  EXPECT_NEAR(p[0], 0.0f, 1e-5f);
  EXPECT_NEAR(p[1], 2.0f, 1e-5f);
  EXPECT_NEAR(p[2], 5.0f, 1e-5f);

  // The bounds hold the box around the origin and the capsule's far end.
  MotionBodyGetAabb(body, box);
  EXPECT_LE(box[0], -1.0f + 1e-4f);
  EXPECT_LE(box[2], 4.0f + 1e-4f);
  EXPECT_GE(box[4], 2.0f - 1e-4f);
  EXPECT_GE(box[5], 6.0f - 1e-4f);
  delete body;
}

}  // namespace
