#pragma once
// Scene-query requests. A caller takes one shape record of its query's kind
// and a QueryFilter from the component, fills them, finalises the record
// and prepares the filter, submits both (component.h), completes the batch,
// reads the QueryResult and gives everything back. Each record ends with
// the block the physics library queues; Finalise copies the caller's
// fields into it.
#include <cstdint>

#include "collision/query/motionquery.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

class Gao;

namespace physics {

class PhysicsObject;

// A vector into the library's three floats.
inline void StoreVector(const mth::Vector3& v, float out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// A caller's vector as a direction and a length (a zero vector gives a
// non-finite direction: callers pass non-zero vectors).
inline void SplitVector(const mth::Vector3& vector, mth::Vector3& direction, float& length) {
  length = vector.Length();
  direction = vector * (1.0f / length);
}

class QueryRecord {
 public:
  virtual ~QueryRecord() = default;
  // Zeroes the caller's fields (box records: identity transform).
  virtual void Reset() = 0;
  virtual void Finalise() = 0;
  // The finalised block the library reads; overlaps and casts of the same
  // shape differ in kind of query, not in block kind.
  virtual const motion::QueryShape& GetEngineShape() const = 0;
  virtual bool IsOverlap() const = 0;
  void Reserved(uintptr_t) {}
};

// Set and Finalise are inline: a caller that sets and finalises a ray in a
// row keeps the values in registers. Out of line, Finalise's wide reads of
// the fields Set had just written missed store forwarding, the largest cost
// of a batched ray outside the library.
class RayQuery final : public QueryRecord {
 public:
  void Reset() override;
  // Direction = vector / |vector|, length = |vector|.
  void Set(const mth::Vector3& origin, const mth::Vector3& vector) {
    m_Origin = origin;
    SplitVector(vector, m_Direction, mf_Length);
  }
  // Direction and length kept as given (not normalised).
  void SetWithLength(const mth::Vector3& origin, const mth::Vector3& direction, float length) {
    m_Origin = origin;
    m_Direction = direction;
    mf_Length = length;
  }
  void Finalise() override {
    StoreVector(m_Origin, m_Engine.origin);
    StoreVector(m_Direction, m_Engine.direction);
    m_Engine.length = mf_Length;
  }
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return false; }

  mth::Vector3 m_Origin;
  mth::Vector3 m_Direction;
  float mf_Length = 0.0f;
  motion::RayCastShape m_Engine;
};

class SphereSweepQuery final : public QueryRecord {
 public:
  void Reset() override;
  void Set(float radius, const mth::Vector3& centre, const mth::Vector3& vector);
  void SetWithLength(float radius, const mth::Vector3& centre, const mth::Vector3& direction, float length);
  void Finalise() override;
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return false; }

  float mf_Radius = 0.0f;
  mth::Vector3 m_Centre;
  mth::Vector3 m_Direction;
  float mf_Length = 0.0f;
  motion::SphereCastShape m_Engine;
};

class SphereOverlapQuery final : public QueryRecord {
 public:
  void Reset() override;
  void Set(const mth::Vector3& centre, float radius);
  void Finalise() override;
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return true; }

  mth::Vector3 m_Centre;
  float mf_Radius = 0.0f;
  motion::SphereOverlapShape m_Engine;
};

// A capsule as its two end points and two size values, in the order the
// query block lists them. The library's capsule is a centre, an axis, a
// half height and a radius: the points give the first three, the first
// size value of the block is the radius.
struct CapsuleBlock {
  mth::Vector3 first;
  mth::Vector3 second;
  float size[2] = {};
  mth::Vector3 direction;
  float length = 0.0f;
};
void CapsuleFromBlock(const CapsuleBlock& block, float centre[3], float axis[3], float& halfHeight, float& radius);

class CapsuleSweepQuery final : public QueryRecord {
 public:
  void Reset() override;
  void Set(const mth::Vector3& a, float size1, float size2, const mth::Vector3& b, const mth::Vector3& vector);
  void SetWithLength(const mth::Vector3& a, float size1, float size2, const mth::Vector3& b,
                     const mth::Vector3& direction, float length);
  // The block holds B, A, size 2, size 1, the direction and the length.
  void Finalise() override;
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return false; }

  mth::Vector3 m_A;
  float mf_Size1 = 0.0f;
  float mf_Size2 = 0.0f;
  mth::Vector3 m_B;
  mth::Vector3 m_Direction;
  float mf_Length = 0.0f;
  CapsuleBlock m_Block;
  motion::CapsuleCastShape m_Engine;
};

class CapsuleOverlapQuery final : public QueryRecord {
 public:
  void Reset() override;
  void Set(const mth::Vector3& a, const mth::Vector3& b, float size1, float size2);
  // The block holds A, B, size 2, size 1.
  void Finalise() override;
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return true; }

  mth::Vector3 m_A;
  mth::Vector3 m_B;
  float mf_Size1 = 0.0f;
  float mf_Size2 = 0.0f;
  CapsuleBlock m_Block;
  motion::CapsuleOverlapShape m_Engine;
};

class BoxSweepQuery final : public QueryRecord {
 public:
  BoxSweepQuery() { Reset(); }
  void Reset() override;
  void Set(const mth::Matrix44& transform, const mth::Vector3& halfExtents, const mth::Vector3& vector);
  void SetWithLength(const mth::Matrix44& transform, const mth::Vector3& halfExtents, const mth::Vector3& direction,
                     float length);
  void Finalise() override;
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return false; }

  mth::Matrix44 m_Transform;
  mth::Vector3 m_HalfExtents;
  mth::Vector3 m_Direction;
  float mf_Length = 0.0f;
  motion::BoxCastShape m_Engine;
};

class BoxOverlapQuery final : public QueryRecord {
 public:
  BoxOverlapQuery() { Reset(); }
  void Reset() override;
  void Set(const mth::Matrix44& transform, const mth::Vector3& halfExtents);
  void Finalise() override;
  const motion::QueryShape& GetEngineShape() const override { return m_Engine; }
  bool IsOverlap() const override { return true; }

  mth::Matrix44 m_Transform;
  mth::Vector3 m_HalfExtents;
  motion::BoxOverlapShape m_Engine;
};

// A query group: its second word is the group id.
struct QueryGroup {
  uint32_t mu32_Reserved = 0;
  uint32_t mu32_Id = 0;
};

// What a query may see. The library block is filled field by field:
// mask, second mask, filter id, filter extra, the excluded objects' library
// objects, the user word and the group id.
class QueryFilter {
 public:
  static constexpr uint64_t kDefaultMask = 0x52801;  // bits 0, 11, 13, 16, 18

  // The defaults, prepared.
  QueryFilter();
  // The block a submit without a filter uses: it accepts everything.
  static const motion::QueryFilter& AcceptAll() { return kAcceptAll; }

  // The defaults again; the exclusion list keeps its storage. Prepares.
  void Reset();
  // Must run after any change of the fields and before submitting.
  void Prepare();
  // Appends the physics object of every physics modifier of the world
  // object, in modifier order (again when already listed).
  void ExcludeObjectsOf(Gao* object);
  // Removes the first occurrence of each such physics object.
  void IncludeObjectsOf(Gao* object);
  const motion::QueryFilter& GetEngineFilter() const { return m_Engine; }

  uint32_t mu32_UserWord = 0;
  uint64_t mu64_Mask = kDefaultMask;
  uint64_t mu64_SecondMask = 0;
  int32_t mi32_FilterId = -1;
  uint32_t mu32_FilterExtra = 0;
  DynamicArray<PhysicsObject*> m_ExcludedObjects;
  const QueryGroup* mp_Group = nullptr;
  motion::QueryFilter m_Engine;
  DynamicArray<motion::PhysicsWorld*> m_ExcludedHandles;

 private:
  // The library's defaults accept everything.
  static constexpr motion::QueryFilter kAcceptAll{};
};

}  // namespace physics
