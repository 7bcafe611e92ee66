// Scene queries through the component: the request records, the filter's
// library block, submitting into batches and reading the results back.
#include <cstring>
#include <vector>

#include "collision/query/motionquery.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicspools.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"
#include "physicsfixture.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace physics_int_test {
namespace {

using mth::Vector3;
using physics::QueryResult;

// The pointer must lead to at least three floats. The comparison allows for rounding in the last
// few bits, which normalised directions need.
void ExpectVector(const float* got, const Vector3& want) {
  EXPECT_FLOAT_EQ(got[0], want.x);
  EXPECT_FLOAT_EQ(got[1], want.y);
  EXPECT_FLOAT_EQ(got[2], want.z);
}

// Set() takes a displacement and splits it: (0, 0, -10) becomes the direction (0, 0, -1) and the
// length 10.
TEST(QueryRecordTest, RaySetNormalisesAndSetWithLengthKeepsTheDirection) {
  physics::RayQuery ray;
  ray.Set({0, 0, 0}, {0, 0, -10});
  ray.Finalise();
  ExpectVector(ray.m_Engine.direction, {0, 0, -1});
  EXPECT_FLOAT_EQ(ray.m_Engine.length, 10.0f);
  EXPECT_EQ(ray.GetEngineShape().Kind(), 4u);

  // Here the direction goes through as given: (0, 0, -2) stays two units long and the length stays
  // 10, so normalising is left to the caller.
  ray.SetWithLength({1, 2, 3}, {0, 0, -2}, 10.0f);
  ray.Finalise();
  ExpectVector(ray.m_Engine.origin, {1, 2, 3});
  ExpectVector(ray.m_Engine.direction, {0, 0, -2});
  EXPECT_FLOAT_EQ(ray.m_Engine.length, 10.0f);
}

TEST(QueryRecordTest, CapsuleBlocksListTheirPointsAndSizesInTheLibrarysOrder) {
  physics::CapsuleSweepQuery sweep;
  // The two sizes differ so that their order shows: given as 0.5 then 0.25, they arrive in the
  // block as 0.25 then 0.5. The last argument is a displacement, so (0, 3, 0) gives the direction
  // y = 1 and the length 3.
  sweep.Set({1, 0, 0}, 0.5f, 0.25f, {2, 0, 0}, {0, 3, 0});
  sweep.Finalise();
  EXPECT_EQ(sweep.m_Block.first.x, 2.0f);  // B first
  EXPECT_EQ(sweep.m_Block.second.x, 1.0f);
  EXPECT_EQ(sweep.m_Block.size[0], 0.25f);
  EXPECT_EQ(sweep.m_Block.size[1], 0.5f);
  EXPECT_EQ(sweep.m_Block.direction.y, 1.0f);
  EXPECT_EQ(sweep.m_Block.length, 3.0f);
  // The library's capsule: between the points, the first size the radius.
  ExpectVector(sweep.m_Engine.centre, {1.5f, 0, 0});
  // The axis runs from the block's first point to its second, from x = 2 to x = 1, hence -1. The
  // centre is halfway, at 1.5.
  ExpectVector(sweep.m_Engine.axis, {-1, 0, 0});
  EXPECT_FLOAT_EQ(sweep.m_Engine.halfHeight, 0.5f);
  EXPECT_FLOAT_EQ(sweep.m_Engine.radius, 0.25f);
  EXPECT_EQ(sweep.GetEngineShape().Kind(), 2u);

  physics::CapsuleOverlapQuery overlap;
  overlap.Set({1, 0, 0}, {2, 0, 0}, 0.5f, 0.25f);
  overlap.Finalise();
  EXPECT_EQ(overlap.m_Block.first.x, 1.0f);  // A first
  EXPECT_EQ(overlap.m_Block.size[0], 0.25f);
  // The overlap lists A first, so the same two points give an axis of +1 where the sweep gives -1.
  ExpectVector(overlap.m_Engine.axis, {1, 0, 0});
}

TEST(QueryRecordTest, BoxRecordsResetToIdentityAndConvertTheirTransform) {
  physics::BoxOverlapQuery box;
  mth::Matrix44 m = mth::Matrix44::Identity();
  // An entry off the diagonal shows whether the rotation is transposed on its way to the library:
  // it must stay at row 0, column 1. The translation is taken from row 3.
  m.m[0][1] = 0.5f;
  m.SetRow3(3, {4, 5, 6});
  box.Set(m, {1, 2, 3});
  box.Finalise();
  EXPECT_EQ(box.m_Engine.rotation[0][1], 0.5f);
  ExpectVector(box.m_Engine.position, {4, 5, 6});
  ExpectVector(box.m_Engine.halfExtents, {1, 2, 3});
  box.Reset();
  EXPECT_TRUE(box.m_Transform == mth::Matrix44::Identity());
  EXPECT_EQ(box.m_HalfExtents.x, 0.0f);
}

// Puts two static walls across the +x axis: the near one fills x from 4.5 to 5.5, the far one from
// 7.5 to 8.5. The near wall belongs to a Gao through a physics modifier and the far wall has no
// owner, so tests can tell them apart by object, by owner and by exclusion.
class QueryTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    physicsModifier.mu32_Kind = physics::kPhysicsModifierKind;
    // The link has to be made in both directions. A filter starts from the Gao and must find the
    // physics object through its modifiers; a hit starts from the object and must get back to the
    // modifier and its Gao.
    physicsModifier.mp_Owner = &wallOwner;
    wallOwner.AddModifier(&physicsModifier);
    wallObject = MakeBox("wall", {5, 0, 0}, {0.5f, 5, 5});
    wallObject->SetOwner(&physicsModifier);
    // The value is read back later as the surface of a ray hit and as the surface under a contact
    // point.
    wallObject->GetBody(0)->GetShape(0)->SetSurface(0x2A);
    farObject = MakeBox("far wall", {8, 0, 0}, {0.5f, 5, 5});
    world = component->GetWorldByIndex(0);
  }
  void TearDown() override {
    // The modifier and the Gao are members of the fixture, destroyed after this method, so the Gao
    // must stop listing the modifier before either goes.
    wallOwner.RemoveModifier(&physicsModifier);
    component->DestroyObject(wallObject);
    component->DestroyObject(farObject);
    ComponentTest::TearDown();
  }
  physics::PhysicsObject* MakeBox(const char* name, const Vector3& at, const Vector3& half) {
    physics::PhysicsObject* object = component->CreateObject(name);
    physics::PhysicsBody* body = component->CreateStaticBody(name, object);
    const float h[3] = {half.x, half.y, half.z};
    // A check that carries on, because the asserting form returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_NE(component->CreateBoxShape(name, h, nullptr, body), nullptr);
    const float p[3] = {at.x, at.y, at.z};
    body->SetPosition(p);
    return object;
  }
  // A ray from the origin along +x through both walls.
  physics::RayQuery* NewRay() {
    // The ray is 20 long and so reaches past the far wall. The caller owns the record and hands it
    // back with DestroyRayQuery().
    physics::RayQuery* ray = component->NewRayQuery();
    ray->Set({0, 0, 0}, {20, 0, 0});
    ray->Finalise();
    return ray;
  }

  Gao wallOwner;
  Modifier physicsModifier;
  physics::PhysicsObject* wallObject = nullptr;
  physics::PhysicsObject* farObject = nullptr;
  physics::PhysicsWorld* world = nullptr;
};

// Exclusions are kept in a list on the filter and reach the library's block through Prepare(). The
// test follows both sides, since a changed list alone does not make the block current.
TEST_F(QueryTest, FilterExclusionsFollowTheObjectsPhysicsModifiers) {
  physics::QueryFilter* filter = component->NewQueryFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->GetEngineFilter().rayCastAnyOf, physics::QueryFilter::kDefaultMask);
  EXPECT_EQ(filter->GetEngineFilter().materialAnyOf, ~0u);
  filter->ExcludeObjectsOf(&wallOwner);
  // A repeated exclusion is stored again and null adds nothing, so the count is 2. Each
  // IncludeObjectsOf() takes out one entry, going from 2 to 1 to 0, so an object excluded twice
  // must be included twice.
  filter->ExcludeObjectsOf(&wallOwner);  // listed twice
  filter->ExcludeObjectsOf(nullptr);
  filter->Prepare();
  ASSERT_EQ(filter->GetEngineFilter().excludedCount, 2u);
  EXPECT_EQ(filter->GetEngineFilter().excluded[0], wallObject->GetEngineObject());
  filter->IncludeObjectsOf(&wallOwner);
  EXPECT_EQ(filter->m_ExcludedObjects.GetCount(), 1u);
  filter->IncludeObjectsOf(&wallOwner);
  filter->Prepare();
  EXPECT_EQ(filter->m_ExcludedObjects.GetCount(), 0u);
  EXPECT_EQ(filter->GetEngineFilter().excludedCount, 0u);

  // Reset keeps the storage and brings every default back.
  filter->ExcludeObjectsOf(&wallOwner);
  const uint32_t capacity = filter->m_ExcludedObjects.GetCapacity();
  // The second value of the group, 9, is what Prepare() writes as the dependency; Reset() brings
  // it back to 0.
  physics::QueryGroup group{0, 9};
  filter->mp_Group = &group;
  filter->mu64_Mask = 3;
  filter->Prepare();
  EXPECT_EQ(filter->GetEngineFilter().dependency, 9u);
  // The library's block is checked straight after this call, so Reset() must restore it without
  // another Prepare().
  filter->Reset();
  EXPECT_EQ(filter->m_ExcludedObjects.GetCount(), 0u);
  EXPECT_EQ(filter->m_ExcludedObjects.GetCapacity(), capacity);
  EXPECT_EQ(filter->GetEngineFilter().rayCastAnyOf, physics::QueryFilter::kDefaultMask);
  EXPECT_EQ(filter->GetEngineFilter().dependency, 0u);
  component->DestroyQueryFilter(filter);
}

TEST_F(QueryTest, ARayCompletedAtOnceHitsTheWallAndNamesItsObject) {
  physics::RayQuery* ray = NewRay();
  physics::QueryFilter* filter = component->NewQueryFilter();
  filter->mu64_Mask = ~uint64_t{0};
  filter->Prepare();
  // Casting just queues the ray in batch 0 and hands back an empty result. CompleteQueries() with
  // the same batch number runs it and gathers the hits, so nothing may be read from the result
  // before that.
  QueryResult* result = component->CastRay(0, world, ray, 1, filter);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->IsHitQuery());
  component->CompleteQueries(0);
  EXPECT_TRUE(result->HasBeenExecuted());
  EXPECT_EQ(result->GetHandle(), 0u);  // let go once gathered
  ASSERT_EQ(result->GetResultCount(), 1u);
  const physics::QueryHit* hit = result->GetHit(0);
  EXPECT_EQ(hit->mp_Object, wallObject);
  EXPECT_EQ(hit->mp_Body, wallObject->GetBody(0));
  EXPECT_EQ(hit->mp_Shape, wallObject->GetBody(0)->GetShape(0));
  // The near wall's centre at 5 less its half extent of 0.5 puts the face 4.5 from the origin.
  EXPECT_NEAR(hit->mf_Distance, 4.5f, 1e-3f);
  EXPECT_EQ(hit->GetPhysicsModifier(), &physicsModifier);
  EXPECT_EQ(hit->GetOwnerObject(), &wallOwner);
  EXPECT_EQ(hit->GetTriangleSurface(), 0x2Au);

  // Without a limit of 1 both walls are met, the nearer first; a second
  // query in the same batch is independent of the first.
  QueryResult* both = component->CastRay(0, world, ray, 8, filter);
  ASSERT_NE(both, nullptr);
  component->CompleteQueries(0);
  ASSERT_EQ(both->GetResultCount(), 2u);
  EXPECT_EQ(both->GetHit(1)->mp_Object, farObject);
  EXPECT_EQ(both->GetHit(1)->GetOwnerObject(), nullptr);  // no physics modifier owns it
  EXPECT_EQ(result->GetResultCount(), 1u);

  // A ray that runs and meets nothing has been executed all the same.
  physics::RayQuery* away = component->NewRayQuery();
  away->Set({0, 0, 0}, {-20, 0, 0});
  away->Finalise();
  QueryResult* missed = component->CastRay(0, world, away, 1, filter);
  ASSERT_NE(missed, nullptr);
  component->CompleteQueries(0);
  EXPECT_TRUE(missed->HasBeenExecuted());
  EXPECT_EQ(missed->GetResultCount(), 0u);
  component->DestroyQueryResult(missed);
  component->DestroyRayQuery(away);
  component->DestroyQueryResult(both);
  component->DestroyQueryResult(result);
  component->DestroyQueryFilter(filter);
  component->DestroyRayQuery(ray);
  // Hits belong to their result: destroying the three results must bring back the hit records too,
  // although no hit is released by itself.
  EXPECT_EQ(component->GetPools()->hits.GetUsedCount(), 0u);
  EXPECT_EQ(component->GetPools()->results.GetUsedCount(), 0u);
}

// Covers results that are read, gathered or destroyed before their batch has run, and submissions
// that are turned down. The rays are cast without a filter.
TEST_F(QueryTest, UncompletedAndDestroyedResults) {
  physics::RayQuery* ray = NewRay();
  QueryResult* pending = component->CastRay(3, world, ray, 4, nullptr);
  QueryResult* dropped = component->CastRay(3, world, ray, 4, nullptr);
  ASSERT_NE(pending, nullptr);
  ASSERT_NE(dropped, nullptr);
  EXPECT_FALSE(pending->IsExecuted());
  // Gathering too early must do no harm: the result stays unexecuted and empty, and it can still
  // be filled when the batch runs.
  pending->GatherHits();
  EXPECT_FALSE(pending->HasBeenExecuted());
  EXPECT_EQ(pending->GetResultCount(), 0u);
  // A result destroyed before its batch runs is passed over.
  component->DestroyQueryResult(dropped);
  component->CompleteQueries(3);
  EXPECT_TRUE(pending->HasBeenExecuted());
  EXPECT_EQ(pending->GetResultCount(), 2u);
  // Both records are the pending result's two walls; the destroyed result took none from the pool.
  EXPECT_EQ(component->GetPools()->hits.GetUsedCount(), 2u);
  // Nothing is queued outside the batches.
  EXPECT_EQ(component->CastRay(9, world, ray, 4, nullptr), nullptr);
  // The cast picks the overload that takes a world, as another one takes a list of objects.
  EXPECT_EQ(component->CastRay(0, static_cast<physics::PhysicsWorld*>(nullptr), ray, 4, nullptr), nullptr);
  component->DestroyQueryResult(pending);
  component->DestroyRayQuery(ray);
  EXPECT_EQ(component->GetPools()->hits.GetUsedCount(), 0u);
}

// Each batch fills only the results submitted to it since its last run: a
// destroyed one among them is passed over, other batches wait, and a query
// whose batch was run outside the component has no result left to fill.
TEST_F(QueryTest, ABatchFillsOnlyTheResultsOfItsOwnRun) {
  physics::RayQuery* ray = NewRay();
  QueryResult* first = component->CastRay(2, world, ray, 4, nullptr);
  // Placed between two results that survive, so that passing over it must not shift the hits of
  // the one behind.
  QueryResult* dropped = component->CastRay(2, world, ray, 4, nullptr);
  QueryResult* last = component->CastRay(2, world, ray, 4, nullptr);
  QueryResult* waiting = component->CastRay(4, world, ray, 4, nullptr);
  for (QueryResult* r : {first, dropped, last, waiting}) ASSERT_NE(r, nullptr);
  component->DestroyQueryResult(dropped);
  component->CompleteQueries(2);
  for (QueryResult* r : {first, last}) {
    EXPECT_TRUE(r->HasBeenExecuted());
    ASSERT_EQ(r->GetResultCount(), 2u);
    EXPECT_EQ(r->GetHit(0)->mp_Object, wallObject);
    EXPECT_EQ(r->GetHit(1)->mp_Object, farObject);
  }
  EXPECT_FALSE(waiting->HasBeenExecuted());
  // The handle is still held because batch 4 has not run; a gathered result has let go of its own
  // and reads 0.
  EXPECT_NE(waiting->GetHandle(), 0u);

  // Batch 4 runs without the component; a later query of the batch takes
  // the first place of the next run, where the waiting query had been.
  MotionQueryExecute(4, 1);
  QueryResult* later = component->CastRay(4, world, ray, 1, nullptr);
  ASSERT_NE(later, nullptr);
  // Equal indices are the point of this part: a component that matched results by place alone
  // would give the later query's hit to the waiting result as well.
  EXPECT_EQ(motion::HandleIndex(later->GetHandle()), motion::HandleIndex(waiting->GetHandle()));
  component->CompleteQueries(4);
  EXPECT_TRUE(later->HasBeenExecuted());
  ASSERT_EQ(later->GetResultCount(), 1u);
  EXPECT_EQ(later->GetHit(0)->mp_Object, wallObject);
  EXPECT_FALSE(waiting->HasBeenExecuted());
  EXPECT_EQ(waiting->GetResultCount(), 0u);

  // A result destroyed after its batch ran leaves the next submissions of
  // the batch alone; one left pending goes with the component's stop.
  component->DestroyQueryResult(first);
  // Submitted after one old result is destroyed and before another is, so the new entry in batch 2
  // must survive a destruction on either side of it.
  QueryResult* again = component->CastRay(2, world, ray, 1, nullptr);
  component->DestroyQueryResult(last);
  QueryResult* leftPending = component->CastRay(5, world, ray, 1, nullptr);
  ASSERT_NE(leftPending, nullptr);
  component->CompleteQueries(2);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->GetResultCount(), 1u);
  for (QueryResult* r : {waiting, later, again}) component->DestroyQueryResult(r);
  component->DestroyRayQuery(ray);
  // The one record still in use is the result left pending in batch 5, which the test does not
  // destroy; the component's stop has to take it back.
  EXPECT_EQ(component->GetPools()->results.GetUsedCount(), 1u);
  EXPECT_EQ(component->GetPools()->hits.GetUsedCount(), 0u);
}

// A large batch mixing rays that meet two walls, one wall or nothing with
// sphere overlaps, some results destroyed before it runs: every result
// gets exactly the records it gets when completed alone, and all records
// go back to their pools.
TEST_F(QueryTest, AMixedBatchFillsEachResultAsItsOwnBatchWould) {
  physics::RayQuery* through = NewRay();
  physics::RayQuery* away = component->NewRayQuery();
  away->Set({0, 0, 0}, {-20, 0, 0});
  away->Finalise();
  physics::SphereOverlapQuery* sphere = component->NewSphereOverlapQuery();
  // The sphere covers x from 4 to 6, so it overlaps the near wall and ends short of the far one at
  // 7.5.
  sphere->Set({5, 0, 0}, 1.0f);
  sphere->Finalise();
  struct Kind {
    const char* name;
    // The lambdas capture nothing and so convert to a plain function pointer. Each is handed all
    // three queries and uses one, which lets the loops below submit any kind with the same call.
    QueryResult* (*submit)(physics::Component*, physics::PhysicsWorld*, uint32_t batch, physics::RayQuery* through,
                           physics::RayQuery* away, physics::SphereOverlapQuery* sphere);
  };
  const Kind kinds[] = {
      {"both walls", [](physics::Component* c, physics::PhysicsWorld* w, uint32_t b, physics::RayQuery* t,
                        physics::RayQuery*, physics::SphereOverlapQuery*) { return c->CastRay(b, w, t, 8, nullptr); }},
      {"nothing", [](physics::Component* c, physics::PhysicsWorld* w, uint32_t b, physics::RayQuery*,
                     physics::RayQuery* a, physics::SphereOverlapQuery*) { return c->CastRay(b, w, a, 8, nullptr); }},
      {"nearest wall", [](physics::Component* c, physics::PhysicsWorld* w, uint32_t b, physics::RayQuery* t,
                          physics::RayQuery*, physics::SphereOverlapQuery*) { return c->CastRay(b, w, t, 1, nullptr); }},
      {"overlap", [](physics::Component* c, physics::PhysicsWorld* w, uint32_t b, physics::RayQuery*,
                     physics::RayQuery*, physics::SphereOverlapQuery* s) { return c->OverlapSphere(b, w, s, 8, nullptr); }},
  };
  // What each kind meets when its batch holds it alone.
  struct Met {
    bool executed = false;  // the library reports "executed" only for a query that met something
    std::vector<const physics::PhysicsObject*> objects;
    std::vector<float> distances;
  };
  // Copies the objects and distances out of the result, so what was met can still be compared
  // after the result and its records have gone back to the pools.
  const auto read = [](const QueryResult* r) {
    Met met;
    met.executed = r->HasBeenExecuted();
    for (uint32_t i = 0; i < r->GetResultCount(); ++i) {
      // Hits and overlaps are different types, so one branch is cast to the shared base to give
      // the expression a single type.
      const physics::QueryRecordBase* record =
          r->IsHitQuery() ? static_cast<const physics::QueryRecordBase*>(r->GetHit(i)) : r->GetOverlap(i);
      met.objects.push_back(record->mp_Object);
      met.distances.push_back(r->IsHitQuery() ? r->GetHit(i)->mf_Distance : r->GetOverlap(i)->mf_Distance);
    }
    return met;
  };
  std::vector<Met> alone;
  for (const Kind& k : kinds) {
    // Each kind runs alone in batch 7 and is destroyed before the next is submitted; these are the
    // answers the mixed batch is measured against.
    QueryResult* r = k.submit(component, world, 7, through, away, sphere);
    ASSERT_NE(r, nullptr) << k.name;
    component->CompleteQueries(7);
    alone.push_back(read(r));
    component->DestroyQueryResult(r);
  }
  // Index 1, the ray that meets nothing, is left out here; its flag is just recorded and compared
  // with the mixed run further down.
  for (size_t k : {0u, 2u, 3u}) EXPECT_TRUE(alone[k].executed) << kinds[k].name;
  ASSERT_EQ(alone[0].objects.size(), 2u);
  ASSERT_EQ(alone[1].objects.size(), 0u);
  ASSERT_EQ(alone[2].objects.size(), 1u);
  ASSERT_GE(alone[3].objects.size(), 1u);

  // Kinds in an uneven pattern, so that results meeting something sit at
  // every distance from each other.
  std::vector<QueryResult*> batch;
  std::vector<size_t> kindOf;
  for (uint32_t i = 0; i < 60; ++i) {
    // For i from 0 to 4 this gives 0, 3, 2, 1, 0. Five further on the sum grows by 36, a multiple
    // of 4, so the same run repeats through all 60 entries.
    const size_t k = (i * 7 + i / 5) % 4;
    batch.push_back(kinds[k].submit(component, world, 6, through, away, sphere));
    ASSERT_NE(batch.back(), nullptr);
    kindOf.push_back(k);
  }
  // Takes out two neighbours, one in the middle and the last of the batch. The slots are set to
  // null and not erased, because batch and kindOf share their index.
  for (size_t i : {3u, 4u, 30u, 59u}) {
    component->DestroyQueryResult(batch[i]);
    batch[i] = nullptr;
  }
  component->CompleteQueries(6);
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i]) continue;
    SCOPED_TRACE(i);
    const Met met = read(batch[i]);
    EXPECT_EQ(met.executed, alone[kindOf[i]].executed);
    EXPECT_EQ(met.objects, alone[kindOf[i]].objects);
    // Distances are compared without tolerance: the same query against the same walls must give
    // the same floats in a batch of 60 as it does alone.
    EXPECT_EQ(met.distances, alone[kindOf[i]].distances);
    component->DestroyQueryResult(batch[i]);
  }
  component->DestroyRayQuery(through);
  component->DestroyRayQuery(away);
  component->DestroySphereOverlapQuery(sphere);
  EXPECT_EQ(component->GetPools()->results.GetUsedCount(), 0u);
  EXPECT_EQ(component->GetPools()->hits.GetUsedCount(), 0u);
  EXPECT_EQ(component->GetPools()->overlaps.GetUsedCount(), 0u);
}

// Reaches the far wall in two opposite ways, by naming the one object to test and by excluding the
// near wall's owner, and runs an overlap in the same batch.
TEST_F(QueryTest, ListedObjectsAndExclusionsLimitWhatIsMet) {
  physics::RayQuery* ray = NewRay();
  physics::PhysicsObjectList onlyFar;
  onlyFar.PushBack(farObject);
  QueryResult* listed = component->CastRay(0, onlyFar, ray, 8, nullptr);
  physics::QueryFilter* filter = component->NewQueryFilter();
  filter->mu64_Mask = ~uint64_t{0};
  // The ray crosses the near wall first, so a hit on the far one shows that the excluded wall
  // neither counts nor stops the ray.
  filter->ExcludeObjectsOf(&wallOwner);
  filter->Prepare();
  QueryResult* excluded = component->CastRay(0, world, ray, 8, filter);
  physics::SphereOverlapQuery* sphere = component->NewSphereOverlapQuery();
  sphere->Set({5, 0, 0}, 1.0f);
  sphere->Finalise();
  QueryResult* overlap = component->OverlapSphere(0, world, sphere, 8, nullptr);
  component->CompleteQueries(0);
  for (QueryResult* r : {listed, excluded}) {
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetResultCount(), 1u);
    EXPECT_EQ(r->GetHit(0)->mp_Object, farObject);
  }
  ASSERT_NE(overlap, nullptr);
  // The result's kind decides how it is read: overlap records come from GetOverlap(), hit records
  // from GetHit().
  EXPECT_FALSE(overlap->IsHitQuery());
  ASSERT_GE(overlap->GetResultCount(), 1u);
  EXPECT_EQ(overlap->GetOverlap(0)->mp_Object, wallObject);
  EXPECT_EQ(overlap->GetOverlap(0)->GetOwnerObject(), &wallOwner);
  for (QueryResult* r : {listed, excluded, overlap}) component->DestroyQueryResult(r);
  component->DestroySphereOverlapQuery(sphere);
  component->DestroyQueryFilter(filter);
  component->DestroyRayQuery(ray);
  EXPECT_EQ(component->GetPools()->overlaps.GetUsedCount(), 0u);
}

TEST_F(QueryTest, SurfaceUnderAContactPoint) {
  // x = 4.5 lies on the near face of the wall, whose centre is at 5 with a half extent of 0.5.
  const float onWall[3] = {4.5f, 0, 0};
  const float intoWall[3] = {-1, 0, 0};  // the negated normal of a contact on the wall's face
  EXPECT_EQ(component->GetSurfaceUnderContact(onWall, intoWall, 1.0f, ~0u, ~0u), 0x2Au);
  // The wall ends at z = 5, so a point at z = 20 has nothing within the distance of 1, and the
  // answer is 0.
  const float inTheAir[3] = {0, 0, 20};
  EXPECT_EQ(component->GetSurfaceUnderContact(inTheAir, intoWall, 1.0f, ~0u, ~0u), 0u);
  // Records and filters went back to their pools.
  EXPECT_EQ(component->GetPools()->rays.GetUsedCount(), 0u);
  EXPECT_EQ(component->GetPools()->filters.GetUsedCount(), 0u);
}

}  // namespace
}  // namespace physics_int_test
