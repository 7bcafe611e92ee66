// The query descriptions (kinds, defaults, validity, start bounds, copies,
// body parts), the transform validity rule they use and the request list
// that holds copies of them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "body_fixture.h"
#include "collision/query/querymanager.h"
#include "pairkernel_fixture.h"
#include "library_fixture.h"
#include "runtime/primitiveshapes.h"

namespace {

using namespace motion;

// A NaN makes every ordered comparison false, so a rule written as "refuse when length <= 0" would
// let it pass. The NaN cast cases below catch that form.
constexpr float kDescNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kDescInf = std::numeric_limits<float>::infinity();

// A rotation of the given angle about z.
PhysTransform DescTurnAboutZ(float angle, float x, float y, float z) {
  // Starting from the identity keeps row 2 at (0, 0, 1), so only the two turning rows and the
  // position need setting.
  PhysTransform t = PhysTransform::Identity();
  // Rows 0 and 1 are the turned x and y axes. At a quarter turn they become (0, 1, 0) and (-1, 0,
  // 0); their cross product is still +z, so the frame stays right-handed at any angle.
  t.row[0] = PhysVector4::Make(std::cos(angle), std::sin(angle), 0, 0);
  t.row[1] = PhysVector4::Make(-std::sin(angle), std::cos(angle), 0, 0);
  t.row[3] = PhysVector4::Make(x, y, z, 0);
  return t;
}

// Bounds are six floats, the three minima and then the three maxima. The index into want is
// unchecked, so callers must pass six values. The tolerance absorbs rounding from the sines and
// cosines.
void ExpectBounds(const float got[6], const std::vector<float>& want, const char* what) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " bound " << i;
}

class QueryDescTest : public physics_test::LibraryTest {};

TEST_F(QueryDescTest, EachDescriptionIsOfItsOwnKindAndStartsEmpty) {
  const RayCastDesc ray;
  const SphereCastDesc sphere;
  const CapsuleCastDesc capsule;
  const BoxCastDesc box;
  const ShapeOverlapDesc overlap;
  // The pointers are to the base type, so the kind and validity checks below must reach each
  // description's own answers through QueryDesc.
  const struct {
    const QueryDesc* desc;
    int32_t kind;
  } cases[] = {{&ray, 1}, {&sphere, 2}, {&capsule, 3}, {&box, 4}, {&overlap, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.desc->type, c.kind);
    // The range runs past the five kinds at both ends, so each description must also refuse 0, 6
    // and 7.
    for (int32_t k = 0; k <= 7; ++k) EXPECT_EQ(c.desc->IsKind(k), k == c.kind) << c.kind << " asked " << k;
    // A zero length fails every cast; an overlap is always usable.
    EXPECT_EQ(c.desc->IsValid(), c.kind == kQueryShapeOverlap) << c.kind;
  }
  EXPECT_EQ(ray.length, 0.0f);
  EXPECT_EQ(sphere.radius, 0.0f);
  EXPECT_EQ(capsule.halfHeight, 0.0f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sphere.bounds[i], 0.0f);
  for (int r = 0; r < 4; ++r) {
    // The expected frame has ones at (0,0), (1,1) and (2,2) only. Row 3 is the position, so its
    // fourth lane is 0 here, unlike a 4 x 4 identity matrix.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(box.transform.row[r].Lane(k), r == k && r < 3 ? 1.0f : 0.0f);
  }
  EXPECT_EQ(overlap.selected, ShapeOverlapDesc::kNone);
  EXPECT_EQ(overlap.SelectedShape(), nullptr);
  // The three embedded shapes stand in their standing-alone form and hold
  // no material.
  EXPECT_EQ(overlap.sphere.m_radius, 1.0f);
  EXPECT_EQ(overlap.box.m_halfExtents[1], 1.0f);
  EXPECT_EQ(overlap.capsule.m_halfHeight, 1.0f);
  EXPECT_EQ(overlap.capsule.m_radius, 1.0f);
  EXPECT_EQ(overlap.sphere.m_material, nullptr);
  EXPECT_EQ(overlap.box.m_material, nullptr);
  EXPECT_EQ(overlap.capsule.m_material, nullptr);
}

TEST_F(QueryDescTest, ValidityRulesOfEveryKind) {
  const float origin[3] = {1, 2, 3};
  // Unit length without lying on an axis: 0.36 + 0.64 = 1.
  const float unit[3] = {0, 0.6f, 0.8f};
  const float up[3] = {0, 1, 0};
  const float half[3] = {1, 2, 3};
  const PhysTransform turned = DescTurnAboutZ(0.7f, 1, 2, 3);
  struct Case {
    const char* what;
    // Each entry builds its description only when called. The lambdas capture the locals above by
    // reference, so they must run before this test returns.
    std::function<bool()> valid;
    bool expected;
  };
  // The direction cases bracket the length tolerance: 1.00004 has a squared length of about
  // 1.00008 and passes, while 1.001 gives about 1.002 and fails. Most other refusals spoil one
  // argument of an accepted call, so a failure points at one rule.
  const Case cases[] = {
      {"ray", [&] { return RayCastDesc(origin, unit, 2).IsValid(); }, true},
      {"ray, direction a bit long", [&] { const float d[3] = {0, 0, 1.00004f}; return RayCastDesc(origin, d, 2).IsValid(); }, true},
      {"ray, direction too long", [&] { const float d[3] = {0, 0, 1.001f}; return RayCastDesc(origin, d, 2).IsValid(); }, false},
      {"ray, zero length", [&] { return RayCastDesc(origin, unit, 0).IsValid(); }, false},
      {"ray, negative length", [&] { return RayCastDesc(origin, unit, -1).IsValid(); }, false},
      {"ray, NaN length", [&] { return RayCastDesc(origin, unit, kDescNan).IsValid(); }, false},
      {"ray, infinite origin", [&] { const float o[3] = {kDescInf, 0, 0}; return RayCastDesc(o, unit, 1).IsValid(); }, false},
      {"sphere", [&] { return SphereCastDesc(origin, 0.5f, unit, 1).IsValid(); }, true},
      {"sphere, zero radius", [&] { return SphereCastDesc(origin, 0, unit, 1).IsValid(); }, false},
      {"sphere, NaN radius", [&] { return SphereCastDesc(origin, kDescNan, unit, 1).IsValid(); }, false},
      {"sphere, NaN centre", [&] { const float c[3] = {0, kDescNan, 0}; return SphereCastDesc(c, 1, unit, 1).IsValid(); }, false},
      {"capsule", [&] { return CapsuleCastDesc(origin, up, 1, 0.5f, unit, 1).IsValid(); }, true},
      {"capsule, long axis", [&] { const float a[3] = {0, 2, 0}; return CapsuleCastDesc(origin, a, 1, 0.5f, unit, 1).IsValid(); }, false},
      {"capsule, zero half height", [&] { return CapsuleCastDesc(origin, up, 0, 0.5f, unit, 1).IsValid(); }, false},
      {"capsule, zero radius", [&] { return CapsuleCastDesc(origin, up, 1, 0, unit, 1).IsValid(); }, false},
      {"capsule, infinite centre", [&] { const float c[3] = {0, 0, -kDescInf}; return CapsuleCastDesc(c, up, 1, 1, unit, 1).IsValid(); }, false},
      {"capsule, zero length", [&] { return CapsuleCastDesc(origin, up, 1, 0.5f, unit, 0).IsValid(); }, false},
      {"box", [&] { return BoxCastDesc(turned, half, unit, 1).IsValid(); }, true},
      {"box, zero half extent", [&] { const float h[3] = {1, 0, 1}; return BoxCastDesc(turned, h, unit, 1).IsValid(); }, false},
      {"box, infinite half extent", [&] { const float h[3] = {1, 1, kDescInf}; return BoxCastDesc(turned, h, unit, 1).IsValid(); }, false},
      {"box, long direction", [&] { const float d[3] = {0, 0, 1.1f}; return BoxCastDesc(turned, half, d, 1).IsValid(); }, false},
      {"box, mirrored frame",
       [&] {
         PhysTransform t = turned;
         // Negating one row keeps all rows unit length and perpendicular, so length and angle
         // checks alone would accept this frame. Only the handedness is wrong: row 1 x row 2 now
         // gives minus row 0.
         t.row[0] = PhysVector4::Negate(t.row[0]);
         return BoxCastDesc(t, half, unit, 1).IsValid();
       },
       false},
      {"overlap with nothing selected", [&] { return ShapeOverlapDesc().IsValid(); }, true},
      {"overlap, NaN radius", [&] { return ShapeOverlapDesc(origin, kDescNan).IsValid(); }, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid(), c.expected) << c.what;
}

TEST_F(QueryDescTest, TransformValidity) {
  const struct {
    const char* what;
    std::function<void(PhysTransform&)> change;
    // Kept apart from valid because the two answers differ: a mirrored or scaled rotation is still
    // finite, and an infinite position leaves the rotation finite while the whole transform is
    // refused.
    bool rotationFinite;
    bool valid;
  } cases[] = {
      {"identity", [](PhysTransform&) {}, true, true},
      {"turned and moved", [](PhysTransform& t) { t = DescTurnAboutZ(2.0f, -4, 5, 6); }, true, true},
      {"left-handed", [](PhysTransform& t) { t.row[0] = PhysVector4::Make(-1, 0, 0, 0); }, true, false},
      {"row 0 not row 1 x row 2", [](PhysTransform& t) { t.row[0] = PhysVector4::Make(0, 0, 1, 0); }, true, false},
      {"scaled row", [](PhysTransform& t) { t.row[2] = PhysVector4::Make(0, 0, 1.01f, 0); }, true, false},
      {"row a hair long", [](PhysTransform& t) { t.row[1] = PhysVector4::Make(0, 1.00002f, 0, 0); }, true, true},
      {"NaN in the rotation", [](PhysTransform& t) { t.row[1] = PhysVector4::Make(0, kDescNan, 0, 0); }, false, false},
      {"infinite rotation", [](PhysTransform& t) { t.row[2] = PhysVector4::Make(kDescInf, 0, 1, 0); }, false, false},
      {"infinite position", [](PhysTransform& t) { t.row[3] = PhysVector4::Make(0, kDescInf, 0, 0); }, true, false},
      {"fourth lanes are not read", [](PhysTransform& t) { t.row[0] = PhysVector4::Make(1, 0, 0, kDescNan); }, true, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh identity, so a change can replace a single row and no damage
    // carries over from the case before.
    PhysTransform t = PhysTransform::Identity();
    c.change(t);
    EXPECT_EQ(t.IsRotationFinite(), c.rotationFinite) << c.what;
    EXPECT_EQ(t.IsValid(), c.valid) << c.what;
  }
}

TEST_F(QueryDescTest, StartBoundsOfEveryShapeAndCopiesKeepEveryField) {
  const float centre[3] = {1, 2, 3};
  const float dir[3] = {1, 0, 0};
  // Also unit length, 0.36 + 0.64 = 1, but tilted in the xy plane so that x and y get different
  // extents.
  const float axis[3] = {0.6f, 0.8f, 0};
  const float half[3] = {1, 2, 3};
  // Turned a quarter about z: the box's x and y extents swap.
  const PhysTransform quarter = DescTurnAboutZ(1.5707963f, 1, 2, 3);

  const SphereCastDesc sphere(centre, 0.5f, dir, 4);
  // These bounds cover the start position only. The cast runs 4 along x, yet the x maximum is 1 +
  // 0.5 = 1.5, not 5.5.
  ExpectBounds(sphere.bounds, {0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f}, "sphere");
  const CapsuleCastDesc capsule(centre, axis, 2, 0.5f, dir, 4);
  // Each half extent is |axis| x half height + radius: x is 0.6 x 2 + 0.5 = 1.7, y is 0.8 x 2 +
  // 0.5 = 2.1, and z is the radius alone.
  ExpectBounds(capsule.bounds, {1 - 1.7f, 2 - 2.1f, 2.5f, 1 + 1.7f, 2 + 2.1f, 3.5f}, "capsule");
  const BoxCastDesc box(quarter, half, dir, 4);
  // After the turn the world half extents are (2, 1, 3), so x spans 1 - 2 to 1 + 2, y spans 2 - 1
  // to 2 + 1 and z spans 3 - 3 to 3 + 3.
  ExpectBounds(box.bounds, {-1, 1, 0, 3, 3, 6}, "box");
  const ShapeOverlapDesc sphereOverlap(centre, 0.5f);
  ExpectBounds(sphereOverlap.bounds, {0.5f, 1.5f, 2.5f, 1.5f, 2.5f, 3.5f}, "sphere overlap");
  // The half extents come first here and the transform second, the reverse of BoxCastDesc.
  const ShapeOverlapDesc boxOverlap(half, quarter);
  ExpectBounds(boxOverlap.bounds, {-1, 1, 0, 3, 3, 6}, "box overlap");
  const float zAxis[3] = {0, 0, 1};
  const ShapeOverlapDesc capsuleOverlap(centre, zAxis, 2, 0.5f);
  // The axis is z, so z spans 3 - 2.5 to 3 + 2.5 while x and y reach only the radius.
  ExpectBounds(capsuleOverlap.bounds, {0.5f, 1.5f, 0.5f, 1.5f, 2.5f, 5.5f}, "capsule overlap");
  EXPECT_EQ(capsuleOverlap.SelectedShape(), &capsuleOverlap.capsule);

  // Copies by construction and by assignment carry every field.
  BoxCastDesc assigned;
  // The target already exists, so this runs the assignment operator; the next line covers the copy
  // constructor.
  assigned = box;
  const BoxCastDesc constructed(box);
  // The cast gives both pointers the same const type, which the braced list needs to deduce its
  // element type.
  for (const BoxCastDesc* b : {static_cast<const BoxCastDesc*>(&assigned), &constructed}) {
    EXPECT_TRUE(b->IsKind(kQueryBoxCast));
    EXPECT_EQ(b->length, 4.0f);
    EXPECT_EQ(b->halfExtents[2], 3.0f);
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(b->transform.row[r].Lane(k), quarter.row[r].Lane(k));
    }
    ExpectBounds(b->bounds, {-1, 1, 0, 3, 3, 6}, "box copy");
  }
  ShapeOverlapDesc overlapCopy;
  overlapCopy = capsuleOverlap;
  const ShapeOverlapDesc overlapConstructed(capsuleOverlap);
  for (const ShapeOverlapDesc* o : {static_cast<const ShapeOverlapDesc*>(&overlapCopy), &overlapConstructed}) {
    EXPECT_EQ(o->selected, ShapeOverlapDesc::kCapsule);
    // A pointer carried over from the source would still look right in every value check, but
    // would dangle once the source was gone.
    EXPECT_EQ(o->SelectedShape(), &o->capsule);  // its own shape, not the source's
    EXPECT_EQ(o->capsule.m_halfHeight, 2.0f);
    EXPECT_EQ(o->capsule.m_radius, 0.5f);
    EXPECT_EQ(o->capsule.m_material, nullptr);
    // The capsule's axis is row 1 of its frame, the local y, so a capsule along z has 1 in that
    // row's z lane.
    EXPECT_EQ(o->transform.row[1].Z(), 1.0f);
    ExpectBounds(o->bounds, {0.5f, 1.5f, 0.5f, 1.5f, 2.5f, 5.5f}, "overlap copy");
  }
}

TEST_F(QueryDescTest, BodyPartsSelectTheirPrimitiveOrNothing) {
  // The turn is not a multiple of a quarter, so the box's bounds mix its x and y extents and a
  // lost rotation shows up.
  const PhysTransform at = DescTurnAboutZ(0.3f, 4, -1, 2);
  SphereShape sphere(0.75f);
  BoxShape box(1, 2, 3);
  CapsuleShape capsule(1.5f, 0.25f);
  Shape* hull = physics_test::MakeHullShape(physics_test::CubePoints(1, 1, 1));
  ASSERT_NE(hull, nullptr);
  const struct {
    const Shape* shape;
    uint32_t selected;
  } cases[] = {{&sphere, ShapeOverlapDesc::kSphere},
               {&box, ShapeOverlapDesc::kBox},
               {&capsule, ShapeOverlapDesc::kCapsule},
               {hull, ShapeOverlapDesc::kNone}};
  for (const auto& c : cases) {
    ShapeOverlapDesc d;
    // The result tells whether a primitive was selected, not whether anything was stored: for the
    // hull it is false, yet the bounds below must still be filled in.
    EXPECT_EQ(d.SetFromBodyPart(*c.shape, at), c.selected != ShapeOverlapDesc::kNone) << c.selected;
    EXPECT_EQ(d.selected, c.selected);
    // The bounds are the part shape's own under the part's transform.
    float want[6];
    c.shape->ComputeAabb(want, at);
    ExpectBounds(d.bounds, std::vector<float>(want, want + 6), "part");
    const ConvexShapeBase* chosen = d.SelectedShape();
    if (c.selected == ShapeOverlapDesc::kNone) {
      EXPECT_EQ(chosen, nullptr);
      continue;
    }
    ASSERT_NE(chosen, nullptr);
    // The chosen primitive has the part's dimensions: the same bounds.
    float got[6];
    // Uses the description's own transform rather than the part's, so the embedded shape and the
    // stored frame are tested as a pair.
    chosen->ComputeAabb(got, d.transform);
    ExpectBounds(got, std::vector<float>(want, want + 6), "chosen primitive");
  }
  // The hull was allocated for this test and is freed here; the other three shapes live on the
  // stack.
  delete hull;
}

TEST_F(QueryDescTest, RequestListsReserveExactlyAndCopyTheirRequests) {
  QueryRequestList<ShapeOverlapDesc, OverlapHit> list;
  EXPECT_EQ(list.requests.capacity, 0u);
  list.Reserve(3);
  EXPECT_EQ(list.requests.capacity, 3u);
  EXPECT_EQ(list.requests.count, 0u);
  // Made-up addresses that serve only as distinct values to store and compare. They must not be
  // dereferenced.
  PhysicsWorld* const worlds[2] = {reinterpret_cast<PhysicsWorld*>(0x10), reinterpret_cast<PhysicsWorld*>(0x20)};
  std::vector<uint32_t> indices;
  for (int i = 0; i < 5; ++i) {
    const float centre[3] = {static_cast<float>(i), 0, 0};
    // Each radius is different, 0.5 to 4.5, so a request that is lost, swapped or badly moved
    // during growth can be recognised.
    const ShapeOverlapDesc d(centre, 0.5f + static_cast<float>(i));
    QueryOptions options;
    options.flags = static_cast<uint32_t>(i);
    // The worlds pointer is passed every time, but odd requests give a count of 0 and so must add
    // no objects.
    indices.push_back(list.AddShapeOverlap(nullptr, nullptr, d, options, 0x80000000u | static_cast<uint32_t>(i),
                                           static_cast<uint32_t>(kListTargets), static_cast<uint32_t>(kModeObjects),
                                           i % 2 == 0 ? 2u : 0u, worlds));
  }
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list.requests.capacity, 6u) << "full at 3: twice the capacity";
  // One object array serves all requests: three even requests with two worlds each make 6.
  EXPECT_EQ(list.objects.count, 6u);
  for (uint32_t i = 0; i < 5; ++i) {
    const auto& r = list.requests[i];
    EXPECT_EQ(r.desc.selected, ShapeOverlapDesc::kSphere);
    // Checked after the list has grown, so the selected shape must lie inside the request at its
    // new place, not in the old storage.
    EXPECT_EQ(r.desc.SelectedShape(), &r.desc.sphere);
    EXPECT_EQ(r.desc.sphere.m_radius, 0.5f + static_cast<float>(i)) << "moved with its request";
    EXPECT_EQ(r.header.options.flags, i);
    EXPECT_EQ(r.header.Limit(), i);  // the caller's bit 31 is the list's own
    EXPECT_TRUE(r.header.Valid());
    EXPECT_EQ(r.header.userData, nullptr);
    EXPECT_EQ(r.header.ListMode(), static_cast<uint32_t>(kListTargets));
    EXPECT_EQ(r.header.Mode(), static_cast<uint32_t>(kModeObjects));
    EXPECT_EQ(r.header.objectCount, i % 2 == 0 ? 2u : 0u);
    // Requests 0, 2 and 4 listed their two worlds at 0, 2 and 4.
    if (i % 2 == 0) {
      // The offset equals i only because each earlier even request added exactly two objects.
      EXPECT_EQ(r.header.FirstObject(), i);
      EXPECT_EQ(list.objects[r.header.FirstObject() + 1], worlds[1]);
    }
  }
  // A smaller capacity cuts the count; the kept requests are intact.
  list.Reserve(2);
  EXPECT_EQ(list.requests.capacity, 2u);
  EXPECT_EQ(list.requests.count, 2u);
  // Request 1 was built with radius 0.5 + 1.
  EXPECT_EQ(list.requests[1].desc.sphere.m_radius, 1.5f);
  list.Reserve(0);
  EXPECT_EQ(list.requests.capacity, 0u);
  EXPECT_EQ(list.requests.data, nullptr);

  // The first growth of an empty list is to 8.
  QueryRequestList<RayCastDesc, CastHit> rays;
  const float origin[3] = {0, 0, 0};
  const float dir[3] = {1, 0, 0};
  EXPECT_EQ(rays.AddRayCast(nullptr, nullptr, RayCastDesc(origin, dir, 1), QueryOptions{}, 1u,
                            static_cast<uint32_t>(kListNone), static_cast<uint32_t>(kModeBroadPhase), 0u, nullptr),
            0u);
  // Doubling alone could not leave a capacity of 0, so an empty list needs a fixed first size.
  EXPECT_EQ(rays.requests.capacity, 8u);
  EXPECT_EQ(rays.requests[0].desc.length, 1.0f);
  // Clearing drops the requests but keeps the storage, unlike Reserve(0), so the list can be
  // refilled up to 8 without growing.
  rays.ClearRequests();
  EXPECT_EQ(rays.requests.count, 0u);
  EXPECT_EQ(rays.requests.capacity, 8u);
}

}  // namespace
