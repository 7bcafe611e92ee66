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
  Component* component = GetComponent();
  return component ? component->GetTriangleMaterialGroup(mp_Shape, mi32_Triangle) : 0;
}

int32_t QueryRecordBase::GetShapeMaterial() const {
  Component* component = GetComponent();
  return component ? component->GetShapeMaterial(mp_Object, mp_Shape, mi32_Triangle) : 0;
}

uint32_t QueryRecordBase::GetTriangleSurface() const {
  Component* component = GetComponent();
  return component ? component->GetTriangleSurface(mp_Shape, mi32_Triangle) : 0;
}

Modifier* QueryRecordBase::GetPhysicsModifier() const {
  return mp_Object ? mp_Object->GetOwnerPhysicsModifier() : nullptr;
}

Gao* QueryRecordBase::GetOwnerObject() const {
  Modifier* modifier = GetPhysicsModifier();
  return modifier ? modifier->GetOwnerGao() : nullptr;
}

void QueryHit::Fill(const motion::CastHit& hit) {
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

QueryResult::QueryResult(motion::QueryHandle handle, PhysicsPools* pools) : mu32_Handle(handle), mp_Pools(pools) {
  const uint32_t kind = motion::HandleKind(handle);
  mb_IsHitQuery = kind >= 1 && kind <= 4;
}

QueryResult::~QueryResult() { DestroyRecords(); }

bool QueryResult::IsExecuted() const { return mu32_Handle != 0 && MotionQueryIsComplete(mu32_Handle); }

void QueryResult::DestroyRecords() {
  if (!mp_Single && m_Records.GetCount() == 0) return;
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

// Copies the library's records of the handle into records of type Record
// from the pool named by member; a record the pool cannot give is skipped.
// A lone record goes into single, more into out.
template <class Record, class EngineHit, class Read>
bool Gather(motion::QueryHandle handle, PhysicsPools* pools, mem::PtrPool<Record> PhysicsPools::*member,
            QueryRecordBase*& single, DynamicArray<QueryRecordBase*>& out, Read read) {
  const EngineHit* first = nullptr;
  uint32_t count = 0;
  const bool executed = handle != 0 && read(handle, &first, &count);
  if (!executed || count == 0) return executed;
  if (!pools) return true;
  mem::PtrPool<Record>& pool = pools->*member;
  if (count == 1) {
    Record* record = PhysicsPools::New(pool);
    if (record) record->Fill(first[0]);
    single = record;
    return true;
  }
  out.Reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Record* record = PhysicsPools::New(pool);
    if (!record) continue;
    record->Fill(first[i]);
    if (!out.PushBack(record)) PhysicsPools::Delete(pool, record);
  }
  return true;
}

}  // namespace

void QueryResult::GatherHits() {
  DestroyRecords();
  mb_HoldsHits = true;
  mb_Executed = Gather<QueryHit, motion::CastHit>(mu32_Handle, mp_Pools, &PhysicsPools::hits, mp_Single,
                                                  m_Records, &MotionQueryGetCastHits);
}

void QueryResult::GatherOverlaps() {
  DestroyRecords();
  mb_HoldsHits = false;
  mb_Executed = Gather<QueryOverlap, motion::OverlapHit>(mu32_Handle, mp_Pools, &PhysicsPools::overlaps,
                                                         mp_Single, m_Records, &MotionQueryGetOverlapHits);
}

}  // namespace physics
