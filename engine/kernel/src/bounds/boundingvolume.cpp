/*
 * Implements sphere, axis-aligned box and oriented box volumes: placing them with a matrix,
 * culling, overlap tests, fitting to points and loading. The base class answers general questions
 * through a few virtual queries, such as the transformed centre and half extents or the projection
 * on a plane, and the shapes override those answers where they can be more exact or cheaper.
 * Interval queries return signed far and near values: near above 0 means wholly outside, far at or
 * below 0 wholly inside. A sphere applies the matrix to its centre alone, an AABox ignores it, and
 * an OOBox also takes its axes from it.
 */
#include "kernel/bounds/boundingvolume.h"

#include <cmath>

#include "kernel/stream/streamreader.h"
#include "volumemath.h"

using mth::Matrix44;
using mth::Vector3;
using mth::Vector4;
using volumemath::Max3;
using volumemath::PlaneDistance;
using volumemath::SetW1;

namespace {

// The squared distance from a point to a box, summed over the six faces.
float SquaredDistanceToBox(const Vector3& p, const Vector3& min, const Vector3& max) {
  // A point inside the box adds nothing on any axis and gives 0. For a box from 0 to 1 on each
  // axis, the point (2, -2, 0.5) gives 1 + 4 + 0 = 5.
  float d = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float below = min[i] - p[i];
    if (below > 0.0f) d += below * below;
    const float above = p[i] - max[i];
    if (above > 0.0f) d += above * above;
  }
  return d;
}

// Touching boxes overlap.
bool BoxesOverlap(const Vector3& minA, const Vector3& maxA, const Vector3& minB, const Vector3& maxB) {
  for (int i = 0; i < 3; ++i)
    if (minB[i] > maxA[i] || minA[i] > maxB[i]) return false;
  return true;
}

// A point in the frame of a rigid matrix: translation removed, dotted with
// the frame's rows.
Vector3 IntoFrame(const Matrix44& frame, const Vector3& p) {
  const Vector3 d = p - frame.GetTranslation();
  // With perpendicular unit rows these dot products undo the rotation, so no inverse matrix is
  // needed. A scaled frame would return scaled coordinates.
  return {d.Dot(frame.GetRow3(0)), d.Dot(frame.GetRow3(1)), d.Dot(frame.GetRow3(2))};
}

// Interval of a world box (C, H) against an axis-aligned box (q, g): the
// largest per-axis far and near distances.
void WorldBoxInterval(const CenterHalf& box, const Vector3& q, const Vector3& g, float& far, float& near) {
  // On one axis, centre 5 with half 1 against q 0 with g 2 gives d = 3, far = 4 and near = 2. One
  // axis with a gap is enough to make near positive, while far at or below 0 needs all three axes
  // inside. The first pass sets both results, which arrive without a value.
  for (int i = 0; i < 3; ++i) {
    const float d = std::fabs(box.t_Center[i] - q[i]) - g[i];
    const float f = d + box.t_Half[i], n = d - box.t_Half[i];
    if (i == 0 || f > far) far = f;
    if (i == 0 || n > near) near = n;
  }
}

// Extent of a box of half extents h along unit axis n when its axes are
// the rows of m (scaled by h).
float OrientedExtent(const Matrix44& m, const Vector3& h, const Vector3& n) {
  // Absolute values pick the corner that reaches furthest along n. With identity axes, h = (1, 2,
  // 3) and n = (0.6, 0.8, 0) the extent is 0.6 + 1.6 + 0 = 2.2.
  return std::fabs(n.Dot(m.GetRow3(0) * h.x)) + std::fabs(n.Dot(m.GetRow3(1) * h.y)) +
         std::fabs(n.Dot(m.GetRow3(2) * h.z));
}

}  // namespace

// ---------------------------------------------------------------- base

void BoundingVolume::UpdateValidFlag() {
  // Replaces this one bit and keeps the other flags.
  mu32_Flags = (mu32_Flags & ~kValidFlag) | (IsValid() ? kValidFlag : 0u);
}

namespace {

// The visibility test over a volume's projection. The common kinds call it
// with their own projection so the plane loop of the cull makes no
// virtual calls; the answers are the same either way.
template <class Project>
int VisibleThrough(const Project& project, const ClipRef& clip, float distance, const Vector4& viewerPlane) {
  float far, near;
  // Without a clip volume the plane test is skipped and only the viewer plane and the occluders
  // decide. Planes are tested one by one, so a volume that lies outside only by several planes
  // together still counts as visible.
  if (const ClipVolume* volume = clip.mp_Volume) {
    for (uint32_t i = 0; i < volume->mu8_PlaneCount; ++i) {
      project(volume->mp_Planes[i], far, near);
      if (near > 0.0f) return 0;  // wholly outside one plane
    }
  }
  project(viewerPlane, far, near);
  // The volume may lie up to distance behind the viewer plane. With far = -5, a distance of 3
  // hides it, while a distance of 5 gives exactly 0 and keeps it.
  if (far + distance < 0.0f) return 0;
  // The test is reversed for occluders: the volume has to reach beyond at least one plane of each
  // of them. An occluder needs at least one plane, because with none passed stays false and
  // everything is hidden.
  for (uint32_t o = 0; o < clip.mu8_OccluderCount; ++o) {
    const ClipVolume& occluder = clip.mp_Occluders[o];
    bool passed = false;
    for (uint32_t i = 0; i < occluder.mu8_PlaneCount && !passed; ++i) {
      project(occluder.mp_Planes[i], far, near);
      passed = far > 0.0f;
    }
    if (!passed) return 0;  // wholly inside the occluder
  }
  return 1;
}

}  // namespace

int BoundingVolume::IsVisible(const Matrix44& m, const ClipRef& clip, float distance,
                              const Vector4& viewerPlane) const {
  return VisibleThrough([&](const Vector4& plane, float& far, float& near) { ProjectOnAxis(m, plane, far, near); },
                        clip, distance, viewerPlane);
}

void BoundingVolume::GetTransformedBounds(const Matrix44& m, BoxBounds& out) const {
  CenterHalf ch;
  GetTransformedCenterHalf(m, ch);
  out.t_Center = ch.t_Center;
  out.t_Min = ch.t_Center - ch.t_Half;
  out.t_Max = ch.t_Center + ch.t_Half;
}

void BoundingVolume::ToTransformedAABox(const Matrix44& m, AABox& out) const {
  CenterHalf ch;
  GetTransformedCenterHalf(m, ch);
  SetW1(out.mt_Center, ch.t_Center);
  SetW1(out.mt_HalfVec, ch.t_Half);
}

void BoundingVolume::ToTransformedSphere(const Matrix44& m, Sphere& out) const {
  SphereBounds s;
  GetTransformedSphere(m, s);
  SetW1(out.mt_Center, s.t_Center);
  out.mf32_Radius = s.mf32_Radius;
}

// Needs at least one plane, as planes[0] is read without a test. Far and near may come from
// different planes: the intervals (5, 1) and (3, 2), far first, combine to far 5 and near 2.
void BoundingVolume::ProjectOnPlaneSet(const Matrix44& m, uint32_t count, const Vector4* planes, float& far,
                                       float& near) const {
  ProjectOnAxis(m, planes[0], far, near);
  for (uint32_t i = 1; i < count; ++i) {
    float f, n;
    ProjectOnAxis(m, planes[i], f, n);
    if (f > far) far = f;
    if (n > near) near = n;
  }
}

// Tests the world box around the volume, so a turned box can report an overlap where the sphere
// reaches only an empty corner of that box. The comparison is strict: a sphere that just touches
// does not overlap, unlike two touching boxes.
int BoundingVolume::OverlapsSphere(const Matrix44& m, const SphereBounds& sphere) const {
  BoxBounds box;
  GetTransformedBounds(m, box);
  return SquaredDistanceToBox(sphere.t_Center, box.t_Min, box.t_Max) < sphere.mf32_Radius * sphere.mf32_Radius;
}

int BoundingVolume::OverlapsBounds(const Matrix44& m, const BoxBounds& other) const {
  BoxBounds box;
  GetTransformedBounds(m, box);
  return BoxesOverlap(box.t_Min, box.t_Max, other.t_Min, other.t_Max);
}

void BoundingVolume::Delete(uint32_t flags) {
  // The pool has to be looked up before the destructor runs, since the kind is a member of the
  // object being destroyed. Bit 0 of flags decides whether the slot also goes back to the pool.
  BoundingVolumePool* pool = BoundingVolumePool::ForKind(mu32_Kind);
  void* slot = this;
  this->~BoundingVolume();
  if ((flags & 1) && pool) {
    pool->Lock();
    pool->Free(slot);  // a volume built outside the pool is not found
    pool->Unlock();
  }
}

void BoundingVolume::Release() {
  // The count is compared before it drops: 2 becomes 1 and the volume stays, 1 becomes 0 and it is
  // deleted. A caller must not touch the volume after giving up its reference.
  if (mu32_RefCount-- == 1) Delete(1);
}

// The first and third words are read only to move past them. The Load methods keep the flags as
// stored and do not work out the valid flag again.
void BoundingVolume::LoadHeader(StreamReader& reader) {
  uint32_t ignored = 0;
  reader.Read32(&ignored, "BoundingVolume.word0");
  reader.Read32(&mu32_Flags, "BoundingVolume.flags");
  reader.Read32(&ignored, "BoundingVolume.word2");
}

// Goes through a box and back, which costs a sphere accuracy. A sphere of radius 1 becomes a cube
// of half extent 1, and SetFrom puts a sphere of radius 1.73 around that, even if the merged box
// lay inside.
void BoundingVolume::MergeBounds(const BoxBounds& box) {
  BoxBounds b;
  GetBounds(b);
  for (int i = 0; i < 3; ++i) {
    if (box.t_Min[i] < b.t_Min[i]) b.t_Min[i] = box.t_Min[i];
    if (box.t_Max[i] > b.t_Max[i]) b.t_Max[i] = box.t_Max[i];
  }
  SetFrom(b);
}

// ---------------------------------------------------------------- Sphere

Sphere::Sphere() : BoundingVolume(kSphere), mt_Center(0.0f, 0.0f, 0.0f, 1.0f), mf32_Radius(0.0f) { mu32_Flags = 1; }

Sphere::Sphere(const Vector3& center, float radius)
    : BoundingVolume(kSphere), mt_Center(center, 1.0f), mf32_Radius(radius) {
  UpdateValidFlag();
  mu32_Flags = 1;
}

void Sphere::Set(const Vector3& center, float radius) {
  SetW1(mt_Center, center);
  mf32_Radius = radius;
  UpdateValidFlag();
}

BoundingVolume* Sphere::Clone() const {
  Sphere* copy = New<Sphere>();
  if (copy) {
    copy->Set(mt_Center.XYZ(), mf32_Radius);
    copy->mu32_Flags = 1;
  }
  return copy;
}

// The sphere passes through the box's corners. A box from (0, 0, 0) to (2, 4, 4) has its centre at
// (1, 2, 2), and the radius is the length of (1, 2, 2), which is 3.
void Sphere::SetFrom(const BoxBounds& box) {
  const Vector3 center = (box.t_Min + box.t_Max) * 0.5f;
  SetW1(mt_Center, center);
  mf32_Radius = (box.t_Max - center).Length();
  UpdateValidFlag();
}

void Sphere::GetCenterRadius(Vector3& center, float& radius) const {
  center = mt_Center.XYZ();
  radius = mf32_Radius;
}

void Sphere::GetTransformedCenter(const Matrix44& m, Vector3& center) const { center = m.TransformPoint(mt_Center.XYZ()); }

// The radius is used as it stands, which suits planes with a unit normal and matrices without
// scale.
void Sphere::ProjectOnAxis(const Matrix44& m, const Vector4& plane, float& far, float& near) const {
  const float s = PlaneDistance(plane, m.TransformPoint(mt_Center.XYZ()));
  far = s + mf32_Radius;
  near = s - mf32_Radius;
}

void Sphere::BoxDistanceInterval(const Matrix44& m, const Vector3& q, const Vector3& g, float& far, float& near) const {
  const Vector3 c = m.TransformPoint(mt_Center.XYZ());
  // Takes the largest distance along one axis, not the straight distance, so near never overstates
  // the gap. With q at the origin, g = (1, 1, 1) and the centre at (3, 3, 0), d is 2, though the
  // box's edge is 2.83 away.
  const float d = Max3(std::fabs(c.x - q.x) - g.x, std::fabs(c.y - q.y) - g.y, std::fabs(c.z - q.z) - g.z);
  far = d + mf32_Radius;
  near = d - mf32_Radius;
}

void Sphere::OrientedBoxInterval(const Matrix44& m, const Matrix44& frame, const Vector3& g, float& far,
                                 float& near) const {
  const Vector3 local = IntoFrame(frame, m.TransformPoint(mt_Center.XYZ()));
  const float d = Max3(std::fabs(local.x) - g.x, std::fabs(local.y) - g.y, std::fabs(local.z) - g.z);
  far = d + mf32_Radius;
  near = d - mf32_Radius;
}

// The radius is the same for each plane, so the largest centre distance settles both ends and the
// centre is transformed just once. At least one plane is needed.
void Sphere::PlaneSetInterval(const Matrix44& m, uint32_t count, const Vector4* planes, float& far, float& near) const {
  const Vector3 c = m.TransformPoint(mt_Center.XYZ());
  float d = PlaneDistance(planes[0], c);
  for (uint32_t i = 1; i < count; ++i) {
    const float s = PlaneDistance(planes[i], c);
    if (s > d) d = s;
  }
  far = d + mf32_Radius;
  near = d - mf32_Radius;
}

void Sphere::GetCenterHalf(CenterHalf& out) const {
  out.t_Center = mt_Center.XYZ();
  out.t_Half = Vector3(mf32_Radius, mf32_Radius, mf32_Radius);
}

void Sphere::GetBounds(BoxBounds& out) const {
  const Vector3 r(mf32_Radius, mf32_Radius, mf32_Radius);
  out.t_Center = mt_Center.XYZ();
  out.t_Min = out.t_Center - r;
  out.t_Max = out.t_Center + r;
}

void Sphere::ToAABox(AABox& out) const {
  SetW1(out.mt_Center, mt_Center.XYZ());
  SetW1(out.mt_HalfVec, Vector3(mf32_Radius, mf32_Radius, mf32_Radius));
}

void Sphere::GetTransformedCenterHalf(const Matrix44& m, CenterHalf& out) const {
  out.t_Center = m.TransformPoint(mt_Center.XYZ());
  out.t_Half = Vector3(mf32_Radius, mf32_Radius, mf32_Radius);
}

void Sphere::GetTransformedSphere(const Matrix44& m, SphereBounds& out) const {
  out.t_Center = m.TransformPoint(mt_Center.XYZ());
  out.mf32_Radius = mf32_Radius;
}

int Sphere::OverlapsSphere(const Matrix44& m, const SphereBounds& sphere) const {
  const float r = mf32_Radius + sphere.mf32_Radius;
  // Comparing squares avoids a square root. Radii 1 and 2 at distance 3 give 9 > 9, so touching
  // spheres do not overlap.
  return r * r > (m.TransformPoint(mt_Center.XYZ()) - sphere.t_Center).LengthSquared();
}

int Sphere::OverlapsBounds(const Matrix44& m, const BoxBounds& box) const {
  return SquaredDistanceToBox(m.TransformPoint(mt_Center.XYZ()), box.t_Min, box.t_Max) < mf32_Radius * mf32_Radius;
}

int Sphere::ContainsPoint(const Matrix44& m, const Vector3& point) const {
  return mf32_Radius * mf32_Radius > (m.TransformPoint(mt_Center.XYZ()) - point).LengthSquared();
}

// The factor is 4/3 of pi.
float Sphere::GetVolume() const { return 4.1887903f * mf32_Radius * mf32_Radius * mf32_Radius; }

// Centres the sphere on the box around the points and then reaches for the furthest point, which
// is simple but not always the smallest sphere. The points (0, 0, 0), (4, 0, 0) and (0, 2, 0) give
// the centre (2, 1, 0) and a radius of the square root of 5. No points give a zero sphere at the
// origin.
void Sphere::FitPoints(const Vector3* points, uint32_t count) {
  if (count == 0) {
    SetW1(mt_Center, Vector3());
    mf32_Radius = 0.0f;
    return;
  }
  Vector3 min = points[0], max = points[0];
  for (uint32_t i = 1; i < count; ++i)
    for (int a = 0; a < 3; ++a) {
      if (points[i][a] < min[a]) min[a] = points[i][a];
      if (points[i][a] > max[a]) max[a] = points[i][a];
    }
  const Vector3 center = (min + max) * 0.5f;
  float r2 = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const float d = (points[i] - center).LengthSquared();
    if (d > r2) r2 = d;
  }
  SetW1(mt_Center, center);
  mf32_Radius = std::sqrt(r2);
}

void Sphere::Load(StreamReader& reader, uint32_t) {
  LoadHeader(reader);
  Vector3 center;
  reader.ReadVector3(&center, "mt_Center");
  SetW1(mt_Center, center);
  reader.Read32(&mf32_Radius, "mf32_Radius");
}

// ---------------------------------------------------------------- boxes

BoxVolume::BoxVolume(uint32_t kind)
    : BoundingVolume(kind), mt_Center(0.0f, 0.0f, 0.0f, 1.0f), mt_HalfVec(0.0f, 0.0f, 0.0f, 1.0f) {}

// Expects min at or below max on each axis, otherwise half extents turn negative. The range 2 to 6
// is stored as centre 4 and half 2. The valid flag comes last because it may depend on the new
// half extents.
void BoxVolume::SetMinMaxPriv(const Vector3& min, const Vector3& max) {
  const Vector3 center = (min + max) * 0.5f;
  SetW1(mt_Center, center);
  SetW1(mt_HalfVec, max - center);
  UpdateValidFlag();
}

void BoxVolume::SetFrom(const BoxBounds& box) { SetMinMaxPriv(box.t_Min, box.t_Max); }

void BoxVolume::GetCenterRadius(Vector3& center, float& radius) const {
  center = mt_Center.XYZ();
  radius = mt_HalfVec.XYZ().Length();
}

void BoxVolume::GetCenterHalf(CenterHalf& out) const {
  out.t_Center = mt_Center.XYZ();
  out.t_Half = mt_HalfVec.XYZ();
}

void BoxVolume::GetBounds(BoxBounds& out) const {
  out.t_Center = mt_Center.XYZ();
  out.t_Min = out.t_Center - mt_HalfVec.XYZ();
  out.t_Max = out.t_Center + mt_HalfVec.XYZ();
}

// Each side is twice its half extent, hence the factor 2 * 2 * 2 = 8.
float BoxVolume::GetVolume() const { return 8.0f * mt_HalfVec.x * mt_HalfVec.y * mt_HalfVec.z; }

AABox::AABox() : BoxVolume(kAABox) {}

BoundingVolume* AABox::Clone() const {
  AABox* copy = New<AABox>();
  if (copy) {
    copy->mt_Center = mt_Center;
    copy->mt_HalfVec = mt_HalfVec;
  }
  return copy;
}

// The stored centre is already in world space, so the matrix is left unused here and in the other
// transformed queries of this class.
void AABox::GetTransformedCenter(const Matrix44&, Vector3& center) const { center = mt_Center.XYZ(); }

void AABox::ProjectOnAxis(const Matrix44&, const Vector4& plane, float& far, float& near) const {
  const float s = PlaneDistance(plane, mt_Center.XYZ());
  const float e = std::fabs(mt_HalfVec.x * plane.x) + std::fabs(mt_HalfVec.y * plane.y) + std::fabs(mt_HalfVec.z * plane.z);
  far = s + e;
  near = s - e;
}

void AABox::BoxDistanceInterval(const Matrix44&, const Vector3& q, const Vector3& g, float& far, float& near) const {
  CenterHalf ch;
  GetCenterHalf(ch);
  WorldBoxInterval(ch, q, g, far, near);
}

// Only the three axes of the frame are tested. A positive near proves a gap, but a near at or
// below 0 does not prove contact.
void AABox::OrientedBoxInterval(const Matrix44&, const Matrix44& frame, const Vector3& g, float& far,
                                float& near) const {
  const Vector3 local = IntoFrame(frame, mt_Center.XYZ());
  const Vector3 h = mt_HalfVec.XYZ();
  for (int i = 0; i < 3; ++i) {
    // The box's extent along the frame's axis i: the world axes scaled by h.
    const Vector3 axis = frame.GetRow3(i);
    const float e = std::fabs(axis.x) * h.x + std::fabs(axis.y) * h.y + std::fabs(axis.z) * h.z;
    const float d = std::fabs(local[i]) - g[i];
    if (i == 0 || d + e > far) far = d + e;
    if (i == 0 || d - e > near) near = d - e;
  }
}

void AABox::PlaneSetInterval(const Matrix44& m, uint32_t count, const Vector4* planes, float& far, float& near) const {
  // The box's extent differs from plane to plane, so each plane needs its own projection, unlike
  // the sphere's single radius.
  ProjectOnPlaneSet(m, count, planes, far, near);
}

void AABox::ToAABox(AABox& out) const {
  SetW1(out.mt_Center, mt_Center.XYZ());
  SetW1(out.mt_HalfVec, mt_HalfVec.XYZ());
}

void AABox::GetTransformedCenterHalf(const Matrix44&, CenterHalf& out) const { GetCenterHalf(out); }

void AABox::ToTransformedAABox(const Matrix44&, AABox& out) const {
  // A caller may pass the box itself as the target, and nothing has to change then.
  if (&out == this) return;
  out.mu32_Flags = mu32_Flags;
  out.mu32_Kind = mu32_Kind;
  out.mt_Center = mt_Center;
  out.mt_HalfVec = mt_HalfVec;
}

void AABox::GetTransformedSphere(const Matrix44&, SphereBounds& out) const {
  out.t_Center = mt_Center.XYZ();
  out.mf32_Radius = mt_HalfVec.XYZ().Length();
}

// Accepts boxes that are nearly cubes: y and z must be within 20 percent of x. With x = 10, y = 11
// and z = 9 pass, while y = 13 gives 0.3 and fails. The small addend keeps the division defined
// for x = 0, and a box of zero size comes out as not valid, since 1 - 0 is not below 0.2.
int AABox::IsValid() const {
  const float s = 1.0f / (mt_HalfVec.x + 1e-7f);
  return std::fabs(1.0f - mt_HalfVec.y * s) < 0.2f && std::fabs(1.0f - mt_HalfVec.z * s) < 0.2f;
}

void AABox::Load(StreamReader& reader, uint32_t) {
  LoadHeader(reader);
  Vector3 center, half;
  reader.ReadVector3(&center, "mt_Center");
  reader.ReadVector3(&half, "mt_HalfVec");
  SetW1(mt_Center, center);
  SetW1(mt_HalfVec, half);
}

OOBox::OOBox() : BoxVolume(kOOBox) {}

// Builds the base from the kind instead of copying it, so the new box does not take over the
// other's reference count or flags.
OOBox::OOBox(const OOBox& other) : BoxVolume(kOOBox) {
  mt_Center = other.mt_Center;
  mt_HalfVec = other.mt_HalfVec;
}

OOBox::OOBox(const BoxBounds& box) : BoxVolume(kOOBox) { SetMinMaxPriv(box.t_Min, box.t_Max); }

OOBox::OOBox(const Vector3& min, const Vector3& max) : BoxVolume(kOOBox) { SetMinMaxPriv(min, max); }

void OOBox::SetMinMax(const Vector3& min, const Vector3& max) { SetMinMaxPriv(min, max); }

BoundingVolume* OOBox::Clone() const {
  OOBox* copy = New<OOBox>();
  if (copy) {
    SetW1(copy->mt_Center, mt_Center.XYZ());
    SetW1(copy->mt_HalfVec, mt_HalfVec.XYZ());
  }
  return copy;
}

void OOBox::GetTransformedCenter(const Matrix44& m, Vector3& center) const { center = m.TransformPoint(mt_Center.XYZ()); }

void OOBox::ProjectOnAxis(const Matrix44& m, const Vector4& plane, float& far, float& near) const {
  const float s = PlaneDistance(plane, m.TransformPoint(mt_Center.XYZ()));
  // The extent is built from the matrix rows, so any scale in the matrix enters it, which is not
  // so for a sphere's radius.
  const float e = OrientedExtent(m, mt_HalfVec.XYZ(), plane.XYZ());
  far = s + e;
  near = s - e;
}

// Measures the world box around the turned box, so near can be smaller than the true gap.
void OOBox::BoxDistanceInterval(const Matrix44& m, const Vector3& q, const Vector3& g, float& far, float& near) const {
  CenterHalf ch;
  GetTransformedCenterHalf(m, ch);
  WorldBoxInterval(ch, q, g, far, near);
}

void OOBox::OrientedBoxInterval(const Matrix44& m, const Matrix44& frame, const Vector3& g, float& far,
                                float& near) const {
  const Vector3 local = IntoFrame(frame, m.TransformPoint(mt_Center.XYZ()));
  Matrix44 inverse, toFrame;
  inverse.SetInverseRigid(frame);
  Matrix44 rotation;
  // Only directions matter for the extents, and the centre has already been brought into the frame
  // above. If the box and the frame are turned alike, toFrame is the identity and e is simply
  // h[i].
  Matrix44::SetRotationOnly(rotation, m);
  toFrame.MultiplyAffine(rotation, inverse);  // row k: the box's axis k in the frame
  const Vector3 h = mt_HalfVec.XYZ();
  for (int i = 0; i < 3; ++i) {
    const float e = std::fabs(toFrame.m[0][i]) * h.x + std::fabs(toFrame.m[1][i]) * h.y + std::fabs(toFrame.m[2][i]) * h.z;
    const float d = std::fabs(local[i]) - g[i];
    if (i == 0 || d + e > far) far = d + e;
    if (i == 0 || d - e > near) near = d - e;
  }
}

void OOBox::PlaneSetInterval(const Matrix44& m, uint32_t count, const Vector4* planes, float& far, float& near) const {
  ProjectOnPlaneSet(m, count, planes, far, near);
}

void OOBox::ToAABox(AABox& out) const {
  out.mt_Center = mt_Center;
  out.mt_HalfVec = mt_HalfVec;
}

void OOBox::GetTransformedCenterHalf(const Matrix44& m, CenterHalf& out) const {
  out.t_Center = m.TransformPoint(mt_Center.XYZ());
  const Vector3 h = mt_HalfVec.XYZ();
  // Adds up how far each half edge reaches along world axis j. Half extents of 1 turned 45 degrees
  // about z give 0.707 + 0.707 = 1.414 on x and y and still 1 on z.
  for (int j = 0; j < 3; ++j)
    out.t_Half[j] = h.x * std::fabs(m.m[0][j]) + h.y * std::fabs(m.m[1][j]) + h.z * std::fabs(m.m[2][j]);
}

void OOBox::GetTransformedSphere(const Matrix44& m, SphereBounds& out) const {
  out.t_Center = m.TransformPoint(mt_Center.XYZ());
  out.mf32_Radius = mt_HalfVec.XYZ().Length();
}

// Takes the point into the box's own space with the general affine inverse, so a scaled matrix
// works too, provided it can be inverted. A point on a face counts as inside.
int OOBox::ContainsPoint(const Matrix44& m, const Vector3& point) const {
  Matrix44 inverse;
  inverse.InvertAffine(m);
  const Vector3 local = inverse.TransformPoint(point);
  for (int i = 0; i < 3; ++i)
    if (std::fabs(local[i] - mt_Center[i]) > mt_HalfVec[i]) return 0;
  return 1;
}

void OOBox::FitPoints(const Vector3* points, uint32_t count) {
  if (count == 0) {
    SetMinMaxPriv(Vector3(), Vector3());
    return;
  }
  // Starting from the first point and not from zero keeps the origin out of the box unless the
  // points reach it.
  Vector3 min = points[0], max = points[0];
  for (uint32_t i = 1; i < count; ++i)
    for (int a = 0; a < 3; ++a) {
      if (points[i][a] < min[a]) min[a] = points[i][a];
      if (points[i][a] > max[a]) max[a] = points[i][a];
    }
  SetMinMaxPriv(min, max);
}

void OOBox::Load(StreamReader& reader, uint32_t) {
  LoadHeader(reader);
  Vector3 center, half;
  reader.ReadVector3(&center, "getCenterPriv()");
  reader.ReadVector3(&half, "getHalfVectPriv()");
  SetW1(mt_Center, center);
  SetW1(mt_HalfVec, half);
}

// The qualified call inside the lambda bypasses virtual dispatch. A class derived from this one
// that overrides ProjectOnAxis has to override this method as well, or culling would go on using
// the sphere's projection. The same holds for the two box versions below.
int Sphere::IsVisible(const Matrix44& m, const ClipRef& clip, float distance, const Vector4& viewerPlane) const {
  return VisibleThrough(
      [&](const Vector4& plane, float& far, float& near) { Sphere::ProjectOnAxis(m, plane, far, near); }, clip,
      distance, viewerPlane);
}

int AABox::IsVisible(const Matrix44& m, const ClipRef& clip, float distance, const Vector4& viewerPlane) const {
  return VisibleThrough(
      [&](const Vector4& plane, float& far, float& near) { AABox::ProjectOnAxis(m, plane, far, near); }, clip,
      distance, viewerPlane);
}

int OOBox::IsVisible(const Matrix44& m, const ClipRef& clip, float distance, const Vector4& viewerPlane) const {
  return VisibleThrough(
      [&](const Vector4& plane, float& far, float& near) { OOBox::ProjectOnAxis(m, plane, far, near); }, clip,
      distance, viewerPlane);
}
