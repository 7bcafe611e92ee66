// The host's entry points of worlds, bodies, parts and materials: what they
// read and write, and what reaches the collision world.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/dynamicrigidbody.h"
#include "runtime/heightfieldshape.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motiondynamicbody.h"
#include "runtime/motionworldaccess.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/worldsettings.h"
#include "simulation/worldregistry.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::Translation;
using physics_test::WorldTest;

namespace {

class HostAccessorTest : public WorldTest {};

// Follows a world through its life: created detached, filled, attached to the collision world and
// destroyed while still attached. The destroy call has to detach it, otherwise the later Step
// would run on freed objects.
TEST_F(HostAccessorTest, WorldsAreCreatedEnumeratedAndLeaveTheirCollisionWorldWhenDestroyed) {
  PhysicsWorld* created = nullptr;
  MotionWorldCreate(&created, "ignored");
  ASSERT_NE(created, nullptr);
  RigidBody* still = nullptr;
  MotionRigidBodyCreate(&still, "ignored", created);
  ASSERT_NE(still, nullptr);
  Collidable* moving = MotionDynamicBodyCreate("ignored", created);
  EXPECT_EQ(MotionWorldGetBodyCount(created), 2u);
  Collidable* out = nullptr;
  MotionWorldGetBody(&out, created, 1);
  EXPECT_EQ(out, moving);
  // Bodies are indexed from 0 in the order they were added, so 2 is one past the end. out still
  // holds the moving body from the call before, so the null must have been written by this one.
  MotionWorldGetBody(&out, created, 2);
  EXPECT_EQ(out, nullptr) << "beyond the last body";
  // A non-null starting value, used as a marker and not dereferenced, so that the null below shows
  // the call cleared it.
  Joint* joint = reinterpret_cast<Joint*>(&out);
  MotionWorldGetJoint(&joint, created, 0);
  EXPECT_EQ(joint, nullptr);
  EXPECT_TRUE(MotionBodyIsStatic(still));
  EXPECT_FALSE(MotionBodyIsStatic(moving));
  EXPECT_EQ(MotionWorldSetUserData(created, 77), created);
  EXPECT_EQ(created->m_hostUserData, 77u);

  EXPECT_FALSE(MotionWorldIsAttached(created));
  MotionCollisionWorldAddPhysicsWorld(world, created, 0);
  EXPECT_TRUE(MotionWorldIsAttached(created));
  // One entry, although the world holds two bodies.
  EXPECT_EQ(world->GetRegistry()->GetObjectCount(), 1u);
  // Destroying goes through the address of the caller's pointer so that it can be nulled. The
  // copies still and moving are not, and must not be used from here on.
  MotionWorldDestroy(&created);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(world->GetRegistry()->GetObjectCount(), 0u) << "detached before it is destroyed";
  Step();  // the collision world holds nothing of it any more

  // Destroying a body takes it out of its world.
  Collidable* body = MotionDynamicBodyCreate("ignored", objects);
  static_cast<RigidBody*>(body)->AddPart(new SphereShape(1), PhysTransform::Identity());
  MotionBodyDestroy(&body);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(objects->BodyCount(), 0u);
}

// The box has half size 0.5 and starts with its base at z 0, on the ground, so it has four corner
// contacts after a third of a second. The same contacts are read from both bodies to show how a
// report is turned towards the body that was asked.
TEST_F(HostAccessorTest, RestingBoxReportsFourContactsAndOnePairSeenFromEitherBody) {
  SetGravity(-10.0f);
  RigidBody* ground = Ground();
  DynamicRigidBody* box = Box(0, 0, 0.5f);
  Attach();
  Step(1.0f / 60.0f, 20);  // settled, not yet asleep (sleep releases the contacts)
  ASSERT_FALSE(box->IsAsleep());

  EXPECT_EQ(MotionBodyGetContactReports(box, nullptr, 0), 4) << "capacity 0: only the count";
  MotionContactReport fromBox[6] = {};
  ASSERT_EQ(MotionBodyGetContactReports(box, fromBox, 6), 4);
  MotionContactReport fromGround[2] = {};
  // The result is the total even when the buffer is smaller. Here 4 comes back with 2 entries
  // written, so a caller must limit its loop to the buffer size.
  EXPECT_EQ(MotionBodyGetContactReports(ground, fromGround, 2), 4) << "counts those that did not fit";
  for (int i = 0; i < 4; ++i) {
    const MotionContactReport& r = fromBox[i];
    EXPECT_EQ(r.bodyA, box);
    EXPECT_EQ(r.bodyB, ground);
    EXPECT_EQ(r.bodyAAgain, box);
    EXPECT_EQ(r.triangleA, -1);
    EXPECT_EQ(r.triangleB, -1);
    // The normal points from bodyA to bodyB. It is -z here and +z in the ground's reports of the
    // same contacts.
    EXPECT_NEAR(r.normal[2], -1.0f, 1e-4f) << "from the box down into the ground";
    EXPECT_NEAR(std::fabs(r.worldPointA[0]), 0.5f, 1e-3f) << "at the corners of the box's base";
    EXPECT_NEAR(std::fabs(r.worldPointA[1]), 0.5f, 1e-3f);
    EXPECT_NEAR(r.worldPointA[2], 0.0f, 0.02f);
    // The box's centre is at z 0.5 and the contact at z 0, so the point is at -0.5 in the box's
    // frame.
    EXPECT_NEAR(r.pointA[2], -0.5f, 0.02f) << "in the box's own frame";
    EXPECT_LT(std::fabs(r.separation), 0.02f);
  }
  for (const MotionContactReport& r : fromGround) {
    EXPECT_EQ(r.bodyA, ground);
    EXPECT_EQ(r.bodyB, box);
    EXPECT_NEAR(r.normal[2], 1.0f, 1e-4f) << "normals +z as seen from the ground";
  }

  // With its contacts suspended the box keeps an overlap pair instead.
  box->SetContactsSuspended(true);
  Step();
  EXPECT_EQ(MotionBodyGetContactReports(box, fromBox, 6), 0);
  MotionPairReport pairs[2] = {};
  // As with contacts, a capacity of 0 returns the count and writes nothing.
  EXPECT_EQ(MotionBodyGetPairs(box, pairs, 0), 1);
  ASSERT_EQ(MotionBodyGetPairs(box, pairs, 2), 1);
  EXPECT_EQ(pairs[0].body, box);
  EXPECT_EQ(pairs[0].other, ground);
  EXPECT_EQ(pairs[0].status, 1u) << "one pair of parts overlaps";
}

// The sleep setter's result tells whether the collision world took part, not whether the value was
// stored: it returns 0 before Attach and 1 after it, and the flag changes in both cases.
TEST_F(HostAccessorTest, BodySettersChangeTheBodyAndWakeItThroughItsWorld) {
  DynamicRigidBody* box = Box(0, 0, 3);
  EXPECT_EQ(MotionBodySetSleepEnabled(box, false), 0) << "no collision world yet: nothing refreshed";
  EXPECT_FALSE(MotionBodyGetSleepEnabled(box));
  EXPECT_EQ(MotionBodySetSleepEnabled(box, true), 0);
  Attach(true);
  // Without a sleeping box here, the wake check after the move would pass for no reason.
  ASSERT_TRUE(MotionBodyIsAsleep(box));
  const float to[3] = {1, 2, 4};
  MotionBodySetPosition(box, to);
  EXPECT_FALSE(MotionBodyIsAsleep(box)) << "moved by the host: woken";
  float p[3];
  MotionBodyGetPosition(box, p);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[2], 4.0f);
  float box6[6];
  MotionBodyGetAabb(box, box6);
  // The bounds are the three minima followed by the three maxima. The centre is now at z 4 and the
  // half size is 0.5, so the lowest z is 3.5.
  EXPECT_NEAR(box6[2], 3.5f, 1e-5f) << "bounds follow";
  // Three rotation rows and then the position: a quarter turn about z, placed at (5, 6, 7). The
  // values must come back bit for bit, so the comparison needs no tolerance.
  const float t[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
  MotionBodySetTransform(box, t);
  float back[12];
  MotionBodyGetTransform(box, back);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(back[i], t[i]) << i;
  EXPECT_EQ(MotionBodySetSleepEnabled(box, true), 1) << "refreshed through the collision world";

  // The result is the value before the call: false the first time, then true when the flag is
  // cleared again.
  EXPECT_FALSE(MotionBodySetIgnoreGravity(box, true));
  EXPECT_TRUE(MotionBodyGetIgnoreGravity(box));
  EXPECT_TRUE(MotionBodySetIgnoreGravity(box, false)) << "answers the previous value";

  box->m_linearVelocity = PhysVector4::Make(1, 2, 3, 0);
  MotionBodySetEnabled(box, false);
  EXPECT_FALSE(MotionBodyIsEnabled(box));
  // The dot product of a vector with itself is a sum of squares, so 0 means that x, y and z are
  // each zero.
  EXPECT_EQ(PhysVector4::Dot3(box->m_linearVelocity, box->m_linearVelocity).X(), 0.0f) << "a disabled body stops";
  MotionBodySetEnabled(box, true);
  EXPECT_TRUE(MotionBodyIsEnabled(box));
}

// Parts are indexed in the order they were added: 0 is the sphere at x 1, 1 is the box at x -1.
// Mass, bounds and material are set through those indices and then checked on the body as a whole.
TEST_F(HostAccessorTest, PartAccessorsReadAndWriteMassShapeMaterialAndPlacement) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  body->AddPart(new SphereShape(0.5f), Translation(1, 0, 0));
  body->AddPart(new BoxShape(1, 2, 3), Translation(-1, 0, 0));
  objects->AddBody(body);
  Attach();

  const float sphereVolume = 4.0f / 3.0f * float(M_PI) * 0.125f;
  EXPECT_NEAR(MotionBodyGetPartVolume(body, 0), sphereVolume, 1e-5f);
  MotionBodySetPartMass(body, 1, 2.0f);
  // Setting a density derives the mass from the volume: about 0.5236 * 3 = 1.571 for the sphere.
  MotionBodySetPartDensity(body, 0, 3.0f);
  EXPECT_NEAR(MotionBodyGetPartMass(body, 0), 3.0f * sphereVolume, 1e-5f);
  EXPECT_EQ(MotionBodyGetPartMass(body, 1), 2.0f);
  EXPECT_NEAR(body->m_mass, 2.0f + 3.0f * sphereVolume, 1e-5f) << "the body's mass follows its parts";
  // With 1.571 at x 1 and 2 at x -1, the centre lies at (1.571 - 2) / 3.571, about -0.12.
  EXPECT_LT(body->m_centerOfMass.X(), 0.0f) << "the heavier box pulls the centre of mass";

  EXPECT_EQ(MotionBodyGetPartShapeParameter(body, 0), 0.5f);
  EXPECT_EQ(MotionBodyGetPartShapeParameter(body, 1), 1.0f);
  MotionBodySetPartShapeParameter(body, 0, 2.0f);
  float bounds[6];
  MotionBodyGetAabb(body, bounds);
  // Index 3 is the largest x: the sphere's centre at 1 plus its new radius of 2. With the old
  // radius it would be 1.5.
  EXPECT_NEAR(bounds[3], 3.0f, 1e-5f) << "the grown sphere widens the bounds";

  PhysicsMaterial* material = nullptr;
  MotionMaterialCreate(&material, "ignored", 0.7f, 12, 0.1f);
  ASSERT_NE(material, nullptr);
  material->AddRef();  // the host's own reference
  EXPECT_EQ(MotionMaterialGetFriction(material), 0.7f);
  EXPECT_EQ(MotionMaterialSetRestitution(material, 0.3f), material);
  EXPECT_EQ(MotionMaterialGetRestitution(material), 0.3f);
  MotionMaterialSetFriction(material, 0.2f);
  MotionMaterialSetId(material, 5);
  EXPECT_EQ(material->m_materialId, 5);
  // The count is taken as a baseline, so the checks below measure the part's own reference,
  // whatever others exist already.
  const int32_t references = material->ReferenceCount();
  MotionBodySetPartMaterial(body, 1, material);
  EXPECT_EQ(material->ReferenceCount(), references + 1) << "the part holds a reference";
  PhysicsMaterial* read = nullptr;
  MotionBodyGetPartMaterial(&read, body, 1);
  EXPECT_EQ(read, material);
  PhysicsMaterial* fallback = nullptr;
  MotionMaterialGetDefault(&fallback);
  EXPECT_NE(fallback, nullptr);
  MotionBodySetPartMaterial(body, 1, fallback);
  EXPECT_EQ(material->ReferenceCount(), references) << "the old material is released";
  // Gives back the reference added above. It had to last until here, because the count is read
  // after the part has let go of the material.
  material->Release();

  // A quarter turn about x with the position (0, 4, 0) in the last three values.
  const float place[12] = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 4, 0};
  MotionBodySetPartTransform(body, 1, place, true);
  float local[12];
  MotionBodyGetPartTransform(body, 1, local);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(local[i], place[i]) << i;
  const float at[3] = {0, 0, 2};
  MotionBodySetPartPosition(body, 0, at, true);
  float position[3];
  MotionBodyGetPartPosition(body, 0, position);
  EXPECT_EQ(position[2], 2.0f);

  // The handle names a part by body and index. Removal resets it to null and -1, so the stale
  // index cannot be mistaken for the part that remains.
  MotionPartHandle handle;
  MotionBodyGetPartHandle(&handle, body, 0);
  MotionBodyRemovePart(&handle);
  EXPECT_EQ(handle.body, nullptr);
  EXPECT_EQ(handle.part, -1);
  EXPECT_EQ(MotionBodyGetPartCount(body), 1);
}

}  // namespace

namespace {

TEST_F(HostAccessorTest, ContactReportsOnTerrainNameTheTriangleAndItsFaceNormal) {
  SetGravity(-10.0f);
  std::vector<float> flat(6 * 6, 0.0f);
  RigidBody* terrain = RigidBody::Create();
  terrain->AddPart(new HeightFieldShape(6, 6, flat.data(), 10.0f, 10.0f, 1.0f, 0), PhysTransform::Identity());
  terrain->SetTransform(Translation(0.0f, 0.0f, 0.0f));
  terrain->UpdateBoundingBox();
  objects->AddBody(terrain);
  // Cells are 10 / 5 = 2 wide, so the middle one spans -1 to 1. The box's base, x -0.2 to 0.8 and
  // y -0.3 to 0.7, lies inside it. That is cell 12, with triangles 24 and 25.
  DynamicRigidBody* box = Box(0.3f, 0.2f, 0.5f);
  Attach();
  Step(1.0f / 60.0f, 20);
  MotionContactReport reports[8] = {};
  const int32_t n = MotionBodyGetContactReports(box, reports, 8);
  ASSERT_GE(n, 1);
  // n counts contacts that did not fit as well, so the loop is limited by the array size too.
  for (int32_t i = 0; i < n && i < 8; ++i) {
    EXPECT_EQ(reports[i].bodyB, terrain);
    EXPECT_EQ(reports[i].triangleA, -1) << "the box has no triangles";
    EXPECT_GE(reports[i].triangleB, 0);
    EXPECT_LT(reports[i].triangleB, 50) << "5 x 5 cells, two triangles each";
    // The absolute value accepts a normal of either sign, since the check is about the face being
    // level. The side without triangles reports a zero normal.
    EXPECT_NEAR(std::fabs(reports[i].triangleNormalB[2]), 1.0f, 1e-5f) << "the flat terrain's face";
    for (float c : reports[i].triangleNormalA) EXPECT_EQ(c, 0.0f);
  }
}

}  // namespace
