#pragma once
// The result of one submitted scene query: it holds the library's query
// handle until its batch is completed (Component::CompleteQueries), which
// copies the library's hit or overlap records into QueryHit / QueryOverlap
// records naming the engine's wrappers, and then lets the handle go. The
// component keeps each batch's pending results itself, so a result needs no
// binding in the library to be found.
#include <cstdint>

#include "collision/query/motionquery.h"
#include "collision/query/queryrecords.h"
#include "kernel/container/dynamicarray.h"

class Gao;
class Modifier;

namespace physics {

class PhysicsObject;
class PhysicsBody;
class PhysicsShape;
class PhysicsMaterialHandle;
class Component;
struct PhysicsPools;

// What the hit and overlap records share: the wrappers of what was met.
struct QueryRecordBase {
  virtual ~QueryRecordBase() = default;
  // The material group of the mesh triangle met (0 for other shapes).
  uint16_t GetTriangleMaterialGroup() const;
  // The game material met: the shape's own, or the mesh triangle's.
  int32_t GetShapeMaterial() const;
  // The surface value under the point met.
  uint32_t GetTriangleSurface() const;
  // The physics modifier owning the object met, and its world object.
  Modifier* GetPhysicsModifier() const;
  Gao* GetOwnerObject() const;
  void Reserved(uintptr_t, uintptr_t) {}

  PhysicsObject* mp_Object = nullptr;
  PhysicsBody* mp_Body = nullptr;
  PhysicsShape* mp_Shape = nullptr;
  int32_t mi32_Triangle = -1;
  PhysicsMaterialHandle* mp_Material = nullptr;

 protected:
  void FillWrappers(const motion::Collidable* collidable, int32_t part, int32_t triangle,
                    const motion::PhysicsMaterial* material);
};

// A hit of a ray or a sweep.
struct QueryHit final : QueryRecordBase {
  void Reset() { *this = QueryHit{}; }
  void Fill(const motion::CastHit& hit);

  int32_t mi32_SubIndex = -1;  // the body part met
  float mf_Point[3] = {};
  float mf_Normal[3] = {};
  float mf_Distance = 0.0f;
};

// A contact of an overlap.
struct QueryOverlap final : QueryRecordBase {
  void Reset() { *this = QueryOverlap{}; }
  void Fill(const motion::OverlapHit& hit);

  float mf_PointOnQuery[3] = {};
  float mf_PointOnObject[3] = {};
  float mf_NegatedNormal[3] = {};
  float mf_Normal[3] = {};
  float mf_Separation[3] = {};
  float mf_Distance = 0.0f;
};

class QueryResult;

// What the library listed for one result before its records are made: the
// first of count records (motion::CastHit when hits, else
// motion::OverlapHit).
struct ListedRecords {
  QueryResult* result = nullptr;
  const void* first = nullptr;
  uint32_t count = 0;
  bool hits = true;
};

class QueryResult {
 public:
  // Its records come from pools (the component's).
  QueryResult(motion::QueryHandle handle, PhysicsPools* pools)
      : mu32_Handle(handle), mp_Pools(pools), mb_IsHitQuery(IsHitKind(motion::HandleKind(handle))) {}
  // Gives the records back.
  ~QueryResult() { DestroyRecords(); }
  QueryResult(const QueryResult&) = delete;
  QueryResult& operator=(const QueryResult&) = delete;

  // The library ran the query (meaningful while the handle is held).
  bool IsExecuted() const;
  // Replace the records with the library's (none when not executed).
  void GatherHits();
  void GatherOverlaps();
  // The same in two steps, so that a batch lists every result before it
  // makes any record: ListRecords drops the records and asks the library
  // (false: nothing to make); MakeRecords makes the records of a run of
  // listed results, fetching ahead the wrappers each one leads to (their
  // lines are cold after the library's run).
  bool ListRecords(bool hits, ListedRecords* out) {
    DestroyRecords();
    mb_HoldsHits = hits;
    out->result = this;
    out->hits = hits;
    out->first = nullptr;
    out->count = 0;
    bool executed = false;
    if (mu32_Handle != 0) {
      if (hits) {
        const motion::CastHit* first = nullptr;
        executed = MotionQueryGetCastHits(mu32_Handle, &first, &out->count);
        out->first = first;
      } else {
        const motion::OverlapHit* first = nullptr;
        executed = MotionQueryGetOverlapHits(mu32_Handle, &first, &out->count);
        out->first = first;
      }
      // The library answers true only for an entry with hits; a query that
      // ran and met nothing has still been executed.
      if (!executed) executed = IsExecuted();
    }
    mb_Executed = executed;
    return executed && out->count != 0 && mp_Pools;
  }
  static void MakeRecords(const ListedRecords* listed, uint32_t count);
  // Called by CompleteQueries once the records are gathered.
  void ReleaseHandle() { mu32_Handle = 0; }

  bool HasBeenExecuted() const { return mb_Executed; }
  uint32_t GetResultCount() const { return mp_Single ? 1 : m_Records.GetCount(); }
  // No bounds check: callers stay below GetResultCount.
  QueryHit* GetHit(uint32_t i) const { return static_cast<QueryHit*>(GetRecord(i)); }
  QueryOverlap* GetOverlap(uint32_t i) const { return static_cast<QueryOverlap*>(GetRecord(i)); }
  bool IsHitQuery() const { return mb_IsHitQuery; }
  motion::QueryHandle GetHandle() const { return mu32_Handle; }

 private:
  friend class Component;
  static constexpr uint32_t kNotPending = ~0u;
  static bool IsHitKind(uint32_t kind) { return kind >= 1 && kind <= 4; }

  void DestroyRecords() {
    if (mp_Single || m_Records.GetCount() != 0) DestroyHeldRecords();
  }
  void DestroyHeldRecords();
  QueryRecordBase* GetRecord(uint32_t i) const { return mp_Single ? mp_Single : m_Records[i]; }

  motion::QueryHandle mu32_Handle;
  // Its place in the component's list of its batch, until the batch completes.
  uint32_t mu32_PendingSlot = kNotPending;
  PhysicsPools* mp_Pools;
  bool mb_IsHitQuery;
  bool mb_Executed = false;
  bool mb_HoldsHits = true;
  // A single record is held here, without an array allocation; more go
  // into the array.
  QueryRecordBase* mp_Single = nullptr;
  DynamicArray<QueryRecordBase*> m_Records;
};

}  // namespace physics
