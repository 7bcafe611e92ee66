/*
 * Query records keep their shape, direction and length in the game's own types and copy them into
 * the library's structures on demand. The setters and Reset write only the game-side fields, so
 * Finalise has to run after the last change, or the library structure still holds the earlier
 * values. Both capsule queries go through an intermediate block that CapsuleFromBlock turns into
 * centre, axis, half height and radius. QueryFilter works the same way with Prepare, which also
 * turns the list of excluded objects into library handles.
 */
#include "enginephysics/queryrecords.h"

#include <cmath>

#include "enginephysics/component.h"
#include "enginephysics/physicsobject.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace physics {

namespace {

// The library's transform: the three rotation rows, then the translation.
void StoreTransform(const mth::Matrix44& m, float rotation[3][3], float position[3]) {
  // The fourth column is dropped. A scale held in the rows would be copied along as if it were
  // rotation, so the matrix should be a rigid placement.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation[r][c] = m.m[r][c];
  for (int c = 0; c < 3; ++c) position[c] = m.m[3][c];
}

}  // namespace

// Turns two end points into the centre form. Points (0,0,0) and (0,0,4) give length 4, centre
// (0,0,2), axis (0,0,1) and half height 2. The axis runs from first to second.
void CapsuleFromBlock(const CapsuleBlock& block, float centre[3], float axis[3], float& halfHeight, float& radius) {
  const mth::Vector3 span = block.second - block.first;
  const float length = span.Length();
  StoreVector((block.first + block.second) * 0.5f, centre);
  // Coinciding points have no direction, and dividing by their zero length would fill the axis
  // with invalid numbers. The Z axis stands in, with a half height of 0.
  StoreVector(length > 0.0f ? span * (1.0f / length) : mth::Vector3(0.0f, 0.0f, 1.0f), axis);
  halfHeight = 0.5f * length;
  // The radius comes from size[0]; size[1] has no part in the result.
  radius = block.size[0];
}

void RayQuery::Reset() {
  m_Origin = {};
  m_Direction = {};
  mf_Length = 0.0f;
}

void SphereSweepQuery::Reset() {
  mf_Radius = 0.0f;
  m_Centre = {};
  m_Direction = {};
  mf_Length = 0.0f;
}

void SphereSweepQuery::Set(float radius, const mth::Vector3& centre, const mth::Vector3& vector) {
  mf_Radius = radius;
  m_Centre = centre;
  SplitVector(vector, m_Direction, mf_Length);
}

void SphereSweepQuery::SetWithLength(float radius, const mth::Vector3& centre, const mth::Vector3& direction,
                                     float length) {
  // The direction is kept as given, neither normalised nor checked against the length, so the
  // caller must pass a pair that belongs together.
  mf_Radius = radius;
  m_Centre = centre;
  m_Direction = direction;
  mf_Length = length;
}

void SphereSweepQuery::Finalise() {
  StoreVector(m_Centre, m_Engine.centre);
  m_Engine.radius = mf_Radius;
  StoreVector(m_Direction, m_Engine.direction);
  m_Engine.length = mf_Length;
}

void SphereOverlapQuery::Reset() {
  m_Centre = {};
  mf_Radius = 0.0f;
}

void SphereOverlapQuery::Set(const mth::Vector3& centre, float radius) {
  m_Centre = centre;
  mf_Radius = radius;
}

void SphereOverlapQuery::Finalise() {
  StoreVector(m_Centre, m_Engine.centre);
  m_Engine.radius = mf_Radius;
}

void CapsuleSweepQuery::Reset() {
  m_A = {};
  mf_Size1 = mf_Size2 = 0.0f;
  m_B = {};
  m_Direction = {};
  mf_Length = 0.0f;
}

void CapsuleSweepQuery::Set(const mth::Vector3& a, float size1, float size2, const mth::Vector3& b,
                            const mth::Vector3& vector) {
  m_A = a;
  mf_Size1 = size1;
  mf_Size2 = size2;
  m_B = b;
  SplitVector(vector, m_Direction, mf_Length);
}

void CapsuleSweepQuery::SetWithLength(const mth::Vector3& a, float size1, float size2, const mth::Vector3& b,
                                      const mth::Vector3& direction, float length) {
  m_A = a;
  mf_Size1 = size1;
  mf_Size2 = size2;
  m_B = b;
  m_Direction = direction;
  mf_Length = length;
}

// The block takes m_B as first and m_A as second, so the axis runs from m_B to m_A. The radius is
// mf_Size2, because that is what goes into size[0].
void CapsuleSweepQuery::Finalise() {
  m_Block.first = m_B;
  m_Block.second = m_A;
  m_Block.size[0] = mf_Size2;
  m_Block.size[1] = mf_Size1;
  m_Block.direction = m_Direction;
  m_Block.length = mf_Length;
  CapsuleFromBlock(m_Block, m_Engine.centre, m_Engine.axis, m_Engine.halfHeight, m_Engine.radius);
  StoreVector(m_Direction, m_Engine.direction);
  m_Engine.length = mf_Length;
}

void CapsuleOverlapQuery::Reset() {
  m_A = {};
  m_B = {};
  mf_Size1 = mf_Size2 = 0.0f;
}

void CapsuleOverlapQuery::Set(const mth::Vector3& a, const mth::Vector3& b, float size1, float size2) {
  m_A = a;
  m_B = b;
  mf_Size1 = size1;
  mf_Size2 = size2;
}

// Here m_A comes first, so the axis runs from m_A to m_B, the reverse of the sweep. The radius is
// again mf_Size2.
void CapsuleOverlapQuery::Finalise() {
  m_Block.first = m_A;
  m_Block.second = m_B;
  m_Block.size[0] = mf_Size2;
  m_Block.size[1] = mf_Size1;
  CapsuleFromBlock(m_Block, m_Engine.centre, m_Engine.axis, m_Engine.halfHeight, m_Engine.radius);
}

void BoxSweepQuery::Reset() {
  m_Transform = mth::Matrix44::Identity();
  m_HalfExtents = {};
  m_Direction = {};
  mf_Length = 0.0f;
}

void BoxSweepQuery::Set(const mth::Matrix44& transform, const mth::Vector3& halfExtents, const mth::Vector3& vector) {
  m_Transform = transform;
  m_HalfExtents = halfExtents;
  SplitVector(vector, m_Direction, mf_Length);
}

void BoxSweepQuery::SetWithLength(const mth::Matrix44& transform, const mth::Vector3& halfExtents,
                                  const mth::Vector3& direction, float length) {
  m_Transform = transform;
  m_HalfExtents = halfExtents;
  m_Direction = direction;
  mf_Length = length;
}

void BoxSweepQuery::Finalise() {
  StoreTransform(m_Transform, m_Engine.rotation, m_Engine.position);
  StoreVector(m_HalfExtents, m_Engine.halfExtents);
  StoreVector(m_Direction, m_Engine.direction);
  m_Engine.length = mf_Length;
}

void BoxOverlapQuery::Reset() {
  m_Transform = mth::Matrix44::Identity();
  m_HalfExtents = {};
}

void BoxOverlapQuery::Set(const mth::Matrix44& transform, const mth::Vector3& halfExtents) {
  m_Transform = transform;
  m_HalfExtents = halfExtents;
}

void BoxOverlapQuery::Finalise() {
  StoreVector(m_HalfExtents, m_Engine.halfExtents);
  StoreTransform(m_Transform, m_Engine.rotation, m_Engine.position);
}

// AcceptAll gives the library filter a complete starting value before Prepare overwrites the
// fields it manages.
QueryFilter::QueryFilter() : m_Engine(AcceptAll()) { Prepare(); }

void QueryFilter::Reset() {
  mu32_UserWord = 0;
  mu64_Mask = kDefaultMask;
  mu64_SecondMask = 0;
  mi32_FilterId = -1;
  mu32_FilterExtra = 0;
  m_ExcludedObjects.Clear();
  mp_Group = nullptr;
  Prepare();
}

// Rebuilds the library filter from the game-side fields. It must run again after a change to the
// masks, the group or the excluded objects, since none of those reach m_Engine by themselves.
void QueryFilter::Prepare() {
  // The handles are rebuilt from nothing on each call, so objects taken off the list since the
  // last call drop out.
  m_ExcludedHandles.Clear();
  m_ExcludedHandles.Reserve(m_ExcludedObjects.GetCount());
  for (PhysicsObject* object : m_ExcludedObjects)
    if (!m_ExcludedHandles.PushBack(object ? object->GetEngineObject() : nullptr)) break;
  m_Engine.rayCastAnyOf = mu64_Mask;
  m_Engine.rayCastAllOf = mu64_SecondMask;
  // The cast keeps the bit pattern, so the reset value of -1 becomes 0xFFFFFFFF, with all bits
  // set.
  m_Engine.materialAnyOf = static_cast<uint32_t>(mi32_FilterId);
  m_Engine.materialAllOf = mu32_FilterExtra;
  m_Engine.excludedCount = m_ExcludedHandles.GetCount();
  // The library filter borrows the array's storage. The pointer is taken after the last PushBack,
  // because growing the array could move it. If a PushBack failed, the count covers just the
  // handles stored.
  m_Engine.excluded = m_ExcludedHandles.GetData();
  m_Engine.flags = mu32_UserWord;
  m_Engine.dependency = mp_Group ? mp_Group->mu32_Id : 0;
}

// Adds the physics object of each physics modifier on the given object. There is no check for
// duplicates, so excluding the same object twice lists it twice.
void QueryFilter::ExcludeObjectsOf(Gao* object) {
  Interface* physics = g_pInterface.Get();
  if (!object || !physics) return;
  for (uint32_t i = 0; i < object->GetModifierCount(); ++i) {
    Modifier* modifier = object->GetModifierAt(i);
    if (!modifier || modifier->GetKindWord() != kPhysicsModifierKind) continue;
    if (PhysicsObject* made = FindObjectOwnedBy(*physics, modifier)) m_ExcludedObjects.PushBack(made);
  }
}

void QueryFilter::IncludeObjectsOf(Gao* object) {
  Interface* physics = g_pInterface.Get();
  if (!object || !physics) return;
  for (uint32_t i = 0; i < object->GetModifierCount(); ++i) {
    Modifier* modifier = object->GetModifierAt(i);
    if (!modifier || modifier->GetKindWord() != kPhysicsModifierKind) continue;
    PhysicsObject* made = FindObjectOwnedBy(*physics, modifier);
    if (!made) continue;
    // One entry is removed per modifier. The loop must stop after EraseAt, which shifts the
    // entries it is walking over.
    for (PhysicsObject*& listed : m_ExcludedObjects) {
      if (listed == made) {
        m_ExcludedObjects.EraseAt(&listed);
        break;
      }
    }
  }
}

}  // namespace physics
