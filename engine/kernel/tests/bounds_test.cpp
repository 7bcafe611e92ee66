/*
 * Tests the bounding volumes, their intervals, overlap queries, merging and loading, and the pool
 * that holds their clones. A volume is projected on a plane or measured against a box as an
 * interval with a far and a near end, and the visibility test decides from the signs of such ends.
 * A matrix places the volume in the world, except for the axis-aligned box, which is in world
 * space already and ignores it. Expected numbers are mostly worked out by hand, and one test
 * compares visibility with projection over pseudo-random positions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/streamreader.h"
#include "kernel/util/smallutils.h"
#include "testsupport/resource/resourcetestutil.h"

using mth::Matrix44;
using mth::Vector3;
using mth::Vector4;
using testsupport::ResourceFileWriter;

namespace {

const float B = BoundingVolume::kBig;

Matrix44 Translation(float x, float y, float z) {
  Matrix44 m = Matrix44::Identity();
  // The translation sits in row 3, so points are treated as row vectors. The same layout is used
  // wherever a test fills in a matrix by rows.
  m.SetRow3(3, Vector3(x, y, z));
  return m;
}

Matrix44 RotationZ(float angle, const Vector3& t = Vector3()) {
  Matrix44 m;
  Matrix44::FromAxisAngle(m, Vector3(0, 0, 1), angle);
  // The translation is set after the rotation has been built, so a volume turns about its own
  // origin and is then moved by t.
  m.SetRow3(3, t);
  return m;
}

TEST(BoundingVolume, BigValueAndNames) {
  uint32_t bits;
  std::memcpy(&bits, &B, 4);
  // Compared bit by bit: the value lies seven steps below the largest finite float, 0x7F7FFFFF, a
  // gap that a printed decimal would easily hide.
  EXPECT_EQ(bits, 0x7F7FFFF8u);
  Sphere s;
  AABox a;
  OOBox o;
  Spot p;
  Infinite i;
  // The three arrays run in step, ordered by kind number. The numbers skip 3, for which the pool
  // test expects no pool.
  const BoundingVolume* all[] = {&s, &o, &a, &i, &p};
  const char* names[] = {"Sphere", "OOBox", "AABox", "Infinite", "Spot"};
  const uint32_t kinds[] = {0, 1, 2, 4, 5};
  for (int k = 0; k < 5; ++k) {
    EXPECT_STREQ(all[k]->GetTypeName(), names[k]);
    EXPECT_EQ(all[k]->GetKind(), kinds[k]);
    EXPECT_EQ(all[k]->GetRefCount(), 1u);
  }
  EXPECT_EQ(s.GetFlags(), 1u);  // a sphere is always valid
  EXPECT_EQ(a.GetFlags(), 0u);
  EXPECT_EQ(s.mt_Center.w, 1.0f);
  EXPECT_EQ(o.mt_HalfVec.w, 1.0f);
}

TEST(BoundingVolume, SpherePlaneAndContainment) {
  Sphere s(Vector3(1, 2, 3), 2.0f);
  EXPECT_EQ(s.GetFlags(), 1u);
  const Matrix44 m = Translation(10, 0, 0);
  float far, near;
  // The centre moves to x = 11, which is 2 beyond the plane, and the radius is 2: far = 2 + 2 = 4
  // and near = 2 - 2 = 0. Far comes before near in the argument list.
  s.ProjectOnAxis(m, Vector4(1, 0, 0, -9), far, near);  // plane x = 9, touching from outside
  EXPECT_EQ(near, 0.0f);
  EXPECT_EQ(far, 4.0f);
  Vector4 plane(1, 0, 0, -9);
  ClipVolume frustum{1, 0, 0, nullptr, &plane};
  ClipRef query{&frustum, nullptr, 0};
  const Vector4 viewer(-1, 0, 0, 0);  // everything in front
  EXPECT_EQ(s.IsVisible(m, query, 100.0f, viewer), 1);  // near exactly 0 is not culled
  // The frustum holds a pointer to plane, so this write changes the query as well: near becomes 11
  // - 8.999 - 2 = 0.001.
  plane.w = -8.999f;
  EXPECT_EQ(s.IsVisible(m, query, 100.0f, viewer), 0);  // near just above 0 is

  EXPECT_EQ(s.ContainsPoint(m, Vector3(13, 2, 3)), 0);  // at exactly r: outside
  EXPECT_EQ(s.ContainsPoint(m, Vector3(12.9f, 2, 3)), 1);
  EXPECT_EQ(s.OverlapsSphere(m, SphereBounds{Vector3(14, 2, 3), 1.0f}), 0);  // touching
  EXPECT_EQ(s.OverlapsSphere(m, SphereBounds{Vector3(13.9f, 2, 3), 1.0f}), 1);
  // The sphere spans x = 9 to 13, so this box only touches it, while the next one starts at 12.5
  // and reaches 0.5 into it. The centre field of both boxes stays zero; minimum and maximum carry
  // the extent.
  EXPECT_EQ(s.OverlapsBounds(m, BoxBounds{Vector3(), Vector3(13, -5, -5), Vector3(20, 5, 5)}), 0);
  EXPECT_EQ(s.OverlapsBounds(m, BoxBounds{Vector3(), Vector3(12.5f, -5, -5), Vector3(20, 5, 5)}), 1);

  SphereBounds world;
  s.GetTransformedSphere(m, world);
  EXPECT_EQ(world.t_Center, Vector3(11, 2, 3));
  EXPECT_EQ(world.mf32_Radius, 2.0f);
  EXPECT_NEAR(s.GetVolume(), 4.1887903f * 8.0f, 1e-5f);
}

TEST(BoundingVolume, IntervalsOfEachKind) {
  const Matrix44 m = Translation(0, 0, 10);
  float far, near;
  Sphere s(Vector3(0, 0, 0), 1.0f);
  s.BoxDistanceInterval(m, Vector3(0, 0, 0), Vector3(2, 2, 2), far, near);
  EXPECT_EQ(far, 9.0f);  // largest axis: |10 - 0| - 2 = 8, then +-1
  EXPECT_EQ(near, 7.0f);

  AABox a;
  a.SetFrom(BoxBounds{Vector3(), Vector3(-1, -2, -3), Vector3(1, 2, 3)});
  // The matrix is ignored: the centre stays at z = 0, which is 5 behind the plane, and the half
  // size is 3, giving -5 + 3 and -5 - 3. Moved by m, the box would have given 8 and 2.
  a.ProjectOnAxis(m, Vector4(0, 0, 1, -5), far, near);
  EXPECT_EQ(far, -2.0f);
  EXPECT_EQ(near, -8.0f);
  a.BoxDistanceInterval(m, Vector3(10, 0, 0), Vector3(1, 1, 1), far, near);
  EXPECT_EQ(far, 10.0f);  // x: |0 - 10| - 1 = 9, +-1; y and z reach less
  EXPECT_EQ(near, 8.0f);
  const Vector4 planes[2] = {Vector4(1, 0, 0, 0), Vector4(0, 1, 0, -1)};
  // Each end is the largest value over the planes, taken separately, so the two ends may come from
  // different planes. The x plane gives 1 and -1, the y plane 1 and -3.
  a.PlaneSetInterval(m, 2, planes, far, near);
  EXPECT_EQ(far, 1.0f);   // max(1, 1)
  EXPECT_EQ(near, -1.0f);  // max(-1, -3)

  // The oriented box follows the matrix.
  OOBox o(Vector3(-1, -2, -3), Vector3(1, 2, 3));
  const Matrix44 quarter = RotationZ(1.5707964f, Vector3(5, 0, 0));
  o.ProjectOnAxis(quarter, Vector4(1, 0, 0, 0), far, near);
  EXPECT_NEAR(far, 7.0f, 1e-5f);  // the y half (2) lies along world x
  EXPECT_NEAR(near, 3.0f, 1e-5f);
  CenterHalf ch;
  o.GetTransformedCenterHalf(quarter, ch);
  EXPECT_NEAR(ch.t_Half.x, 2.0f, 1e-5f);
  EXPECT_NEAR(ch.t_Half.y, 1.0f, 1e-5f);
  EXPECT_EQ(ch.t_Half.z, 3.0f);
  // On x the centres are 5 apart, less the other box's half size 1, and the turned box reaches 2:
  // 4 + 2 and 4 - 2. The far ends on y and z are only 0 and 2.
  o.BoxDistanceInterval(quarter, Vector3(0, 0, 0), Vector3(1, 1, 1), far, near);
  EXPECT_NEAR(far, 6.0f, 1e-5f);
  EXPECT_NEAR(near, 2.0f, 1e-5f);
  // The far bound from one plane, the near bound from the other.
  const Vector4 oPlanes[2] = {Vector4(1, 0, 0, -4), Vector4(0, 0, 1, 1)};
  o.PlaneSetInterval(quarter, 2, oPlanes, far, near);
  EXPECT_NEAR(far, 4.0f, 1e-5f);    // max(3, 4)
  EXPECT_NEAR(near, -1.0f, 1e-5f);  // max(-1, -2)

  Infinite inf;
  // Whatever it is measured against here, the infinite volume answers with the whole range from
  // -kBig to kBig.
  inf.ProjectOnAxis(m, planes[0], far, near);
  EXPECT_EQ(far, B);
  EXPECT_EQ(near, -B);
  inf.BoxDistanceInterval(m, Vector3(), Vector3(), far, near);
  EXPECT_EQ(near, -B);
  inf.OrientedBoxInterval(m, m, Vector3(), far, near);
  EXPECT_EQ(far, B);
  inf.PlaneSetInterval(m, 2, planes, far, near);
  EXPECT_EQ(near, -B);
}

TEST(BoundingVolume, OrientedBoxIntervalUsesTheFullExtent) {
  // A frame turned -45 degrees about z: the axis-aligned unit box reaches
  // sqrt 2 along the frame's x axis.
  const Matrix44 frame = RotationZ(-0.78539816f);
  float far, near;
  AABox a;
  a.SetFrom(BoxBounds{Vector3(), Vector3(-1, -1, -1), Vector3(1, 1, 1)});
  // The measured box has no width on x and y, so these axes give 0 +- sqrt 2. On z the result is
  // -5 +- 1, which stays below both ends and does not count.
  a.OrientedBoxInterval(Matrix44::Identity(), frame, Vector3(0, 0, 5), far, near);
  EXPECT_NEAR(far, std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(near, -std::sqrt(2.0f), 1e-5f);  // x and y: 0 - sqrt 2
  OOBox o(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  o.OrientedBoxInterval(Matrix44::Identity(), frame, Vector3(0, 0, 5), far, near);
  EXPECT_NEAR(far, std::sqrt(2.0f), 1e-5f);
  // The oriented box turned with the frame is aligned with it again.
  o.OrientedBoxInterval(frame, frame, Vector3(0, 0, 5), far, near);
  EXPECT_NEAR(far, 1.0f, 1e-5f);
  Sphere s(Vector3(3, 0, 0), 1.0f);
  // On x the centre lies 3 away, less the half size 1, so the interval is 2 +- 1.
  s.OrientedBoxInterval(Matrix44::Identity(), Translation(0, 0, 0), Vector3(1, 1, 1), far, near);
  EXPECT_EQ(far, 3.0f);
  EXPECT_EQ(near, 1.0f);
  Spot p;
  p.Set(4.0f, 0.5f);
  // Volume and frame carry the same translation, which cancels out. That is why the expected value
  // can be computed from the spot under the identity matrix.
  p.OrientedBoxInterval(Translation(10, 0, 0), Translation(10, 0, 0), Vector3(1, 1, 1), far, near);
  CenterHalf local;
  p.GetTransformedCenterHalf(Matrix44::Identity(), local);
  // The y axis decides: with range 4 the spot's box runs from 0 to 4 there, giving 2 - 1 + 2 = 3.
  // On x the reach is only the base radius, 4 sin 0.5 or about 1.92, less 1.
  EXPECT_NEAR(far, std::fabs(local.t_Center.y) - 1.0f + local.t_Half.y, 1e-5f);
}

TEST(BoundingVolume, BoxOverlapsAndContainment) {
  AABox a;
  a.SetFrom(BoxBounds{Vector3(), Vector3(0, 0, 0), Vector3(1, 1, 1)});
  // Sharing a face overlaps.
  EXPECT_EQ(a.OverlapsBounds(Matrix44::Identity(), BoxBounds{Vector3(), Vector3(1, 0, 0), Vector3(2, 1, 1)}), 1);
  // Boxes count contact as overlap, unlike the spheres above, where touching gives 0. A gap of
  // 0.01 is enough to separate them.
  EXPECT_EQ(a.OverlapsBounds(Matrix44::Identity(), BoxBounds{Vector3(), Vector3(1.01f, 0, 0), Vector3(2, 1, 1)}), 0);
  // A sphere beyond the maximum on x and below the minimum on y counts
  // both terms: 0.6^2 + 0.6^2 = 0.72.
  EXPECT_EQ(a.OverlapsSphere(Matrix44::Identity(), SphereBounds{Vector3(1.6f, -0.6f, 0.5f), 0.84f}), 0);
  // The square root of 0.72 is about 0.8485, so 0.84 falls just short and 0.86 just reaches. With
  // one term alone, 0.36, the smaller radius would overlap too, and the case above would fail.
  EXPECT_EQ(a.OverlapsSphere(Matrix44::Identity(), SphereBounds{Vector3(1.6f, -0.6f, 0.5f), 0.86f}), 1);
  // The axis-aligned box ignores every matrix.
  const Matrix44 any = RotationZ(0.7f, Vector3(50, 60, 70));
  BoxBounds b1, b2;
  a.GetTransformedBounds(Matrix44::Identity(), b1);
  a.GetTransformedBounds(any, b2);
  EXPECT_EQ(b1.t_Min, b2.t_Min);
  EXPECT_EQ(b1.t_Max, b2.t_Max);
  float f1, n1, f2, n2;
  a.ProjectOnAxis(Matrix44::Identity(), Vector4(0.6f, 0.8f, 0, -0.1f), f1, n1);
  a.ProjectOnAxis(any, Vector4(0.6f, 0.8f, 0, -0.1f), f2, n2);
  // Exact equality instead of a tolerance: the matrix must not enter the arithmetic at all, not
  // even in a way that cancels out.
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(a.OverlapsSphere(any, SphereBounds{Vector3(0.5f, 0.5f, 0.5f), 0.1f}), 1);
  // The point is the centre of the box and the answer is still 0, so a 0 from this kind does not
  // mean that the point lies outside.
  EXPECT_EQ(a.ContainsPoint(any, Vector3(0.5f, 0.5f, 0.5f)), 0);  // never

  OOBox o(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  const Matrix44 m = RotationZ(1.5707964f, Vector3(10, 0, 0));
  // The box includes its surface, here the face at 10 + 1 = 11, whereas a point at exactly the
  // sphere's radius counts as outside.
  EXPECT_EQ(o.ContainsPoint(Translation(10, 0, 0), Vector3(11, 0, 0)), 1);  // exactly on a face
  EXPECT_EQ(o.ContainsPoint(Translation(10, 0, 0), Vector3(11.001f, 0, 0)), 0);
  EXPECT_EQ(o.ContainsPoint(m, Vector3(10.5f, 0.5f, 0.9f)), 1);
  EXPECT_EQ(o.OverlapsBounds(m, BoxBounds{Vector3(), Vector3(11, -1, -1), Vector3(12, 1, 1)}), 1);
  EXPECT_EQ(o.OverlapsBounds(m, BoxBounds{Vector3(), Vector3(11.1f, -1, -1), Vector3(12, 1, 1)}), 0);
}

TEST(BoundingVolume, ValidityOfTheBoxes) {
  AABox a;
  struct Case {
    Vector3 half;
    int valid;
  };
  // A box is valid when its half sizes on y and z are close to the one on x: ratios of 0.81 and
  // 1.19 pass, 0.8 and 1.21 do not. With x = 0 the scale factor s is 1e7, so 1e-7 scales to 1 and
  // passes, while 0 stays 0 and fails.
  const Case cases[] = {{{1, 1, 1}, 1}, {{1, 1.19f, 0.81f}, 1}, {{1, 1.21f, 1}, 0}, {{1, 1, 0.8f}, 0},
                        {{0, 0, 0}, 0}, {{0, 1e-7f, 1e-7f}, 1}};  // hx = 0 gives s = 1e7
  for (const Case& c : cases) {
    a.SetFrom(BoxBounds{Vector3(), -c.half, c.half});
    EXPECT_EQ(a.IsValid(), c.valid) << c.half.x << " " << c.half.y << " " << c.half.z;
    // SetFrom keeps bit 0 of the flags in line with the validity test, so readers of the flag need
    // not repeat it.
    EXPECT_EQ(a.GetFlags() & 1, static_cast<uint32_t>(c.valid));
  }
  OOBox o(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  // A perfect cube would pass as an axis-aligned box, but the oriented kind answers 0 for it.
  EXPECT_EQ(o.IsValid(), 0);
  EXPECT_EQ(o.GetVolume(), 8.0f);
}

TEST(BoundingVolume, SpotCone) {
  Spot zero;
  // An opening angle of 0 collapses the spot to a line, so both radii and the volume have to come
  // out as exactly 0.
  zero.Set(5.0f, 0.0f);
  EXPECT_EQ(zero.mf32_CapRadius, 0.0f);
  EXPECT_EQ(zero.mf32_BaseRadius, 0.0f);
  EXPECT_EQ(zero.GetVolume(), 0.0f);

  Spot p;
  p.Set(10.0f, 0.5f);
  EXPECT_NEAR(p.mf32_BaseRadius, 10.0f * std::sin(0.5f), 1e-5f);
  EXPECT_NEAR(p.mf32_Length, 10.0f * std::cos(0.5f), 1e-5f);
  EXPECT_NEAR(p.mf32_CapRadius, 10.0f * std::tan(0.25f), 1e-4f);  // R tan(a/2)
  // The volume is that of a pyramid over a square of side 2r, so no pi appears: (2 * 4.79)^2 *
  // 8.78 / 3, or about 269.
  EXPECT_NEAR(p.GetVolume(), p.mf32_BaseRadius * p.mf32_BaseRadius * 4 * p.mf32_Length / 3, 1e-3f);

  // Axis along world +x, apex at (2, 0, 0): with a plane across the axis the
  // apex lies between the discs' rims.
  Matrix44 m = Matrix44::Identity();
  // Rows 0 and 1 are the images of local x and y. The spot points along its own y axis, which
  // becomes world +x; local x becomes -y, so that with z unchanged the frame stays right-handed.
  m.SetRow3(0, Vector3(0, -1, 0));
  m.SetRow3(1, Vector3(1, 0, 0));
  m.SetRow3(3, Vector3(2, 0, 0));
  float far, near;
  p.ProjectOnAxis(m, Vector4(0, 1, 0, 0), far, near);  // plane y = 0, parallel to the axis
  EXPECT_NEAR(far, p.mf32_BaseRadius, 1e-5f);
  EXPECT_NEAR(near, -p.mf32_BaseRadius, 1e-5f);
  p.ProjectOnAxis(m, Vector4(1, 0, 0, -6), far, near);  // plane x = 6 across the axis
  EXPECT_NEAR(far, 6.0f, 1e-5f);                          // the cap at x = 12
  EXPECT_NEAR(near, -4.0f, 1e-5f);                        // the apex at x = 2

  CenterHalf world;
  p.GetTransformedCenterHalf(m, world);
  EXPECT_NEAR(world.t_Center.x - world.t_Half.x, 2.0f, 1e-5f);   // the apex
  EXPECT_NEAR(world.t_Center.x + world.t_Half.x, 12.0f, 1e-5f);  // the cap's centre
  EXPECT_NEAR(world.t_Half.y, p.mf32_BaseRadius, 1e-5f);
  EXPECT_NEAR(world.t_Center.y, 0.0f, 1e-5f);
  Vector3 center;
  float radius;
  p.GetCenterRadius(center, radius);
  // The centre is halfway along the range of 10, at local y = 5. The matrix then takes it to x = 2
  // + 5 = 7.
  EXPECT_EQ(center, Vector3(0, 5, 0));
  p.GetTransformedCenter(m, center);
  EXPECT_EQ(center, Vector3(7, 0, 0));
  BoxBounds local;
  p.GetBounds(local);
  EXPECT_EQ(local.t_Max.y, 10.0f);
  EXPECT_EQ(local.t_Min.x, -p.mf32_BaseRadius);
  // The spot's own centre gives 0, as with the axis-aligned box, so this answer says nothing about
  // the cone.
  EXPECT_EQ(p.ContainsPoint(m, Vector3(7, 0, 0)), 0);
  EXPECT_EQ(p.OverlapsSphere(m, SphereBounds{Vector3(7, 0, 0), 0.5f}), 1);
  // A sphere on the axis but behind the apex at x = 2, where the spot does not reach.
  EXPECT_EQ(p.OverlapsSphere(m, SphereBounds{Vector3(-7, 0, 0), 0.5f}), 0);
}

TEST(BoundingVolume, InfiniteContainsEverything) {
  Infinite inf;
  const Matrix44 m = RotationZ(0.3f, Vector3(1, 2, 3));
  Vector4 plane(1, 0, 0, 1e30f);
  ClipVolume inside{1, 0, 0, nullptr, &plane};
  ClipRef query{&inside, &inside, 1};
  // An ordinary volume near the origin would lie about 1e30 outside this clip plane and be culled;
  // the infinite one stays visible.
  EXPECT_EQ(inf.IsVisible(m, query, -1e30f, plane), 1);
  EXPECT_EQ(inf.OverlapsSphere(m, SphereBounds{Vector3(1e9f, 0, 0), 0.0f}), 1);
  EXPECT_EQ(inf.OverlapsBounds(m, BoxBounds{}), 1);
  EXPECT_EQ(inf.ContainsPoint(m, Vector3(-1e20f, 0, 0)), 1);
  EXPECT_EQ(inf.GetVolume(), B);
  AABox box;
  // The result stays centred on the origin although m moves by (1, 2, 3). Beside a half size of
  // kBig such an offset is far below float precision.
  inf.ToTransformedAABox(m, box);
  EXPECT_EQ(box.mt_HalfVec.x, B);
  EXPECT_EQ(box.mt_Center.XYZ(), Vector3());
  BoxBounds b;
  inf.GetBounds(b);
  EXPECT_EQ(b.t_Min.z, -B);
}

TEST(BoundingVolume, VisibilityWithViewerAndOccluders) {
  Sphere s(Vector3(0, 0, 0), 1.0f);
  const Matrix44 m = Translation(0, 0, 10);
  // Null pointers with a count of 0 mean no clip volume and no occluders, which leaves only the
  // viewer's distance to decide.
  ClipRef none{nullptr, nullptr, 0};
  const Vector4 viewer(0, 0, 1, 0);  // behind the viewer is z < 0
  EXPECT_EQ(s.IsVisible(m, none, 0.0f, viewer), 1);
  // The far end is -5 + 1 = -4. The sphere is dropped when far plus the distance is negative: -4 +
  // 3.9 is, -4 + 4.1 is not.
  EXPECT_EQ(s.IsVisible(Translation(0, 0, -5), none, 3.9f, viewer), 0);  // more than k behind
  EXPECT_EQ(s.IsVisible(Translation(0, 0, -5), none, 4.1f, viewer), 1);

  // An occluder box around z in [5, 20], |x|, |y| < 5: planes face outwards.
  Vector4 box[6] = {Vector4(1, 0, 0, -5), Vector4(-1, 0, 0, -5), Vector4(0, 1, 0, -5),
                          Vector4(0, -1, 0, -5), Vector4(0, 0, 1, -20), Vector4(0, 0, -1, 5)};
  ClipVolume occluder{6, 0, 0, nullptr, box};
  ClipRef occluded{nullptr, &occluder, 1};
  EXPECT_EQ(s.IsVisible(m, occluded, 0.0f, viewer), 0);                     // wholly inside
  // One plane is enough to show it: at the x = 5 side far is 4.5 + 1 - 5 = 0.5, so a part sticks
  // out. A volume is hidden only if far is at most 0 on all six planes.
  EXPECT_EQ(s.IsVisible(Translation(4.5f, 0, 10), occluded, 0.0f, viewer), 1);  // pokes out
  AABox a;
  a.SetFrom(BoxBounds{Vector3(), Vector3(-1, -1, 9), Vector3(1, 1, 11)});
  EXPECT_EQ(a.IsVisible(Matrix44::Identity(), occluded, 0.0f, viewer), 0);
}

// Each kind's own visibility test gives the answer its projection gives:
// clip planes first, then the viewer's distance, then every occluder.
TEST(BoundingVolume, VisibilityAgreesWithProjectionForEveryKind) {
  Sphere sphere(Vector3(0.5f, 0, 0), 1.5f);
  AABox aabox;
  aabox.SetFrom(BoxBounds{Vector3(), Vector3(-1, -2, -1), Vector3(2, 1, 1)});
  OOBox oobox(Vector3(-1, -1, -2), Vector3(1, 2, 1));
  // These are pointers, so when the loop below moves aabox, the entry here sees the new position.
  const BoundingVolume* volumes[] = {&sphere, &aabox, &oobox};

  // The planes face outwards and keep x between -6 and 6 and y above -6. Upwards and along z the
  // clip volume is open, so volumes there still reach the viewer and occluder tests.
  Vector4 sides[3] = {Vector4(1, 0, 0, -6), Vector4(-1, 0, 0, -6), Vector4(0, -1, 0, -6)};
  ClipVolume clip{3, 0, 0, nullptr, sides};
  Vector4 box[6] = {Vector4(1, 0, 0, -3), Vector4(-1, 0, 0, -3), Vector4(0, 1, 0, -3),
                    Vector4(0, -1, 0, -3), Vector4(0, 0, 1, -9), Vector4(0, 0, -1, 3)};
  ClipVolume occluder{6, 0, 0, nullptr, box};
  const ClipRef ref{&clip, &occluder, 1};
  const Vector4 viewer(0, 0, 1, 0);

  // Rebuilds the answer from ProjectOnAxis alone. Near above 0 at a side means wholly outside, far
  // plus distance below 0 means too far behind the viewer, and far above 0 at an occluder plane
  // means that a part shows. All three comparisons are strict, so a value of exactly 0 neither
  // culls nor uncovers. It handles a single occluder, as ref has.
  auto expected = [&](const BoundingVolume& v, const Matrix44& m, float distance) {
    float far, near;
    for (const Vector4& plane : sides) {
      v.ProjectOnAxis(m, plane, far, near);
      if (near > 0.0f) return 0;
    }
    v.ProjectOnAxis(m, viewer, far, near);
    if (far + distance < 0.0f) return 0;
    for (const Vector4& plane : box) {
      v.ProjectOnAxis(m, plane, far, near);
      if (far > 0.0f) return 1;
    }
    return 0;
  };

  // A fixed seed makes each run use the same positions, so a case number in a failure message can
  // be reproduced.
  uint32_t seed = 12345u;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 give a fraction from 0 to just under 1, and 24 bits fit a
    // float without rounding. The multiplication above relies on unsigned wrap-around.
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (const BoundingVolume* v : volumes) {
    int answers[2] = {0, 0};
    for (int i = 0; i < 400; ++i) {
      const Vector3 t(next(-9, 9), next(-9, 9), next(-6, 12));
      const Matrix44 m = RotationZ(next(0.0f, 6.28f), t);
      // The axis-aligned box is already in world space: move it instead.
      aabox.SetFrom(BoxBounds{Vector3(), Vector3(-1, -2, -1) + t, Vector3(2, 1, 1) + t});
      const float distance = next(0.0f, 4.0f);
      const int visible = v->IsVisible(m, ref, distance, viewer);
      ASSERT_EQ(visible, expected(*v, m, distance)) << v->GetTypeName() << " case " << i;
      // The answer serves as an index. The assertion before it has already stopped the test unless
      // the value equals the expected 0 or 1.
      ++answers[visible];
    }
    // Both answers occur, so each branch was compared.
    EXPECT_GT(answers[0], 20) << v->GetTypeName();
    EXPECT_GT(answers[1], 20) << v->GetTypeName();
  }
}

TEST(BoundingVolume, LocalQueriesAndMerging) {
  Sphere s(Vector3(1, 1, 1), 2.0f);
  BoxBounds b;
  s.GetBounds(b);
  EXPECT_EQ(b.t_Min, Vector3(-1, -1, -1));
  AABox target;
  // Raises the count to 2, so that a later check can tell the target's own count from the 1 of a
  // source copied over it.
  target.AddRef();
  s.ToAABox(target);
  EXPECT_EQ(target.mt_HalfVec.XYZ(), Vector3(2, 2, 2));
  s.MergeBounds(BoxBounds{Vector3(), Vector3(0, 0, 0), Vector3(7, 3, 3)});
  EXPECT_EQ(s.mt_Center.XYZ(), Vector3(3, 1, 1));  // bounds (-1..7, -1..3, -1..3)
  // The radius is half the diagonal of the merged bounds, whose half sizes are 4, 2 and 2: the
  // square root of 24, about 4.9.
  EXPECT_NEAR(s.mf32_Radius, std::sqrt(16.0f + 4 + 4), 1e-5f);

  OOBox o(Vector3(0, 0, 0), Vector3(2, 2, 2));
  // These bounds have no thickness on y and z and lie within 0..2 there, so only the minimum on x
  // moves, from 0 to -2.
  o.MergeBounds(BoxBounds{Vector3(), Vector3(-2, 1, 1), Vector3(1, 1, 1)});
  o.GetBounds(b);
  EXPECT_EQ(b.t_Min, Vector3(-2, 0, 0));
  EXPECT_EQ(b.t_Max, Vector3(2, 2, 2));

  // The world box of an axis-aligned box copies flags and kind, not the count.
  AABox source;
  source.SetFrom(BoxBounds{Vector3(), Vector3(-1, -1, -1), Vector3(1, 1, 1)});
  // Set after SetFrom, which refreshes bit 0. The value has further bits set, so the check sees
  // the whole word being copied and not just the validity bit.
  source.SetFlags(0x31);
  source.ToTransformedAABox(RotationZ(1.0f), target);
  EXPECT_EQ(target.GetFlags(), 0x31u);
  EXPECT_EQ(target.GetRefCount(), 2u);
  EXPECT_EQ(target.mt_HalfVec.XYZ(), Vector3(1, 1, 1));
  Sphere world;
  o.ToTransformedSphere(Translation(1, 0, 0), world);
  EXPECT_EQ(world.mt_Center.XYZ(), Vector3(1, 1, 1));  // centre (0, 1, 1), half (2, 1, 1)
  EXPECT_NEAR(world.mf32_Radius, std::sqrt(6.0f), 1e-6f);
}

TEST(BoundingVolume, FitPoints) {
  const Vector3 points[] = {Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(1, 2, 0), Vector3(1, 1, 6)};
  Sphere s;
  // Cleared first, since a sphere starts with the flag set and a fit that left it alone could not
  // be told from one that sets it.
  s.SetFlags(0);
  // The points span (0, 0, 0) to (4, 2, 6). The centre is the middle of that box and the radius
  // half its diagonal, the square root of 14.
  s.FitPoints(points, 4);
  EXPECT_EQ(s.mt_Center.XYZ(), Vector3(2, 1, 3));
  EXPECT_NEAR(s.mf32_Radius, std::sqrt(4.0f + 1 + 9), 1e-6f);
  EXPECT_EQ(s.GetFlags(), 0u);  // fitting leaves the sphere's flag
  // No points is a valid input and shrinks the sphere to radius 0.
  s.FitPoints(points, 0);
  EXPECT_EQ(s.mf32_Radius, 0.0f);
  OOBox o;
  o.SetFlags(1);
  o.FitPoints(points, 4);
  EXPECT_EQ(o.mt_HalfVec.XYZ(), Vector3(2, 1, 3));
  EXPECT_EQ(o.GetFlags(), 0u);  // the box refreshes it
  AABox a;
  // For the axis-aligned kind the points have no effect on the half size, which is still zero
  // afterwards.
  a.FitPoints(points, 4);
  EXPECT_EQ(a.mt_HalfVec.XYZ(), Vector3());
}

TEST(BoundingVolume, LoadsEveryKindInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    // Each record opens with three words, the second being the flags, and goes on with the data of
    // its kind: 12 + 16 bytes for the sphere, 12 + 24 for each box, 12 + 8 for the spot and 12 for
    // the infinite volume.
    ResourceFileWriter w(0, 0, bigEndian);
    w.U32(0xAAAA).U32(0x100).U32(0xBBBB).Vec3(1, 2, 3).F32(4);             // sphere
    w.U32(0).U32(0x201).U32(0).Vec3(5, 6, 7).Vec3(1, 1, 1);                // axis-aligned box
    w.U32(0).U32(0x7).U32(0).Vec3(-1, -2, -3).Vec3(0.5f, 0.5f, 0.5f);      // oriented box
    w.U32(0).U32(0x41).U32(0).F32(10).F32(0.5f);                            // spot
    w.U32(0).U32(0x9).U32(0);                                               // infinite
    std::vector<uint8_t> payload = w.Payload();
    ASSERT_EQ(payload.size(), 28u + 36u + 36u + 20u + 12u);
    MemoryStream stream = restest::StreamOver(payload);
    StreamReader reader(&stream, bigEndian);
    Sphere s;
    AABox a;
    OOBox o;
    Spot p;
    Infinite i;
    // All volumes load from one stream, so the order must match the writing order and each load
    // must consume exactly its own record. One that read too much or too little would spoil the
    // ones after it.
    s.Load(reader, 0);
    EXPECT_EQ(s.GetFlags(), 0x100u);  // the stored word, not refreshed
    // The file stores three coordinates; the fourth is filled in as 1.
    EXPECT_EQ(s.mt_Center, Vector4(1, 2, 3, 1));
    EXPECT_EQ(s.mf32_Radius, 4.0f);
    a.Load(reader, 0);
    EXPECT_EQ(a.GetFlags(), 0x201u);
    EXPECT_EQ(a.mt_Center, Vector4(5, 6, 7, 1));
    EXPECT_EQ(a.mt_HalfVec, Vector4(1, 1, 1, 1));
    o.Load(reader, 0);
    EXPECT_EQ(o.GetFlags(), 0x7u);
    EXPECT_EQ(o.mt_Center.XYZ(), Vector3(-1, -2, -3));
    p.Load(reader, 0);
    // 0x41 was stored. Bit 0 is worked out afresh for this kind and comes out clear, while the
    // other bits are kept.
    EXPECT_EQ(p.GetFlags(), 0x40u);  // the spot refreshes bit 0
    EXPECT_EQ(p.mf32_Range, 10.0f);
    // Only range and angle are in the file, so the radii and the length have to be derived during
    // loading.
    EXPECT_NEAR(p.mf32_BaseRadius, 10 * std::sin(0.5f), 1e-5f);
    i.Load(reader, 0);
    EXPECT_EQ(i.GetFlags(), 0x9u);
    EXPECT_TRUE(stream.IsAtEnd());
  }
}

TEST(BoundingVolumePool, ClonesComeFromTheKindsPool) {
  const uint32_t kinds[] = {BoundingVolume::kSphere, BoundingVolume::kOOBox, BoundingVolume::kAABox,
                            BoundingVolume::kInfinite, BoundingVolume::kSpot};
  Sphere s(Vector3(1, 2, 3), 4);
  OOBox o(Vector3(0, 0, 0), Vector3(2, 2, 2));
  AABox a;
  a.SetFrom(BoxBounds{Vector3(), Vector3(1, 1, 1), Vector3(3, 3, 3)});
  Infinite inf;
  Spot p;
  p.Set(5, 0.3f);
  const BoundingVolume* originals[] = {&s, &o, &a, &inf, &p};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(kinds[k]);
    BoundingVolumePool* pool = BoundingVolumePool::ForKind(kinds[k]);
    ASSERT_NE(pool, nullptr);
    // The pool for a kind is shared, so the count is taken before cloning and compared with it
    // afterwards, without assuming that the pool is empty.
    const uint32_t blocks = pool->GetBlockCount();
    BoundingVolume* clone = originals[k]->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetKind(), kinds[k]);
    EXPECT_EQ(clone->GetRefCount(), 1u);
    BoxBounds b1, b2;
    clone->GetBounds(b1);
    originals[k]->GetBounds(b2);
    EXPECT_EQ(b1.t_Min, b2.t_Min);
    EXPECT_EQ(b1.t_Max, b2.t_Max);
    // A pool without blocks opens its first one for the clone; otherwise the clone is expected to
    // fit into a block already there.
    EXPECT_EQ(pool->GetBlockCount(), blocks == 0 ? 1u : blocks);
    if (kinds[k] == BoundingVolume::kOOBox) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(clone) % 16, 0u);
    }
    clone->AddRef();
    clone->Release();  // count 2: only lowered
    EXPECT_EQ(clone->GetRefCount(), 1u);
    clone->Release();  // back to the pool; an empty block is freed
    EXPECT_EQ(pool->GetBlockCount(), blocks);
  }
  EXPECT_EQ(BoundingVolumePool::ForKind(3), nullptr);
  Sphere unset;
  unset.SetFlags(0);
  BoundingVolume* clone = unset.Clone();
  EXPECT_EQ(clone->GetFlags(), 1u);  // the clone of a sphere is valid
  clone->Release();
}

TEST(BoundingVolumePool, FreeListsAndBlockRemoval) {
  BoundingVolumePool pool(40, 8, 4);
  pool.Lock();
  std::vector<void*> slots;
  for (int i = 0; i < 9; ++i) slots.push_back(pool.Alloc36());  // blocks 0, 1 full, block 2 one slot
  ASSERT_EQ(pool.GetBlockCount(), 3u);
  const BoundingVolumePool::Block* first = pool.GetBlock(0);
  EXPECT_EQ(slots[0], pool.GetSlot(first, 0));
  EXPECT_EQ(slots[3], pool.GetSlot(first, 3));
  // -1 marks the end of the free list, so a head of -1 means that the block is full.
  EXPECT_EQ(first->mi32_FreeHead, -1);
  EXPECT_EQ(first->mu32_UsedCount, 4u);

  // Returned slots join the free list in ascending order.
  EXPECT_TRUE(pool.Free(slots[2]));
  EXPECT_TRUE(pool.Free(slots[0]));
  EXPECT_TRUE(pool.Free(slots[3]));
  // A second return of the same slot is refused and must not change the list or the count checked
  // below.
  EXPECT_FALSE(pool.Free(slots[0]));  // already free
  EXPECT_EQ(first->mi32_FreeHead, 0);
  // A free slot keeps the index of the next free one in its own first four bytes. The value means
  // this only while the slot is free; once handed out, the bytes belong to the volume. After
  // returning 2, 0 and 3 the chain reads 0, 2, 3, -1.
  auto next = [&](uint32_t i) {
    int32_t v;
    std::memcpy(&v, pool.GetSlot(first, i), 4);
    return v;
  };
  EXPECT_EQ(next(0), 2);
  EXPECT_EQ(next(2), 3);
  EXPECT_EQ(next(3), -1);
  EXPECT_EQ(first->mu32_UsedCount, 1u);
  EXPECT_EQ(pool.Alloc36(), slots[0]);  // the first free slot of the first block
  EXPECT_EQ(first->mi32_FreeHead, 2);

  int foreign = 0;
  EXPECT_FALSE(pool.Free(&foreign));  // in no block
  // An address shortly before the first slot belongs to none and is refused like the foreign one.
  EXPECT_FALSE(pool.Free(static_cast<uint8_t*>(pool.GetSlot(first, 0)) - 16));

  // Emptying block 0 frees it and the last block takes its place.
  const BoundingVolumePool::Block* last = pool.GetBlock(2);
  // Slots 0 and 1 are the last two in use here, so the second return frees the block. From then on
  // first must not be used, and an index obtained earlier may name a different block.
  EXPECT_TRUE(pool.Free(slots[0]));
  EXPECT_TRUE(pool.Free(slots[1]));
  EXPECT_EQ(pool.GetBlockCount(), 2u);
  EXPECT_EQ(pool.GetBlock(0), last);
  for (int i = 4; i < 9; ++i) EXPECT_TRUE(pool.Free(slots[i]));
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  pool.Unlock();
}

TEST(BoundingVolumePool, TheBlockArrayStartsWithRoomForEightAndGrowsByAQuarter) {
  BoundingVolumePool pool(48, 4, 4);
  pool.Lock();
  // No array is reserved until the first allocation needs a block.
  EXPECT_EQ(pool.GetBlockArrayCapacity(), 0u);
  std::vector<void*> slots;
  for (int i = 0; i < 4; ++i) slots.push_back(pool.Alloc48());
  EXPECT_EQ(pool.GetBlockCount(), 1u);
  EXPECT_EQ(pool.GetBlockArrayCapacity(), 8u);
  slots.push_back(pool.Alloc48());
  EXPECT_EQ(pool.GetBlockCount(), 2u) << "the fifth box opens a second block";
  EXPECT_EQ(slots[4], pool.GetSlot(pool.GetBlock(1), 0));
  // 33 boxes at four to a block fill eight blocks and open a ninth, the first that no longer fits
  // into the array of 8.
  for (int i = 5; i < 33; ++i) slots.push_back(pool.Alloc48());
  EXPECT_EQ(pool.GetBlockCount(), 9u);
  EXPECT_EQ(pool.GetBlockArrayCapacity(), 10u) << "8 plus a quarter";
  // 45 boxes need twelve blocks. The eleventh makes the array grow by 10 / 4, rounded down to 2,
  // and the twelfth then fills it exactly.
  for (int i = 33; i < 45; ++i) slots.push_back(pool.Alloc48());
  EXPECT_EQ(pool.GetBlockCount(), 12u);
  EXPECT_EQ(pool.GetBlockArrayCapacity(), 12u) << "10 plus 2";
  for (void* slot : slots) EXPECT_TRUE(pool.Free(slot));
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  pool.Unlock();
}

TEST(BoundingVolume, UnitBoundsRecord) {
  // All fields start at 5, a value that the result contains nowhere, so a field left unwritten
  // would be noticed.
  BoxBounds b{Vector3(5, 5, 5), Vector3(5, 5, 5), Vector3(5, 5, 5)};
  mth::UnitBounds(b);
  EXPECT_EQ(b.t_Center, Vector3(0, 0, 0));
  EXPECT_EQ(b.t_Min, Vector3(-1, -1, -1));
  EXPECT_EQ(b.t_Max, Vector3(1, 1, 1));
}

}  // namespace
