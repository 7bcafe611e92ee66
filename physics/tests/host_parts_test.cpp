// The host's part entry points beyond mass and placement: filters and
// switches (and which of them wake the body), placement in world space,
// the point test, and the body's own switches: the host option, contact
// suspension and the solver data of contact reports.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "runtime/dynamicrigidbody.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/primitiveshapes.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::Translation;
using physics_test::WorldTest;

namespace {

// A body whose rotation turns x into y, y into -x, placed at (1, 2, 3).
PhysTransform PartQuarterTurnAt123() {
  // Points are row vectors: body p lands at p.x*row[0] + p.y*row[1] + p.z*row[2] + row[3]. Body
  // (1, 0, 0) becomes (0, 1, 0) + (1, 2, 3) = (1, 3, 3), which the point test below relies on.
  PhysTransform t;
  t.row[0] = PhysVector4::Make(0, 1, 0, 0);
  t.row[1] = PhysVector4::Make(-1, 0, 0, 0);
  t.row[2] = PhysVector4::Make(0, 0, 1, 0);
  t.row[3] = PhysVector4::Make(1, 2, 3, 0);
  return t;
}

// Normalises the axis, so callers can pass whole numbers: (1, 2, 3) is divided by sqrt(14). The
// axis must not be zero, since its length is the divisor.
PhysTransform PartAxisAngleAt(float ax, float ay, float az, float angle, float x, float y, float z) {
  const float n = std::sqrt(ax * ax + ay * ay + az * az);
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(PhysVector4::Make(ax / n, ay / n, az / n, 0), angle);
  PhysTransform t;
  for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
  t.row[3] = PhysVector4::Make(x, y, z, 0);
  return t;
}

// Row r starts at float 3 * r, so 0 to 8 hold the rotation and 9 to 11 the position; the tests
// below index positions from 9.
void PartToFloats(const PhysTransform& t, float out[12]) {
  for (int r = 0; r < 4; ++r) PhysVector4::StoreXyz(t.row[r], out + 3 * r);
}

// One part setter: what it changes on the part and the proxy, and whether
// it wakes a sleeping body through the collision world.
struct PartSetterCase {
  // Also becomes the suffix of the generated test name. GoogleTest takes letters, digits and
  // underscores there and refuses duplicates, so a new row needs a unique name without spaces.
  const char* name;
  std::function<void(DynamicRigidBody*)> set;
  std::function<void(const DynamicRigidBody*)> check;
  bool wakes;
};

// GoogleTest finds this overload by the argument's namespace; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const PartSetterCase& c, std::ostream* os) { *os << c.name; }

class PartSetterTest : public WorldTest, public ::testing::WithParamInterface<PartSetterCase> {};

TEST_P(PartSetterTest, ChangesThePartAndTheProxyAndWakesOnlyWhereTheSimulationCares) {
  const PartSetterCase& c = GetParam();
  DynamicRigidBody* body = DynamicRigidBody::Create();
  ASSERT_NE(body, nullptr);
  body->AddPart(new SphereShape(0.5f), Translation(0.5f, 0, 0));
  body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), Translation(-0.5f, 0, 0));
  // Both parts start with empty filters, so the proxy shows exactly what
  // the setter put into part 0.
  body->SetCollisionFlags(0, 0);
  body->SetResponseFlags(0, 0);
  body->SetLocalCollisionFlags(0);
  body->SetLocalResponseFlags(0);
  body->SetRayCastFlags(0, 0);
  // Part 1 neither collides nor answers rays, which leaves part 0 as the last part that does. The
  // CollidesOff and RayCastOff rows depend on this: with part 1 still on, switching part 0 off
  // would not raise the body-wide bits they check.
  body->Part(1).flags &= static_cast<uint8_t>(~(kPartCollides | kPartRayCast));
  // The flags above were written directly and not through a setter, so the combined state is
  // rebuilt before the body joins the world.
  body->RecomputeAggregates();
  body->SetMass(1.0f);
  objects->AddBody(body);
  Attach(true);
  // On a body that is already awake, the rows with wakes = true would pass without their setter
  // doing anything, so the test stops here.
  ASSERT_TRUE(MotionBodyIsAsleep(body));

  c.set(body);
  c.check(body);
  EXPECT_EQ(!MotionBodyIsAsleep(body), c.wakes) << c.name;
}

const PartSetterCase kPartSetterCases[] = {
    {"RayCastFlags", [](DynamicRigidBody* b) { MotionBodySetPartRayCastFlags(b, 0, 0x11, 0x22); },
     [](const DynamicRigidBody* b) {
       // The first argument fills the low 32 bits and the second the high 32: 0x22 moved up by 32
       // bits, combined with 0x11.
       EXPECT_EQ(MotionBodyGetPartRayCastFlags(b, 0), 0x0000002200000011ull);
       EXPECT_EQ(MotionBodyGetRayCastFlags(b), 0x0000002200000011ull) << "the proxy aggregate follows";
     },
     false},
    {"CollisionFlags", [](DynamicRigidBody* b) { MotionBodySetPartCollisionFlags(b, 0, 0x5, 0x80000000u); },
     [](const DynamicRigidBody* b) {
       EXPECT_EQ(MotionBodyGetPartCollisionFlags(b, 0), 0x8000000000000005ull);
       EXPECT_EQ(b->Proxy()->filter.collision, 0x8000000000000005ull);
       // The response filter was cleared beforehand, so a 0 here shows that this setter leaves it
       // alone; the ResponseFlags row checks the reverse.
       EXPECT_EQ(b->Proxy()->filter.response, 0u);
     },
     true},
    {"ResponseFlags", [](DynamicRigidBody* b) { MotionBodySetPartResponseFlags(b, 0, 0x7, 0x1); },
     [](const DynamicRigidBody* b) {
       EXPECT_EQ(MotionBodyGetPartResponseFlags(b, 0), 0x0000000100000007ull);
       EXPECT_EQ(b->Proxy()->filter.response, 0x0000000100000007ull);
       EXPECT_EQ(b->Proxy()->filter.collision, 0u);
     },
     true},
    {"LocalCollisionFlags", [](DynamicRigidBody* b) { MotionBodySetPartLocalCollisionFlags(b, 0, 0x30); },
     [](const DynamicRigidBody* b) {
       EXPECT_EQ(MotionBodyGetPartLocalCollisionFlags(b, 0), 0x30u);
       EXPECT_EQ(b->Proxy()->filter.localCollision, 0x30u);
     },
     true},
    {"LocalResponseFlags", [](DynamicRigidBody* b) { MotionBodySetPartLocalResponseFlags(b, 0, 0x41); },
     [](const DynamicRigidBody* b) {
       EXPECT_EQ(MotionBodyGetPartLocalResponseFlags(b, 0), 0x41u);
       EXPECT_EQ(b->Proxy()->filter.localResponse, 0x41u);
     },
     true},
    {"CollidesOff", [](DynamicRigidBody* b) { MotionBodySetPartCollides(b, 0, false); },
     [](const DynamicRigidBody* b) {
       EXPECT_FALSE(MotionBodyGetPartCollides(b, 0));
       EXPECT_NE(b->Proxy()->flags & kProxyNoShapeCollides, 0) << "no part collides any more";
     },
     true},
    {"RayCastOff", [](DynamicRigidBody* b) { MotionBodySetPartRayCastEnabled(b, 0, false); },
     [](const DynamicRigidBody* b) {
       EXPECT_FALSE(MotionBodyGetPartRayCastEnabled(b, 0));
       // This bit sits in the body's flags, while its collision counterpart is a proxy flag.
       // Switching rays off wakes the body, although changing the ray filter in the first row does
       // not.
       EXPECT_NE(b->m_bodyFlags & kBodyNoRayCast, 0) << "no part answers rays any more";
     },
     true},
    {"ReportsContacts", [](DynamicRigidBody* b) { MotionBodySetPartReportsContacts(b, 1, true); },
     [](const DynamicRigidBody* b) {
       // Part 1 is the one switched, so a setter that ignored its index would fail. One reporting
       // part is enough to set bit 0 of the body's reports flag.
       EXPECT_TRUE(MotionBodyGetPartReportsContacts(b, 1));
       EXPECT_FALSE(MotionBodyGetPartReportsContacts(b, 0));
       EXPECT_EQ(b->m_reportsFlags & 1, 1);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(HostParts, PartSetterTest, ::testing::ValuesIn(kPartSetterCases),
                         [](const ::testing::TestParamInfo<PartSetterCase>& info) {
                           return std::string(info.param.name);
                         });

class HostPartTest : public WorldTest {
 protected:
  // A unit box settled on the ground under gravity, its four contacts
  // cached (not yet asleep: sleep releases them).
  DynamicRigidBody* RestingBox(float x = 0.0f, float y = 0.0f) {
    // The ground is created before the box, which makes it body 0 of the registry; the solver data
    // test fetches it by that index. The box's centre starts at 0.5, half its height, so it rests
    // from the start and the 20 steps, a third of a second, just build the contacts.
    SetGravity(-10.0f);
    Ground();
    DynamicRigidBody* box = Box(x, y, 0.5f);
    Attach();
    Step(1.0f / 60.0f, 20);
    // A null buffer with room for 0 still yields the number of contacts. EXPECT is used because
    // ASSERT needs a function returning void.
    EXPECT_EQ(MotionBodyGetContactReports(box, nullptr, 0), 4);
    return box;
  }
};

TEST_F(HostPartTest, SwitchesNeedTheActiveBitAndReportingFollowsTheFirstAndLastPart) {
  DynamicRigidBody* body = Box(0, 0, 0);
  body->AddPart(new SphereShape(0.25f), Translation(0, 0, 1));
  struct Bits {
    uint8_t flags;
    bool collides;
    bool rayCast;
  };
  const Bits table[] = {
      {kPartActive | kPartCollides | kPartRayCast, true, true},
      {kPartCollides | kPartRayCast, false, false},  // inactive in the body
      {kPartActive | kPartCollides, true, false},
      {kPartActive | kPartRayCast, false, true},
  };
  for (const Bits& row : table) {
    // Written directly, so the getters are tested apart from the setters.
    body->Part(0).flags = row.flags;
    EXPECT_EQ(MotionBodyGetPartCollides(body, 0), row.collides) << int(row.flags);
    EXPECT_EQ(MotionBodyGetPartRayCastEnabled(body, 0), row.rayCast) << int(row.flags);
  }

  // (part, on) -> the body's reports flag afterwards.
  const struct {
    int32_t part;
    bool on;
    int flag;
  } steps[] = {{0, true, 1}, {1, true, 1}, {0, false, 1}, {1, false, 0}, {1, false, 0}};
  // The flag stays set while at least one part reports. Part 0 on sets it, part 1 on changes
  // nothing, part 0 off leaves it because part 1 still reports, part 1 off clears it, and
  // repeating that keeps it at 0.
  for (const auto& s : steps) {
    MotionBodySetPartReportsContacts(body, s.part, s.on);
    EXPECT_EQ(body->m_reportsFlags & 1, s.flag) << s.part << " " << s.on;
  }
}

TEST_F(HostPartTest, SwitchingCollisionOffDropsTheContactsAndTheBodyFallsThrough) {
  DynamicRigidBody* box = RestingBox();

  MotionBodySetPartCollides(box, 0, false);
  EXPECT_EQ(MotionBodyGetContactReports(box, nullptr, 0), 0) << "cached contacts dropped at once";
  // Half a second of free fall at 10 covers about 1.25, taking the centre from 0.5 to roughly
  // -0.75, past the bound of -0.5.
  Step(1.0f / 60.0f, 30);
  EXPECT_LT(box->Transform().row[3].Z(), -0.5f) << "nothing holds the box up any more";

  MotionBodySetPartCollides(box, 0, true);
  EXPECT_TRUE(MotionBodyGetPartCollides(box, 0));
  EXPECT_EQ(box->Proxy()->flags & kProxyNoShapeCollides, 0);
}

TEST_F(HostPartTest, WorldPlacementRoundTripsUnderRotatedBodies) {
  const PhysTransform bodies[] = {Translation(0, 0, 0), PartQuarterTurnAt123(), PartAxisAngleAt(1, 2, 3, 0.7f, -4, 5, 6)};
  const PhysTransform wanted[] = {Translation(3, -1, 2), PartAxisAngleAt(0, 1, 1, -1.2f, 2, 2, 2),
                                  PartAxisAngleAt(3, 1, 0, 2.5f, 0, -3, 1)};
  for (const PhysTransform& placement : bodies) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    ASSERT_NE(body, nullptr);
    body->AddPart(new BoxShape(0.5f, 0.25f, 0.125f), Translation(1, 0, 0));
    body->SetTransform(placement);
    objects->AddBody(body);
    for (const PhysTransform& target : wanted) {
      float in[12];
      PartToFloats(target, in);
      MotionBodySetPartWorldTransform(body, 0, in, true);
      float out[12];
      MotionBodyGetPartWorldTransform(body, 0, out);
      for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], in[i], 1e-5f) << i;
      float bounds[6];
      MotionBodyGetAabb(body, bounds);
      // The body has this one box, whose bounds are symmetric about its centre, so the midpoint of
      // minimum and maximum must be the target position. This checks the setter without the
      // getter, whose conversion could otherwise cancel an error.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(0.5f * (bounds[k] + bounds[3 + k]), in[9 + k], 1e-5f);

      // Moving in world space keeps the part's rotation.
      float rotationBefore[12];
      MotionBodyGetPartTransform(body, 0, rotationBefore);
      const float to[3] = {-2, 7, 0.5f};
      MotionBodySetPartWorldPosition(body, 0, to, true);
      float position[3];
      MotionBodyGetPartWorldPosition(body, 0, position);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(position[k], to[k], 1e-5f);
      float rotationAfter[12];
      MotionBodyGetPartTransform(body, 0, rotationAfter);
      // Compared exactly and in the body's frame: a move must not touch the rotation, not even by
      // rounding. Floats 9 to 11 are left out because the position does change.
      for (int i = 0; i < 9; ++i) EXPECT_EQ(rotationAfter[i], rotationBefore[i]) << i;
    }
  }
}

TEST_F(HostPartTest, ContainsPointGoesThroughTheBodyAndThePartFrames) {
  DynamicRigidBody* body = DynamicRigidBody::Create();
  ASSERT_NE(body, nullptr);
  body->AddPart(new SphereShape(0.5f), Translation(1, 0, 0));
  // A long thin box along the part's x, which the part turns onto body y.
  PhysTransform boxPlace = PartQuarterTurnAt123();
  boxPlace.row[3] = PhysVector4::Make(0, 0, 2, 0);
  body->AddPart(new BoxShape(1.0f, 0.1f, 0.1f), boxPlace);
  body->AddPart(new physics_test::TestMeshShape(), Translation(0, 0, 0));
  body->SetTransform(PartQuarterTurnAt123());  // body x -> world y; origin (1, 2, 3)
  objects->AddBody(body);

  // The box's long axis: part x -> body y (part rotation) -> world -x (body
  // rotation); its centre is body (0, 0, 2), world (1, 2, 5).
  const struct {
    int32_t part;
    // In world space. For the box, (0.1, 2, 5) less the origin is (-0.9, 0, 2), which the body's
    // rotation takes back to (0, 0.9, 2). Less the part's offset that is (0, 0.9, 0), and the
    // part's rotation takes it to (0.9, 0, 0), within the half length of 1. The point (1, 2.9, 5)
    // ends at y = -0.9 instead, outside the half width of 0.1, but would count as inside if the
    // part's rotation were skipped.
    float point[3];
    bool inside;
  } cases[] = {
      {0, {1, 3, 3}, true},         // the sphere's centre: body (1, 0, 0)
      {0, {1, 3.45f, 3}, true},     // 0.45 further along world y
      {0, {1, 3.55f, 3}, false},    // beyond the radius
      {0, {2, 2, 3}, false},        // where the centre would be without the body's rotation
      {1, {1, 2, 5}, true},         // the box's centre
      {1, {0.1f, 2, 5}, true},      // 0.9 along the long axis
      {1, {1.9f, 2, 5}, true},      // 0.9 the other way
      {1, {-0.1f, 2, 5}, false},    // 1.1 along it
      {1, {1, 2.05f, 5}, true},     // across, inside the thin side
      {1, {1, 2.9f, 5}, false},     // across, well beyond it
      {1, {1, 2, 5.2f}, false},     // above
      {2, {1, 2, 3}, false},        // a mesh encloses nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MotionBodyPartContainsPoint(body, c.part, c.point), c.inside)
        << c.part << " (" << c.point[0] << ", " << c.point[1] << ", " << c.point[2] << ")";
  }
}

TEST_F(HostPartTest, HostOptionIsItsOwnBitAmongTheBodyFlags) {
  DynamicRigidBody* box = Box(0, 0, 0);
  const uint8_t others = kBodyNeverSleep | kBodyIgnoreGravity | kBodyKeepSolverData;
  // Set before the option is touched, so a setter that stored the whole byte instead of changing
  // its own bit would lose them.
  box->m_bodyFlags |= others;
  EXPECT_FALSE(MotionBodyGetOption6(box));
  MotionBodySetOption6(box, true);
  EXPECT_TRUE(MotionBodyGetOption6(box));
  EXPECT_EQ(box->m_bodyFlags & others, others);
  MotionBodySetOption6(box, false);
  EXPECT_FALSE(MotionBodyGetOption6(box));
  EXPECT_EQ(box->m_bodyFlags & others, others) << "the other flags stay";
}

TEST_F(HostPartTest, SuspendedContactsComeBackWhenResumed) {
  DynamicRigidBody* box = RestingBox();

  MotionBodySetContactsSuspended(box, true);
  EXPECT_NE(box->Proxy()->flags & kProxyContactsSuspended, 0);
  EXPECT_EQ(MotionBodyGetContactReports(box, nullptr, 0), 0) << "dropped at once";
  // Three steps sink the box by about 0.017: enough to measure, yet it still overlaps the ground,
  // so the pair queried below exists.
  Step(1.0f / 60.0f, 3);
  EXPECT_EQ(MotionBodyGetContactReports(box, nullptr, 0), 0) << "none made while suspended";
  EXPECT_LT(box->Transform().row[3].Z(), 0.5f) << "the box sinks";

  MotionBodySetContactsSuspended(box, false);
  EXPECT_EQ(box->Proxy()->flags & kProxyContactsSuspended, 0);
  MotionPairReport pair[1] = {};
  ASSERT_EQ(MotionBodyGetPairs(box, pair, 1), 1);
  EXPECT_EQ(pair[0].state, 2) << "the overlap pair is examined again";
  Step(1.0f / 60.0f, 2);
  EXPECT_GT(MotionBodyGetContactReports(box, nullptr, 0), 0);
}

TEST_F(HostPartTest, ContactReportsCarryTheSolverSnapshotOnlyForBodiesThatKeepIt) {
  DynamicRigidBody* box = RestingBox(0.25f, -0.5f);
  Collidable* ground = objects->Body(0);
  // Zeroed first, so the loop below can tell whether the transform was written.
  MotionContactReport report[4] = {};
  ASSERT_EQ(MotionBodyGetContactReports(box, report, 4), 4);
  EXPECT_FALSE(report[0].hasSolverData);
  for (float v : report[0].solverA.transform) EXPECT_EQ(v, 0.0f) << "not written";

  // Kept from now on, but the pair has no snapshot before the next step:
  // zero velocities and identity transforms.
  box->m_bodyFlags |= kBodyKeepSolverData;
  ASSERT_EQ(MotionBodyGetContactReports(box, report, 4), 4);
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(report[0].hasSolverData);
  for (const MotionContactSolverData* data : {&report[0].solverA, &report[0].solverB}) {
    for (int i = 0; i < 12; ++i) EXPECT_EQ(data->transform[i], identity[i]) << i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(data->linearVelocity[k] + data->angularVelocity[k], 0.0f);
  }

  box->m_linearVelocity = PhysVector4::Make(2.0f, 0, 0, 0);
  Step();
  const float at[3] = {box->Transform().row[3].X(), box->Transform().row[3].Y(), box->Transform().row[3].Z()};
  ASSERT_EQ(MotionBodyGetContactReports(box, report, 4), 4);
  ASSERT_TRUE(report[0].hasSolverData);
  // The tolerance along x is the widest because the box slides that way, so the position after the
  // step can differ from the one in the snapshot. Across the slide, y is held to 1e-3.
  EXPECT_NEAR(report[0].solverA.transform[9], at[0], 0.05f) << "A is the box";
  EXPECT_NEAR(report[0].solverA.transform[10], at[1], 1e-3f);
  EXPECT_NEAR(report[0].solverA.transform[11], at[2], 0.02f);
  EXPECT_GT(report[0].solverA.linearVelocity[0], 1.0f) << "the box slides along x";
  EXPECT_EQ(report[0].solverB.transform[11], -0.5f) << "B is the ground";
  EXPECT_EQ(report[0].solverB.linearVelocity[0], 0.0f);

  // Seen from the ground, which keeps nothing itself: no solver part; once
  // it keeps its own, the snapshot is turned round.
  MotionContactReport fromGround[4] = {};
  ASSERT_EQ(MotionBodyGetContactReports(ground, fromGround, 4), 4);
  // What counts is the flag of the body being asked: the box keeps its data at this point, but the
  // ground does not yet.
  EXPECT_FALSE(fromGround[0].hasSolverData);
  ground->m_bodyFlags |= kBodyKeepSolverData;
  ASSERT_EQ(MotionBodyGetContactReports(ground, fromGround, 4), 4);
  EXPECT_EQ(fromGround[0].solverA.transform[11], -0.5f);
  // No step ran since the box was asked, so both reports show the same snapshot and the swapped
  // sides must match exactly.
  EXPECT_EQ(fromGround[0].solverB.transform[9], report[0].solverA.transform[9]);
  EXPECT_EQ(fromGround[0].solverB.linearVelocity[0], report[0].solverA.linearVelocity[0]);
}

}  // namespace
