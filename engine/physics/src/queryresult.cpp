/*
 * Results of library queries become pooled records that point at the game's own wrappers.
 * Gathering lists a result's library records, and MakeRecords takes one record from the pool for
 * each and has it filled through FillWrappers, which finds the body, object, shape and material. A
 * lone record is held in mp_Single and several in m_Records. DestroyHeldRecords returns both to
 * the pool that matches mb_HoldsHits.
 */
#include "enginephysics/queryresult.h"

#include <cstring>

#include "collision/query/motionquery.h"
#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicspools.h"
#include "enginephysics/physicsshape.h"
#include "runtime/collidable.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/physicsmaterial.h"
#include "runtime/rigidbody.h"
#include "world/modifier.h"

namespace physics {

// Follows the user data pointers from the library's objects back to the wrappers. A missing link
// gives null for the body, object or material. mp_Shape is written only if there is a body with a
// rigid body and part is not negative; otherwise it keeps the value the record already had.
void QueryRecordBase::FillWrappers(const motion::Collidable* collidable, int32_t part, int32_t triangle,
                                   const motion::PhysicsMaterial* material) {
  mp_Body = PhysicsBody::FromEngine(collidable);
  mp_Object = mp_Body ? mp_Body->GetObject() : nullptr;
  if (mp_Body && part >= 0)
    if (motion::RigidBody* rigid = mp_Body->GetEngineRigidBody())
      mp_Shape = reinterpret_cast<PhysicsShape*>(MotionBodyGetPartUserData(rigid, part));
  mi32_Triangle = triangle;
  mp_Material = material ? reinterpret_cast<PhysicsMaterialHandle*>(material->m_hostUserData) : nullptr;
}

uint16_t QueryRecordBase::GetTriangleMaterialGroup() const {
  return Component::GetTriangleMaterialGroup(mp_Shape, mi32_Triangle);
}

int32_t QueryRecordBase::GetShapeMaterial() const {
  return Component::GetShapeMaterial(mp_Object, mp_Shape, mi32_Triangle);
}

uint32_t QueryRecordBase::GetTriangleSurface() const { return Component::GetTriangleSurface(mp_Shape, mi32_Triangle); }

Modifier* QueryRecordBase::GetPhysicsModifier() const {
  return mp_Object ? mp_Object->GetOwnerPhysicsModifier() : nullptr;
}

Gao* QueryRecordBase::GetOwnerObject() const {
  Modifier* modifier = GetPhysicsModifier();
  return modifier ? modifier->GetOwnerGao() : nullptr;
}

void QueryHit::Fill(const motion::CastHit& hit) {
  // The cast turns an index of 0xFFFFFFFF into -1, which FillWrappers takes as no part.
  FillWrappers(hit.collidable, static_cast<int32_t>(hit.shapeIndex), hit.feature, hit.material);
  mi32_SubIndex = static_cast<int32_t>(hit.shapeIndex);
  std::memcpy(mf_Point, hit.point, sizeof mf_Point);
  std::memcpy(mf_Normal, hit.normal, sizeof mf_Normal);
  mf_Distance = hit.distance;
}

void QueryOverlap::Fill(const motion::OverlapHit& hit) {
  FillWrappers(hit.collidable, static_cast<int32_t>(hit.shapeIndex), hit.feature, hit.material);
  std::memcpy(mf_PointOnQuery, hit.pointOnQuery, sizeof mf_PointOnQuery);
  std::memcpy(mf_PointOnObject, hit.pointOnObject, sizeof mf_PointOnObject);
  std::memcpy(mf_NegatedNormal, hit.negatedNormal, sizeof mf_NegatedNormal);
  std::memcpy(mf_Normal, hit.normal, sizeof mf_Normal);
  std::memcpy(mf_Separation, hit.objectMinusQuery, sizeof mf_Separation);
  mf_Distance = hit.separation;
}

// A handle of 0 means there is no query to ask about, so the answer is false without a call to the
// library.
bool QueryResult::IsExecuted() const { return mu32_Handle != 0 && MotionQueryIsComplete(mu32_Handle); }

// The records are held by base pointer, and mb_HoldsHits decides both the cast and the pool. It
// must still have the value it had when the records were made. Without pools nothing is deleted,
// but the pointers are dropped all the same.
void QueryResult::DestroyHeldRecords() {
  PhysicsPools* pools = mp_Pools;
  const auto destroy = [&](QueryRecordBase* record) {
    if (!pools) return;
    if (mb_HoldsHits)
      PhysicsPools::Delete(pools->hits, static_cast<QueryHit*>(record));
    else
      PhysicsPools::Delete(pools->overlaps, static_cast<QueryOverlap*>(record));
  };
  if (mp_Single) destroy(mp_Single);
  mp_Single = nullptr;
  for (QueryRecordBase* record : m_Records) destroy(record);
  m_Records.Clear();
}

namespace {

// Makes a record of type Record from the pool named by member for each of
// the library's count records; a record the pool cannot give is skipped. A
// lone record goes into single, more into out.
template <class Record, class EngineHit>
void Make(PhysicsPools* pools, mem::PtrPool<Record> PhysicsPools::*member, const EngineHit* first, uint32_t count,
          QueryRecordBase*& single, DynamicArray<QueryRecordBase*>& out) {
  mem::PtrPool<Record>& pool = pools->*member;
  if (count == 1) {
    // The pool may be exhausted, in which case single ends up null although the library reported
    // one record.
    Record* record = PhysicsPools::New(pool);
    if (record) record->Fill(first[0]);
    single = record;
    return;
  }
  out.Reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Record* record = PhysicsPools::New(pool);
    if (!record) continue;
    record->Fill(first[i]);
    // A record the array could not take would have no holder, so it goes straight back to its
    // pool.
    if (!out.PushBack(record)) PhysicsPools::Delete(pool, record);
  }
}

// Reads the first record without a check, so the entry must list at least one. The hits flag tells
// which record type lies behind the untyped pointer.
const motion::Collidable* FirstCollidable(const ListedRecords& listed) {
  return listed.hits ? static_cast<const motion::CastHit*>(listed.first)->collidable
                     : static_cast<const motion::OverlapHit*>(listed.first)->collidable;
}

const motion::PhysicsMaterial* FirstMaterial(const ListedRecords& listed) {
  return listed.hits ? static_cast<const motion::CastHit*>(listed.first)->material
                     : static_cast<const motion::OverlapHit*>(listed.first)->material;
}

}  // namespace

// Handles many results in one pass, each with its own pools and destination. Only the prefetching
// looks beyond the current entry.
void QueryResult::MakeRecords(const ListedRecords* listed, uint32_t count) {
  // A record leads to its collidable and material, the collidable to its
  // body wrapper: each link is fetched a few results before its turn.
  constexpr uint32_t kAheadRecord = 8;
  // The body fetch reads a field of the collidable, so it trails the collidable's own fetch by
  // four turns. For entry 11 the collidable is requested at i = 3, the body at i = 7, and the
  // records are made at i = 11.
  constexpr uint32_t kAheadBody = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kAheadRecord < count) {
      __builtin_prefetch(FirstCollidable(listed[i + kAheadRecord]));
      __builtin_prefetch(FirstMaterial(listed[i + kAheadRecord]));
    }
    if (i + kAheadBody < count)
      if (const motion::Collidable* collidable = FirstCollidable(listed[i + kAheadBody]))
        __builtin_prefetch(reinterpret_cast<const void*>(collidable->m_hostUserData));
    const ListedRecords& l = listed[i];
    QueryResult* result = l.result;
    if (l.hits)
      Make<QueryHit>(result->mp_Pools, &PhysicsPools::hits, static_cast<const motion::CastHit*>(l.first), l.count,
                     result->mp_Single, result->m_Records);
    else
      Make<QueryOverlap>(result->mp_Pools, &PhysicsPools::overlaps, static_cast<const motion::OverlapHit*>(l.first),
                         l.count, result->mp_Single, result->m_Records);
  }
}

void QueryResult::GatherHits() {
  ListedRecords listed;
  // listed is left uninitialised and is read only when ListRecords returns true.
  if (ListRecords(true, &listed)) MakeRecords(&listed, 1);
}

void QueryResult::GatherOverlaps() {
  ListedRecords listed;
  if (ListRecords(false, &listed)) MakeRecords(&listed, 1);
}

}  // namespace physics
