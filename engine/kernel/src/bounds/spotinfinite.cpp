// The spot light cone and the infinite volume.
#include <cmath>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/streamreader.h"
#include "volumemath.h"

using mth::Matrix44;
using mth::Vector3;
using mth::Vector4;
using volumemath::Max3;
using volumemath::Min3;
using volumemath::PlaneDistance;
using volumemath::SetW1;

// ---------------------------------------------------------------- Spot

Spot::Spot()
    : BoundingVolume(kSpot), mf32_Range(0.0f), mf32_Angle(0.0f), mf32_BaseRadius(0.0f), mf32_CapRadius(0.0f),
      mf32_Length(0.0f) {}

// The angle is in radians from the axis to the side, so range is the slant length. Range 10 and
// angle 1.0472 give base radius 8.66, length 5 and cap radius 8.66 - 5 / 1.732 = 5.77. The cap
// radius is where the sphere's tangent at the rim reaches the height of the range, so the hull of
// apex, base disc and cap disc encloses the rounded end. The bounds read these derived values, so
// both inputs must change together through here.
void Spot::Set(float range, float angle) {
  mf32_Range = range;
  mf32_Angle = angle;
  mf32_BaseRadius = range * std::sin(angle);
  mf32_Length = range * std::cos(angle);
  // The cap disc where the cone's side meets the sphere of the range.
  mf32_CapRadius = angle > 1e-7f ? mf32_BaseRadius - (range - mf32_Length) / std::tan(angle) : 0.0f;
  UpdateValidFlag();
}

// The derived sizes are copied as they are rather than computed again through Set; a failed New
// gives null.
BoundingVolume* Spot::Clone() const {
  Spot* copy = New<Spot>();
  if (copy) {
    copy->mf32_Range = mf32_Range;
    copy->mf32_Angle = mf32_Angle;
    copy->mf32_BaseRadius = mf32_BaseRadius;
    copy->mf32_CapRadius = mf32_CapRadius;
    copy->mf32_Length = mf32_Length;
  }
  return copy;
}

// A box does not determine a cone, so the argument is ignored and range and angle stay as they
// were.
void Spot::SetFrom(const BoxBounds&) { UpdateValidFlag(); }

// The sphere encloses a cylinder of the base radius running from the apex to the range. Range 10
// with base radius 8.66 gives sqrt(25 + 75) = 10.
void Spot::GetCenterRadius(Vector3& center, float& radius) const {
  const float h = mf32_Range * 0.5f;
  center = Vector3(0.0f, h, 0.0f);
  radius = std::sqrt(h * h + mf32_BaseRadius * mf32_BaseRadius);
}

void Spot::GetTransformedCenter(const Matrix44& m, Vector3& center) const {
  center = m.GetTranslation() + m.GetRow3(1) * (mf32_Range * 0.5f);
}

// Takes the extremes over apex, base disc and cap disc, whose hull is the volume. For a unit
// normal and axis, t is the sine of the angle between them, so a disc of radius r reaches r * t to
// either side of its centre's distance. A normal along the axis gives t = 0 and leaves only the
// three centre distances.
void Spot::ProjectOnAxis(const Matrix44& m, const Vector4& plane, float& far, float& near) const {
  const Vector3 apex = m.GetTranslation(), axis = m.GetRow3(1), n = plane.XYZ();
  const float t = n.Cross(axis).Length();
  const float sA = PlaneDistance(plane, apex + axis * mf32_Length);
  const float sB = PlaneDistance(plane, apex + axis * mf32_Range);
  const float sP = PlaneDistance(plane, apex);
  const float rA = mf32_BaseRadius * t, rB = mf32_CapRadius * t;
  far = Max3(sP, sA + rA, sB + rB);
  near = Min3(sP, sA - rA, sB - rB);
}

// Works on the transformed axis-aligned box, so the interval is conservative. Both results keep
// the largest value over the axes, since a gap on one axis is enough to separate two boxes: near
// above 0 means apart, far at or below 0 means wholly inside. On one axis, centre distance 5, g 1
// and half size 2 give d = 4, far 6 and near 2.
void Spot::BoxDistanceInterval(const Matrix44& m, const Vector3& q, const Vector3& g, float& far, float& near) const {
  CenterHalf ch;
  GetTransformedCenterHalf(m, ch);
  for (int i = 0; i < 3; ++i) {
    const float d = std::fabs(ch.t_Center[i] - q[i]) - g[i];
    if (i == 0 || d + ch.t_Half[i] > far) far = d + ch.t_Half[i];
    if (i == 0 || d - ch.t_Half[i] > near) near = d - ch.t_Half[i];
  }
}

void Spot::OrientedBoxInterval(const Matrix44& m, const Matrix44& frame, const Vector3& g, float& far,
                               float& near) const {
  Matrix44 inverse, inFrame;
  // The rigid inverse holds only for a frame of rotation and translation without scale.
  inverse.SetInverseRigid(frame);
  inFrame.MultiplyAffine(m, inverse);
  // In the frame the oriented box is centred at the origin.
  BoxDistanceInterval(inFrame, Vector3(), g, far, near);
}

void Spot::PlaneSetInterval(const Matrix44& m, uint32_t count, const Vector4* planes, float& far, float& near) const {
  ProjectOnPlaneSet(m, count, planes, far, near);
}

// The height is the full range, not mf32_Length, so that the rounded end beyond the base disc is
// covered too.
void Spot::GetCenterHalf(CenterHalf& out) const {
  const float h = mf32_Range * 0.5f;
  out.t_Center = Vector3(0.0f, h, 0.0f);
  out.t_Half = Vector3(mf32_BaseRadius, h, mf32_BaseRadius);
}

void Spot::GetBounds(BoxBounds& out) const {
  out.t_Center = Vector3(0.0f, mf32_Range * 0.5f, 0.0f);
  out.t_Min = Vector3(-mf32_BaseRadius, 0.0f, -mf32_BaseRadius);
  out.t_Max = Vector3(mf32_BaseRadius, mf32_Range, mf32_BaseRadius);
}

void Spot::ToAABox(AABox& out) const {
  CenterHalf ch;
  GetCenterHalf(ch);
  SetW1(out.mt_Center, ch.t_Center);
  SetW1(out.mt_HalfVec, ch.t_Half);
}

// Boxes the apex and both discs directly, which fits a tilted cone closer than transforming the
// local box would. With an identity matrix the reach is 1 on x and z and 0 on y, so y runs exactly
// from 0 to the range.
void Spot::GetTransformedCenterHalf(const Matrix44& m, CenterHalf& out) const {
  const Vector3 apex = m.GetTranslation(), axis = m.GetRow3(1);
  const Vector3 base = apex + axis * mf32_Length, cap = apex + axis * mf32_Range;
  static const Vector3 kAxes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  for (int j = 0; j < 3; ++j) {
    // A disc of radius r and normal u reaches r |u x e| along the axis e.
    const float reach = axis.Cross(kAxes[j]).Length();
    const float rBase = mf32_BaseRadius * reach, rCap = mf32_CapRadius * reach;
    const float min = Min3(apex[j], base[j] - rBase, cap[j] - rCap);
    const float max = Max3(apex[j], base[j] + rBase, cap[j] + rCap);
    out.t_Center[j] = (min + max) * 0.5f;
    out.t_Half[j] = (max - min) * 0.5f;
  }
}

void Spot::GetTransformedSphere(const Matrix44& m, SphereBounds& out) const {
  const float h = mf32_Range * 0.5f;
  out.t_Center = m.GetTranslation() + m.GetRow3(1) * h;
  // The radius takes no scale from the matrix, so the sphere fits only a matrix without scale.
  out.mf32_Radius = std::sqrt(mf32_BaseRadius * mf32_BaseRadius + h * h);
}

// This is the pyramid around the cone, with a square base of side twice the base radius, and it
// leaves out the rounded end. Base radius 8.66 and length 5 give 75 * 4 * 5 / 3 = 500.
float Spot::GetVolume() const { return mf32_BaseRadius * mf32_BaseRadius * 4.0f * mf32_Length * 0.33333334f; }

// Only range and angle are stored, in that order after the header; Set derives the rest.
void Spot::Load(StreamReader& reader, uint32_t) {
  LoadHeader(reader);
  float range = 0.0f, angle = 0.0f;
  reader.Read32(&range, "mf32_Range");
  reader.Read32(&angle, "mf32_Angle");
  Set(range, angle);
}

// ---------------------------------------------------------------- Infinite

BoundingVolume* Infinite::Clone() const { return New<Infinite>(); }

void Infinite::GetCenterRadius(Vector3& center, float& radius) const {
  center = Vector3();
  radius = kBig;
}

void Infinite::GetTransformedCenter(const Matrix44&, Vector3& center) const { center = Vector3(); }

// The interval reaches equally far to both sides of zero, so the volume never lies wholly on one
// side of a plane.
void Infinite::ProjectOnAxis(const Matrix44&, const Vector4&, float& far, float& near) const {
  far = kBig;
  near = -kBig;
}

void Infinite::BoxDistanceInterval(const Matrix44&, const Vector3&, const Vector3&, float& far, float& near) const {
  far = kBig;
  near = -kBig;
}

void Infinite::OrientedBoxInterval(const Matrix44&, const Matrix44&, const Vector3&, float& far, float& near) const {
  far = kBig;
  near = -kBig;
}

void Infinite::PlaneSetInterval(const Matrix44&, uint32_t, const Vector4*, float& far, float& near) const {
  far = kBig;
  near = -kBig;
}

void Infinite::GetCenterHalf(CenterHalf& out) const {
  out.t_Center = Vector3();
  out.t_Half = Vector3(kBig, kBig, kBig);
}

void Infinite::GetBounds(BoxBounds& out) const {
  out.t_Center = Vector3();
  out.t_Min = Vector3(-kBig, -kBig, -kBig);
  out.t_Max = Vector3(kBig, kBig, kBig);
}

void Infinite::ToAABox(AABox& out) const {
  SetW1(out.mt_Center, Vector3());
  SetW1(out.mt_HalfVec, Vector3(kBig, kBig, kBig));
}

void Infinite::GetTransformedCenterHalf(const Matrix44&, CenterHalf& out) const { GetCenterHalf(out); }

void Infinite::ToTransformedAABox(const Matrix44& m, AABox& out) const {
  BoxBounds box;
  GetTransformedBounds(m, box);
  out.SetFrom(box);
}

void Infinite::GetTransformedSphere(const Matrix44&, SphereBounds& out) const {
  out.t_Center = Vector3();
  out.mf32_Radius = kBig;
}

// There are no parameters to read, but the header must still be consumed to leave the stream
// behind this volume.
void Infinite::Load(StreamReader& reader, uint32_t) { LoadHeader(reader); }
