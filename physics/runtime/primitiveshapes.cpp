/*
 * Gives the sphere, box and capsule their pool storage, loading, cloning, bounds, support points,
 * containment tests and mass properties. Each shape is centred on its local origin, and the
 * capsule's inner segment runs along y. A registry maker takes a slot from the shape's pool, then
 * Read fills the base part and after it the dimensions. The queries keep no cached results: they
 * work from the dimension fields at each call. Support and containment come in a SIMD and a scalar
 * form, so a change to one has to be made in the other too.
 */
#include "runtime/primitiveshapes.h"

#include <cmath>

#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

constexpr float kFourThirdsPi = 4.18879032f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kOneThird = 0.333333343f;
// The box formula works on half extents and so takes a third; the capsule's cylinder term works on
// the full length l and takes a twelfth.
constexpr float kOneTwelfth = 0.0833333358f;

void DiagonalInertia(PhysMatrix33& out, float xx, float yy, float zz) {
  out.row[0] = PhysVector4::Make(xx, 0.0f, 0.0f, 0.0f);
  out.row[1] = PhysVector4::Make(0.0f, yy, 0.0f, 0.0f);
  out.row[2] = PhysVector4::Make(0.0f, 0.0f, zz, 0.0f);
}

// Minimum corner in box[0..2], maximum in box[3..5]; the fourth lane of both vectors is ignored.
void WriteBox(float box[6], const PhysVector4& centre, const PhysVector4& extent) {
  for (int k = 0; k < 3; ++k) {
    box[k] = centre.Lane(k) - extent.Lane(k);
    box[3 + k] = centre.Lane(k) + extent.Lane(k);
  }
}

}  // namespace

// Sphere.

void* SphereShape::operator new(size_t) noexcept { return PoolAllocate(kPoolSphereShape); }
// Has to name the same pool as operator new. That operator ignores the size asked for and is
// noexcept, so when it returns null the new expression skips the constructor and yields null,
// which Clone and ReadEmpty test for.
void SphereShape::operator delete(void* p) { PoolFree(kPoolSphereShape, p); }

// Only the translation row matters: a scale in the other rows would not grow the box.
void SphereShape::ComputeAabb(float box[6], const PhysTransform& t) const {
  WriteBox(box, t.row[3], PhysVector4::Splat(m_radius));
}

void SphereShape::Read(MotionDataReader& reader) {
  Shape::Read(reader);
  m_radius = reader.FindChunk(kChunkRadius, 4, 3, true) ? reader.ReadF32() : 1.0f;
}

Shape* SphereShape::Clone() const {
  auto* copy = new SphereShape(m_radius);
  // The constructor carries the dimensions and CopyBaseTo the Shape part, so a new field in this
  // class must be copied here as well.
  if (copy != nullptr) CopyBaseTo(copy);
  return copy;
}

PhysVector4 SphereShape::GetSupportSimd(const PhysVector4& d) const {
  const PhysVector4 length = {_mm_sqrt_ps(PhysVector4::Dot3(d, d).v)};
  // Keeps 0/0 out of the division and still returns a surface point. Very short directions land
  // here too: components of 1e-30 square to 0 in a float.
  if (length.X() == 0.0f) return PhysVector4::Make(m_radius, 0.0f, 0.0f, 0.0f);
  // Divides lane by lane, so it needs the length in all lanes, not just in X. The fourth lane of d
  // is scaled along with the rest.
  return {_mm_div_ps(PhysVector4::Mul(d, PhysVector4::Splat(m_radius)).v, length.v)};
}

void SphereShape::GetSupport(float out[3], const float d[3]) const {
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (length == 0.0f) {
    out[0] = m_radius;
    out[1] = 0.0f;
    out[2] = 0.0f;
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = m_radius * d[i] / length;
}

bool SphereShape::ContainsSimd(const PhysVector4& p) const {
  return PhysVector4::Dot3(p, p).X() <= m_radius * m_radius;
}

bool SphereShape::Contains(const float p[3]) const {
  return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <= m_radius * m_radius;
}

float SphereShape::GetVolume() const { return m_radius * m_radius * (m_radius * kFourThirdsPi); }

void SphereShape::GetCenterOfMass(float out[3]) const { out[0] = out[1] = out[2] = 0.0f; }

void SphereShape::GetUnitInertia(PhysMatrix33& out) const {
  // Solid sphere at density 1, where the mass equals the volume: radius 1 gives 0.4 * 4.19 * 1,
  // about 1.68.
  const float i = 0.4f * GetVolume() * (m_radius * m_radius);
  DiagonalInertia(out, i, i, i);
}

// Box.

void* BoxShape::operator new(size_t) noexcept { return PoolAllocate(kPoolBoxShape); }
void BoxShape::operator delete(void* p) { PoolFree(kPoolBoxShape, p); }

void BoxShape::ComputeAabb(float box[6], const PhysTransform& t) const {
  // Each world axis sums the absolute reach of the three box axes. Half extents (1, 2, 0) turned
  // 45 degrees about z reach 0.707 * 1 + 0.707 * 2, about 2.12, along x.
  PhysVector4 extent = PhysVector4::Mul(PhysVector4::Abs(t.row[0]), PhysVector4::Splat(m_halfExtents[0]));
  extent = PhysVector4::MulAdd(extent, PhysVector4::Abs(t.row[1]), PhysVector4::Splat(m_halfExtents[1]));
  extent = PhysVector4::MulAdd(extent, PhysVector4::Abs(t.row[2]), PhysVector4::Splat(m_halfExtents[2]));
  WriteBox(box, t.row[3], extent);
}

void BoxShape::Read(MotionDataReader& reader) {
  Shape::Read(reader);
  if (reader.FindChunk(kChunkHalfExtents, 12, 3, true)) {
    for (float& h : m_halfExtents) h = reader.ReadF32();
  } else {
    m_halfExtents[0] = m_halfExtents[1] = m_halfExtents[2] = 0.5f;
  }
}

Shape* BoxShape::Clone() const {
  auto* copy = new BoxShape(m_halfExtents[0], m_halfExtents[1], m_halfExtents[2]);
  if (copy != nullptr) CopyBaseTo(copy);
  return copy;
}

PhysVector4 BoxShape::GetSupportSimd(const PhysVector4& d) const {
  const __m128 h = Load(m_halfExtents).v;
  // A zero lane, -0 included, is not negative and picks the positive face, as in the scalar form.
  const __m128 negative = _mm_cmplt_ps(d.v, _mm_setzero_ps());
  // -0.0f has just the sign bit set, so the xor negates each extent.
  const __m128 flipped = _mm_xor_ps(h, _mm_set1_ps(-0.0f));
  return {_mm_or_ps(_mm_and_ps(negative, flipped), _mm_andnot_ps(negative, h))};
}

void BoxShape::GetSupport(float out[3], const float d[3]) const {
  for (int i = 0; i < 3; ++i) out[i] = d[i] >= 0.0f ? m_halfExtents[i] : -m_halfExtents[i];
}

// A point with a non-zero fourth lane counts as outside, whatever its x, y and z. Points on a face
// count as inside.
bool BoxShape::ContainsSimd(const PhysVector4& p) const {
  // The fourth lane is held against an extent of 0.
  return PhysVector4::AllLessEqual(PhysVector4::Abs(p), Load(m_halfExtents));
}

bool BoxShape::Contains(const float p[3]) const {
  return std::fabs(p[0]) <= m_halfExtents[0] && std::fabs(p[1]) <= m_halfExtents[1] &&
         std::fabs(p[2]) <= m_halfExtents[2];
}

float BoxShape::GetVolume() const { return 8.0f * m_halfExtents[0] * m_halfExtents[1] * m_halfExtents[2]; }

void BoxShape::GetCenterOfMass(float out[3]) const { out[0] = out[1] = out[2] = 0.0f; }

void BoxShape::GetUnitInertia(PhysMatrix33& out) const {
  // Half extents (1, 2, 3) have volume 48, so third is 16 and the diagonal becomes 208, 160, 80.
  const float third = GetVolume() * kOneThird;
  const float x2 = m_halfExtents[0] * m_halfExtents[0];
  const float y2 = m_halfExtents[1] * m_halfExtents[1];
  const float z2 = m_halfExtents[2] * m_halfExtents[2];
  DiagonalInertia(out, third * (y2 + z2), third * (x2 + z2), third * (x2 + y2));
}

// The space diagonal: half extents (1, 2, 2) give 6, while GetMaxExtent gives the longest full
// side, 4.
float BoxShape::GetDiameter() const {
  const float* h = m_halfExtents;
  return 2.0f * std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
}

float BoxShape::GetMaxExtent() const {
  return 2.0f * std::fmax(m_halfExtents[0], std::fmax(m_halfExtents[1], m_halfExtents[2]));
}

// Capsule.

void* CapsuleShape::operator new(size_t) noexcept { return PoolAllocate(kPoolCapsuleShape); }
void CapsuleShape::operator delete(void* p) { PoolFree(kPoolCapsuleShape, p); }

void CapsuleShape::ComputeAabb(float box[6], const PhysTransform& t) const {
  // The segment's reach along each world axis, grown by the radius. With both dimensions 0.5 and
  // the capsule lying along x, the extent is (1, 0.5, 0.5).
  const PhysVector4 extent =
      PhysVector4::MulAdd(PhysVector4::Splat(m_radius), PhysVector4::Abs(t.row[1]), PhysVector4::Splat(m_halfHeight));
  WriteBox(box, t.row[3], extent);
}

void CapsuleShape::Read(MotionDataReader& reader) {
  Shape::Read(reader);
  // Stored radius first, unlike the attach entry point.
  if (reader.FindChunk(kChunkDimensions, 8, 3, true)) {
    m_radius = reader.ReadF32();
    m_halfHeight = reader.ReadF32();
  } else {
    m_radius = 0.5f;
    m_halfHeight = 0.5f;
  }
}

Shape* CapsuleShape::Clone() const {
  // The constructor takes the half height first, the reverse of the order in Read. Both are
  // floats, so a swap would compile unnoticed.
  auto* copy = new CapsuleShape(m_halfHeight, m_radius);
  if (copy != nullptr) CopyBaseTo(copy);
  return copy;
}

PhysVector4 CapsuleShape::GetSupportSimd(const PhysVector4& d) const {
  const PhysVector4 length = {_mm_sqrt_ps(PhysVector4::Dot3(d, d).v)};
  const float h = d.Y() < 0.0f ? -m_halfHeight : m_halfHeight;
  // Callers pass non-zero directions; a zero one gives the segment's end.
  if (length.X() == 0.0f) return PhysVector4::Make(0.0f, h, 0.0f, 0.0f);
  const PhysVector4 round = {_mm_div_ps(PhysVector4::Mul(d, PhysVector4::Splat(m_radius)).v, length.v)};
  // The support of a segment swept by a sphere is the sphere's support plus the segment end on the
  // side d points to.
  return PhysVector4::Add(round, PhysVector4::Make(0.0f, h, 0.0f, 0.0f));
}

void CapsuleShape::GetSupport(float out[3], const float d[3]) const {
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const float h = d[1] >= 0.0f ? m_halfHeight : -m_halfHeight;
  for (int i = 0; i < 3; ++i) out[i] = length == 0.0f ? 0.0f : m_radius * d[i] / length;
  out[1] += h;
}

bool CapsuleShape::ContainsSimd(const PhysVector4& p) const {
  // Height beyond the segment's end, 0 alongside it, so the test below measures the distance to
  // the segment. With both dimensions 0.5, (0.3, 0.8, 0) leaves y = 0.3 and 0.18 <= 0.25: inside.
  const float y = std::fmax(std::fabs(p.Y()) - m_halfHeight, 0.0f);
  return y * y + p.X() * p.X() + p.Z() * p.Z() <= m_radius * m_radius;
}

bool CapsuleShape::Contains(const float p[3]) const {
  const float y = std::fmax(std::fabs(p[1]) - m_halfHeight, 0.0f);
  return y * y + p[0] * p[0] + p[2] * p[2] <= m_radius * m_radius;
}

float CapsuleShape::GetVolume() const {
  return (m_halfHeight * kTwoPi + m_radius * kFourThirdsPi) * (m_radius * m_radius);
}

void CapsuleShape::GetCenterOfMass(float out[3]) const { out[0] = out[1] = out[2] = 0.0f; }

void CapsuleShape::GetUnitInertia(PhysMatrix33& out) const {
  const float r = m_radius;
  const float l = 2.0f * m_halfHeight;
  const float volume = GetVolume();
  const float split = 3.0f * l + 4.0f * r;
  // Zero only when radius and length cancel out or are both 0; the shares below would then divide
  // by zero.
  if (split == 0.0f) {
    DiagonalInertia(out, 0.0f, 0.0f, 0.0f);
    return;
  }
  // The two hemispheres' share and the cylinder's.
  const float hemispheres = volume * (4.0f * r) / split;
  // Volumes stand as 4r to 3l: with r = 0.5 and l = 1 the hemispheres get 2/5 and the cylinder
  // 3/5.
  const float cylinder = volume * (3.0f * l) / split;
  const float r2 = r * r;
  const float l2 = l * l;
  // The l terms account for the hemispheres sitting at the segment's ends; with l = 0 this falls
  // back to the sphere's 0.4 * r2.
  const float side = hemispheres * (0.4f * r2 + 0.25f * l2 + 0.375f * r * l) + cylinder * (l2 * kOneTwelfth + 0.25f * r2);
  const float axial = (0.4f * hemispheres + 0.5f * cylinder) * r2;
  DiagonalInertia(out, side, axial, side);
}

// Makers for the object registry.

namespace {

template <typename S>
Shape* ReadEmpty(S* shape, MotionDataReader& reader) {
  if (shape == nullptr) return nullptr;
  // Dropped before Read, so that what goes is the material from construction and not one that Read
  // may set.
  shape->DropMaterial();
  shape->Read(reader);
  return shape;
}

}  // namespace

// The dimensions passed to the constructors don't last: each Read overwrites them, with its own
// defaults when the chunk is not found. A sphere made with radius 0 then ends up with 1.
void InstallPrimitiveShapeMakers(MotionObjectRegistry& registry) {
  registry.SetShapeMaker(kShapeSphere, [](MotionDataReader& r) { return ReadEmpty(new SphereShape(0.0f), r); });
  registry.SetShapeMaker(kShapeBox, [](MotionDataReader& r) { return ReadEmpty(new BoxShape(0.5f, 0.5f, 0.5f), r); });
  registry.SetShapeMaker(kShapeCapsule, [](MotionDataReader& r) { return ReadEmpty(new CapsuleShape(0.5f, 0.5f), r); });
}

}  // namespace motion
