// The query manager's behaviour through the entry points: test queries,
// bounding-box tests, dependencies, generations and their wrap, ordinals,
// user data, overlap contacts, destroyed worlds and objects listed by
// queries that leave their world.
#include "query_fixture.h"
#include "runtime/heightfieldshape.h"

namespace {

using namespace motion;
using physics_test::QuerySceneTest;

// Must lie in 0-8, as must kContext + 1, which one test reads as the context that nothing was
// queued in.
constexpr uint32_t kContext = 5;

// Adds a fixed scene and two short helpers to the scene fixture. The tests index bodies by the
// order BuildRow fills it: 0 is the box at x = 5, 1 the box at x = 10 and 2 the hull at x = -5, so
// a new body belongs at the end.
class QueryManagerTest : public QuerySceneTest {
 protected:
  // Unit boxes (half extent 1) on the x axis at x = 5 and x = 10, and a
  // hull at x = -5.
  void BuildRow() {
    for (float x : {5.0f, 10.0f}) {
      RigidBody* body = RigidBody::Create();
      body->AddPart(new BoxShape(1, 1, 1), PhysTransform::Identity());
      body->SetTransform(physics_test::Translation(x, 0, 0));
      // Comes after the part and the transform, since both decide the box, and before the body
      // joins objects.
      body->UpdateBoundingBox();
      objects->AddBody(body);
      bodies.push_back(body);
    }
    RigidBody* hull = RigidBody::Create();
    hull->AddPart(physics_test::MakeHullShape(physics_test::CubePoints(1, 1, 1)), PhysTransform::Identity());
    hull->SetTransform(physics_test::Translation(-5, 0, 0));
    hull->UpdateBoundingBox();
    objects->AddBody(hull);
    bodies.push_back(hull);
    Attach();
  }
  // Queues a ray 20 long from the origin along x and returns its handle; there is nothing to read
  // until MotionQueryExecute has run the batch. The sign of dx picks the side: 1 faces the two
  // boxes, -1 the hull.
  uint32_t Ray(float dx, uint32_t limit, uint32_t flags = 0, uint32_t dependency = 0) {
    RayCastShape ray;
    ray.direction[0] = dx;
    ray.length = 20;
    QueryFilter f;
    f.flags = flags;
    f.dependency = dependency;
    return MotionQueryCast(kContext, world, &ray, limit, &f);
  }
  // Returns the number of stored hits and, through hit, whether the query hit at all. The two are
  // separate answers: a test query hits with n == 0, and then the pointer to the first record must
  // be null.
  static uint32_t Count(uint32_t handle, bool* hit = nullptr) {
    const CastHit* first = nullptr;
    uint32_t n = 0;
    const bool h = MotionQueryGetCastHits(handle, &first, &n);
    if (hit != nullptr) *hit = h;
    if (h && n == 0) {
      EXPECT_EQ(first, nullptr);
    }
    return n;
  }
};

// One batch of nine rays and a sphere cast. Indices are counted per kind, so the rays take 0 to 8
// in the order they are queued and the sphere cast in between uses none of them. Inserting a ray
// shifts every later index, including the one written by hand below.
TEST_F(QueryManagerTest, TestQueriesBoxTestsAndDependencies) {
  BuildRow();
  const uint32_t missing = Ray(0, 4);  // a zero direction hits nothing
  // A limit of 4 leaves room to spare, so the two hits expected later are all there are and not a
  // full list.
  const uint32_t both = Ray(1, 4);
  // This and the next two would each hit both boxes on their own; whatever differs in their
  // results comes from the dependency alone.
  const uint32_t skipIfHit = Ray(1, 4, QueryOptions::kSkipIfDependencyHit, both);
  const uint32_t keepIfHit = Ray(1, 4, QueryOptions::kSkipIfDependencyMissed, both);
  const uint32_t skipIfMissed = Ray(1, 4, QueryOptions::kSkipIfDependencyMissed, missing);
  // A limit of 0 makes a test query: it says whether anything was hit and stores no records.
  const uint32_t test = Ray(1, 0);
  // A box test stores no records either, although its limit is 4.
  const uint32_t boxTest = Ray(1, 4, QueryOptions::kBoxTest);
  // Index 7, depending on index 8 (queued later, and hit).
  const uint32_t dependsOnLater = Ray(-1, 4, QueryOptions::kSkipIfDependencyHit, MakeQueryHandle(kContext, 1, 0, 8));
  SphereCastShape sphere;
  sphere.radius = 0.5f;
  sphere.direction[0] = 1;
  sphere.length = 20;
  const uint32_t sphereCast = MotionQueryCast(kContext, world, &sphere, 2, nullptr);
  // A dependency of another class (the sphere cast) is ignored.
  const uint32_t otherClass = Ray(1, 4, QueryOptions::kSkipIfDependencyHit, sphereCast);
  // Guards the handle built by hand for dependsOnLater: index 8 must be this ray, or that query
  // would depend on something else.
  ASSERT_EQ(HandleIndex(otherClass), 8u);
  MotionQuerySetUserData(dependsOnLater, &sphere);
  MotionQueryExecute(kContext, 1);

  bool hit = false;
  EXPECT_EQ(Count(both, &hit), 2u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(Count(skipIfHit, &hit), 0u);
  EXPECT_FALSE(hit);
  // The dependency did hit, so kSkipIfDependencyMissed leaves this ray to run as usual.
  EXPECT_EQ(Count(keepIfHit), 2u);
  EXPECT_EQ(Count(skipIfMissed, &hit), 0u);
  EXPECT_FALSE(hit);
  EXPECT_EQ(Count(test, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(Count(boxTest, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(Count(otherClass), 2u);
  // The sphere cast did hit, so had it counted as a dependency, otherClass would have been
  // skipped.
  EXPECT_EQ(Count(sphereCast), 2u);
  // User data comes back even from a query that was skipped.
  EXPECT_EQ(MotionQueryGetUserData(dependsOnLater), &sphere);
  // This ray faces the hull and would hit it, so the miss can only come from the dependency: index
  // 8 was settled first although it was queued later.
  EXPECT_EQ(Count(dependsOnLater, &hit), 0u);
  EXPECT_FALSE(hit);
  const CastHit* first = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(MotionQueryGetCastHits(both, &first, &n));
  EXPECT_EQ(first[0].collidable, bodies[0]);
  // The box at x = 5 has its near face at x = 5 - 1 = 4, and the one at x = 10 at x = 9; the ray
  // starts at 0, so those are the distances.
  EXPECT_NEAR(first[0].distance, 4.0f, 1e-4f);
  EXPECT_NEAR(first[0].normal[0], -1.0f, 1e-4f);
  EXPECT_EQ(first[1].collidable, bodies[1]);
  EXPECT_NEAR(first[1].distance, 9.0f, 1e-4f);
  EXPECT_EQ(first[0].object, objects);
}

// The hull's near face is at x = -5 + 1 = -4, so a sphere of radius 0.5 touches it after 3.5 of
// its 10 units, a fraction of 0.35. The expected 0.3499 lies just short of that, and the tolerance
// accepts about 0.3497 to 0.3501.
TEST_F(QueryManagerTest, SphereCastAgainstAHullMatchesTheAnalyticFraction) {
  BuildRow();
  SphereCastShape sphere;
  sphere.centre[0] = 0;
  sphere.radius = 0.5f;
  sphere.direction[0] = -1;
  sphere.length = 10;
  const uint32_t h = MotionQueryCast(kContext, world, &sphere, 1, nullptr);
  MotionQueryExecute(kContext, 1);
  const CastHit* first = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(MotionQueryGetCastHits(h, &first, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(first[0].collidable, bodies[2]);
  EXPECT_NEAR(first[0].distance / 10.0f, 0.3499f, 2e-4f);
  // The normal points back against the cast, from the hull towards the sphere.
  EXPECT_NEAR(first[0].normal[0], 1.0f, 1e-3f);
  EXPECT_NEAR(first[0].point[0], -4.0f, 2e-3f);
}

// Follows handles through their life: queued, complete after their own batch has run, and no
// longer complete once the next batch has run. The generation check counts on the context starting
// at 0, as the 511 empty executions are meant to end at 511.
TEST_F(QueryManagerTest, GenerationsOrdinalsAndUserData) {
  BuildRow();
  QueryManager* m = GetQueryManager();
  ASSERT_NE(m, nullptr);
  // Run the context round to generation 511.
  for (int i = 0; i < 511; ++i) MotionQueryExecute(kContext, 0);
  const uint32_t a = Ray(1, 2);
  const uint32_t b = Ray(-1, 2);
  // A handle carries the generation of the execution that will answer it, one ahead of the
  // context's current one.
  EXPECT_EQ(HandleGeneration(a), 0u);  // 511 + 1 wraps to 0
  EXPECT_EQ(MotionQueryGetKind(a), 1u);
  EXPECT_EQ(HandleContext(a), kContext);
  EXPECT_FALSE(MotionQueryIsComplete(a));
  int tag = 0;
  MotionQuerySetUserData(b, &tag);
  // User data can be read back while the query is still queued.
  EXPECT_EQ(MotionQueryGetUserData(b), &tag);
  SphereOverlapShape overlap;
  overlap.centre[0] = 5;
  overlap.radius = 0.5f;
  const uint32_t c = MotionQueryOverlap(kContext, world, &overlap, 4, nullptr);
  MotionQueryExecute(kContext, 1);
  EXPECT_TRUE(MotionQueryIsComplete(a));
  EXPECT_EQ(MotionQueryGetUserData(b), &tag);  // carried into the result
  // Ordinals cover the whole batch across kinds: the two rays, then the overlap. The first ordinal
  // past the end, 3, gives handle 0.
  EXPECT_EQ(MotionQueryGetResultCount(kContext), 3u);
  EXPECT_EQ(MotionQueryGetResultHandle(kContext, 0), a);
  EXPECT_EQ(MotionQueryGetResultHandle(kContext, 1), b);
  EXPECT_EQ(MotionQueryGetResultHandle(kContext, 2), c);
  EXPECT_EQ(MotionQueryGetResultHandle(kContext, 3), 0u);
  // A handle naming an index beyond its batch reads and stores nothing.
  const uint32_t beyond = MakeQueryHandle(kContext, 1, HandleGeneration(a), 999);
  // The context, kind and generation of this handle all fit the batch that has just run, so only
  // the bounds check on the index can turn it away.
  MotionQuerySetUserData(beyond, &tag);
  EXPECT_EQ(MotionQueryGetUserData(beyond), nullptr);
  const CastHit* hits = nullptr;
  // Starts at 7, so the 0 expected below shows that a failing call writes the count too.
  uint32_t count = 7;
  EXPECT_FALSE(MotionQueryGetCastHits(beyond, &hits, &count));
  EXPECT_EQ(count, 0u);
  // Another context is independent.
  EXPECT_EQ(MotionQueryGetResultCount(kContext + 1), 0u);
  // Contexts outside 0-8 queue nothing.
  RayCastShape ray;
  ray.direction[0] = 1;
  ray.length = 1;
  // Handle 0 is how a request that was not queued is reported, so it must never be taken for a
  // query.
  EXPECT_EQ(MotionQueryCast(9, world, &ray, 1, nullptr), 0u);
  // Even an empty batch moves the context on: the results of the batch before are dropped and its
  // handles stop being complete.
  MotionQueryExecute(kContext, 1);
  EXPECT_FALSE(MotionQueryIsComplete(a));
  EXPECT_EQ(MotionQueryGetResultCount(kContext), 0u);
}

// The same touching sphere is queued three ways, so the results differ only by what was asked for:
// full contacts, records that just name what was touched, and with a limit of 0 a bare yes or no.
TEST_F(QueryManagerTest, OverlapsReturnContactOrTestHits) {
  BuildRow();
  SphereOverlapShape touching;
  touching.centre[0] = 3.8f;  // 0.3 into the box at x = 5
  touching.radius = 0.5f;
  QueryFilter contacts;
  contacts.flags = QueryOptions::kWantContacts;
  const uint32_t withContacts = MotionQueryOverlap(kContext, world, &touching, 4, &contacts);
  const uint32_t testHit = MotionQueryOverlap(kContext, world, &touching, 4, nullptr);
  const uint32_t anyOverlap = MotionQueryOverlap(kContext, world, &touching, 0, nullptr);
  BoxOverlapShape far;
  far.halfExtents[0] = far.halfExtents[1] = far.halfExtents[2] = 0.5f;
  // At y = 7 the box reaches down to 6.5, well clear of the row, whose shapes end at y = 1.
  far.position[1] = 7;
  const uint32_t none = MotionQueryOverlap(kContext, world, &far, 4, &contacts);
  BodyPartOverlapShape hullPart;
  hullPart.body = bodies[2];
  EXPECT_EQ(MotionQueryOverlap(kContext, world, &hullPart, 4, nullptr), 0u);  // hulls are not queued
  BodyPartOverlapShape boxPart;
  boxPart.body = bodies[0];
  const uint32_t partOverlap = MotionQueryOverlap(kContext, world, &boxPart, 4, nullptr);
  ASSERT_NE(partOverlap, 0u);
  // Lies along x above the second box: its underside is at 1.5 - 0.6 = 0.9, which is 0.1 below the
  // box's top face at y = 1.
  CapsuleOverlapShape capsule;
  capsule.centre[0] = 10;
  capsule.centre[1] = 1.5f;
  capsule.axis[0] = 1;
  capsule.axis[1] = 0;
  capsule.halfHeight = 1;
  capsule.radius = 0.6f;
  const uint32_t capsuleOverlap = MotionQueryOverlap(kContext, world, &capsule, 4, nullptr);
  MotionQueryExecute(kContext, 1);

  const OverlapHit* first = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(MotionQueryGetOverlapHits(withContacts, &first, &n));
  ASSERT_GE(n, 1u);
  EXPECT_EQ(first[0].collidable, bodies[0]);
  EXPECT_EQ(first[0].validMask, OverlapHit::kNoFeature);
  // The sphere reaches x = 3.8 + 0.5 = 4.3, past the face at x = 4; penetration is reported as a
  // negative separation.
  EXPECT_NEAR(first[0].separation, -0.3f, 1e-3f);
  EXPECT_NEAR(first[0].normal[0], 1.0f, 1e-3f);  // from the query towards the box
  ASSERT_TRUE(MotionQueryGetOverlapHits(testHit, &first, &n));
  ASSERT_EQ(n, 1u);
  // validMask tells the two forms of record apart; look at it before using the contact geometry.
  EXPECT_EQ(first[0].validMask, OverlapHit::kTestHit);
  EXPECT_EQ(first[0].object, objects);
  EXPECT_TRUE(MotionQueryGetOverlapHits(anyOverlap, &first, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(MotionQueryGetOverlapHits(none, &first, &n));
  ASSERT_TRUE(MotionQueryGetOverlapHits(partOverlap, &first, &n));
  // The body that lent its part is itself in the world, so the query reports the very body it was
  // made from. A caller that does not want this has to filter it out.
  EXPECT_EQ(first[0].collidable, bodies[0]);
  ASSERT_TRUE(MotionQueryGetOverlapHits(capsuleOverlap, &first, &n));
  EXPECT_EQ(first[0].collidable, bodies[1]);
  // Cast hits are not read through an overlap handle.
  const CastHit* castFirst = nullptr;
  EXPECT_FALSE(MotionQueryGetCastHits(partOverlap, &castFirst, &n));
}

// The world goes away between queueing and execution. The query must still complete, as a miss
// that keeps its user data, or a host waiting on the handle would never see it finish.
TEST_F(QueryManagerTest, QueriesOfADestroyedWorldCompleteWithoutHits) {
  BuildRow();
  const uint32_t h = Ray(1, 4);
  int tag = 0;
  MotionQuerySetUserData(h, &tag);
  MotionCollisionWorldRelease(&world);
  // The fixture's members are reset along with the world, so that nothing later uses pointers into
  // the released scene.
  attached = false;
  objects = nullptr;
  bodies.clear();
  MotionQueryExecute(kContext, 1);
  EXPECT_TRUE(MotionQueryIsComplete(h));
  // Starts true, so the false expected below has to come from the call.
  bool hit = true;
  EXPECT_EQ(Count(h, &hit), 0u);
  EXPECT_FALSE(hit);
  EXPECT_EQ(MotionQueryGetUserData(h), &tag);
}

// Queries over a list of physics worlds count themselves on each listed world in m_pendingQueries
// until they have run. The first half checks that the count returns to zero, the second that a
// world may leave while it is still listed.
TEST_F(QueryManagerTest, ListedObjectsAreHeldUntilExecutedAndForgottenWhenTheyLeave) {
  BuildRow();
  PhysicsWorld* second = new PhysicsWorld();
  RigidBody* body = RigidBody::Create();
  body->AddPart(new SphereShape(1), PhysTransform::Identity());
  body->SetTransform(physics_test::Translation(0, 5, 0));
  body->UpdateBoundingBox();
  second->AddBody(body);
  MotionCollisionWorldAddPhysicsWorld(world, second, 0);
  // The order matters to the box test below. The upward ray passes between the shapes of the row
  // and can only hit the sphere in second; the ray along x can only hit the row in objects.
  PhysicsWorld* listed[] = {objects, second};
  RayCastShape up;
  up.direction[1] = 1;
  up.length = 20;
  const uint32_t held = MotionQueryCastInWorlds(kContext, listed, 2, &up, 4, nullptr);
  const uint32_t test = MotionQueryCastInWorlds(kContext, listed, 2, &up, 0, nullptr);
  RayCastShape along;
  along.direction[0] = 1;
  along.length = 20;
  QueryFilter box;
  box.flags = QueryOptions::kBoxTest;
  // The row is in the first listed world, so this test can be decided before second is looked at;
  // its count on second has to be dropped all the same.
  const uint32_t boxTest = MotionQueryCastInWorlds(kContext, listed, 2, &along, 4, &box);
  // Three queries list both worlds, so each world is counted three times.
  EXPECT_EQ(objects->m_pendingQueries, 3u);
  EXPECT_EQ(second->m_pendingQueries, 3u);
  MotionQueryExecute(kContext, 1);
  // Every held object is let go once per query, early stops included.
  EXPECT_EQ(objects->m_pendingQueries, 0u);
  EXPECT_EQ(second->m_pendingQueries, 0u);
  const CastHit* first = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(MotionQueryGetCastHits(held, &first, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(first[0].collidable, body);
  // The sphere is centred at y = 5 with radius 1, so the ray from the origin meets it at 4.
  EXPECT_NEAR(first[0].distance, 4.0f, 1e-4f);
  bool hit = false;
  EXPECT_EQ(Count(test, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_EQ(Count(boxTest, &hit), 0u);
  EXPECT_TRUE(hit);

  // A listed world that leaves and is destroyed before execution is
  // skipped; the other listed world is still tested.
  const uint32_t again = MotionQueryCastInWorlds(kContext, listed, 2, &up, 4, nullptr);
  // The removal comes before the delete, so that the queued query forgets the pointer while the
  // world still exists.
  MotionPhysicsWorldRemove(second);
  delete second;
  MotionQueryExecute(kContext, 1);
  // Only second held anything on the ray's path, so with it gone the query is a miss, while
  // objects is still visited and released.
  EXPECT_FALSE(MotionQueryGetCastHits(again, &first, &n));
  EXPECT_EQ(objects->m_pendingQueries, 0u);
}

// Both rays run along the row that the same ray hits twice without a filter, so each miss is the
// work of its filter: one leaves out the whole physics world, the other matches no part.
TEST_F(QueryManagerTest, ExcludedWorldsAreNotHit) {
  BuildRow();
  RayCastShape ray;
  ray.direction[0] = 1;
  ray.length = 20;
  PhysicsWorld* excluded[] = {objects};
  QueryFilter f;
  f.excludedCount = 1;
  f.excluded = excluded;
  const uint32_t h = MotionQueryCast(kContext, world, &ray, 4, &f);
  QueryFilter masked;
  masked.rayCastAnyOf = 0;  // no part has a bit of an empty mask
  const uint32_t none = MotionQueryCast(kContext, world, &ray, 4, &masked);
  MotionQueryExecute(kContext, 1);
  const CastHit* first = nullptr;
  uint32_t n = 0;
  EXPECT_FALSE(MotionQueryGetCastHits(h, &first, &n));
  EXPECT_FALSE(MotionQueryGetCastHits(none, &first, &n));
}

}  // namespace

namespace {

using namespace motion;

// Casts through the entry points against a height field and a triangle mesh
// placed away from the origin: the hits come back in world space.
TEST_F(QueryManagerTest, CastsReachHeightFieldsAndMeshesThroughTheEntryPoints) {
  // Nine equal zero heights make a level field, so the body's translation puts the ground at z =
  // -2.
  const float flat[9] = {};
  RigidBody* ground = RigidBody::Create();
  ground->AddPart(new HeightFieldShape(3, 3, flat, 4.0f, 4.0f, 1.0f, 0), PhysTransform::Identity());
  ground->SetTransform(physics_test::Translation(0, 0, -2));
  ground->UpdateBoundingBox();
  objects->AddBody(ground);
  bodies.push_back(ground);
  // A square of side 4 in the plane z = 0, cut along the diagonal from corner 0 to corner 2. Both
  // triangles run counter-clockwise seen from +z, the side the box comes from.
  const float v[] = {-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0};
  const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
  RigidBody* slab = RigidBody::Create();
  slab->AddPart(new TriangleMeshShape(TriangleMesh::Create("slab", v, 4, idx, 6, 0, false), 0, 1),
                PhysTransform::Identity());
  slab->SetTransform(physics_test::Translation(20, 0, 0));
  slab->UpdateBoundingBox();
  objects->AddBody(slab);
  bodies.push_back(slab);
  Attach();

  SphereCastShape sphere;
  sphere.centre[0] = 0.3f;
  sphere.centre[2] = 3;
  sphere.radius = 0.5f;
  sphere.direction[2] = -1;
  sphere.length = 10;
  const uint32_t closest = MotionQueryCast(kContext, world, &sphere, 1, nullptr);
  BoxCastShape box;
  box.position[0] = 20;
  box.position[2] = 5;
  // The half extents of 3 exceed the slab's 2, so the box's flat underside covers both triangles
  // and reaches them at the same distance.
  box.halfExtents[0] = box.halfExtents[1] = 3;
  box.halfExtents[2] = 0.5f;
  box.direction[2] = -1;
  box.length = 10;
  QueryFilter all;
  all.flags = QueryOptions::kAllTriangleHits;
  const uint32_t every = MotionQueryCast(kContext, world, &box, 4, &all);
  const uint32_t nearest = MotionQueryCast(kContext, world, &box, 4, nullptr);
  MotionQueryExecute(kContext, 1);

  const CastHit* first = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(MotionQueryGetCastHits(closest, &first, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(first[0].collidable, ground);
  // From z = 3 down to -2 is 5, less the radius of 0.5. The box below comes to the same figure: 5
  // down to 0, less its half height of 0.5.
  EXPECT_NEAR(first[0].distance, 4.5f, 2e-2f);
  EXPECT_NEAR(first[0].normal[2], 1.0f, 1e-3f);
  EXPECT_NEAR(first[0].point[2], -2.0f, 2e-3f);

  // Both slab triangles meet the box at once; the closest form gives one.
  ASSERT_TRUE(MotionQueryGetCastHits(every, &first, &n));
  ASSERT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(first[i].collidable, slab);
    EXPECT_NEAR(first[i].distance, 4.5f, 2e-2f);
    EXPECT_NEAR(first[i].point[2], 0.0f, 2e-3f);
  }
  // The two records must name different triangles, not one triangle twice.
  EXPECT_NE(first[0].feature, first[1].feature);
  // The limit was 4 here too, so the single hit comes from leaving out kAllTriangleHits and not
  // from a full list.
  EXPECT_EQ(Count(nearest), 1u);
}

}  // namespace

namespace {

using namespace motion;

// A body part queued as a cast becomes the sphere, capsule or box cast of
// its shape where the part stands, and hits what that cast hits; other part
// shapes queue nothing, and a ray is no overlap.
TEST_F(QueryManagerTest, BodyPartCastsBecomeTheirPrimitivesCasts) {
  BuildRow();
  // Kept out of the world: the casts must not meet their own body.
  RigidBody* mover = RigidBody::Create();
  // The order of the AddPart calls gives the part numbers used below: 0 sphere, 1 box, 2 capsule,
  // 3 hull.
  mover->AddPart(new SphereShape(0.5f), PhysTransform::Identity());
  PhysTransform boxAt = PhysTransform::Identity();
  boxAt.row[3] = PhysVector4::Make(0, 0.5f, 0, 0);
  mover->AddPart(new BoxShape(0.25f, 0.5f, 0.75f), boxAt);
  PhysTransform capsuleAt = PhysTransform::Identity();
  capsuleAt.row[0] = PhysVector4::Make(0, 1, 0, 0);  // local y along world -x
  capsuleAt.row[1] = PhysVector4::Make(-1, 0, 0, 0);
  mover->AddPart(new CapsuleShape(0.5f, 0.25f), capsuleAt);
  mover->AddPart(physics_test::MakeHullShape(physics_test::CubePoints(0.5f, 0.5f, 0.5f)), PhysTransform::Identity());
  mover->SetTransform(physics_test::Translation(0, 0, 0.25f));

  // Each distance is 4 less the part's reach along x: 0.5 for the sphere, 0.25 for the box, and
  // 0.5 + 0.25 = 0.75 for the capsule lying along x. Were the capsule's own rotation ignored, it
  // would reach only 0.25 and give 3.75.
  const struct {
    int32_t part;
    uint32_t kind;
    float distance;  // to the face x = 4 of the box at x = 5
  } cases[] = {{0, 2, 3.5f}, {1, 4, 3.75f}, {2, 3, 3.25f}};
  std::vector<uint32_t> handles;
  for (const auto& c : cases) {
    BodyPartCastShape cast;
    cast.body = mover;
    cast.part = c.part;
    cast.direction[0] = 1;
    cast.length = 20;
    handles.push_back(MotionQueryCast(kContext, world, &cast, 4, nullptr));
    EXPECT_EQ(MotionQueryGetKind(handles.back()), c.kind) << c.part;
  }
  BodyPartCastShape hullCast;
  hullCast.body = mover;
  hullCast.part = 3;
  hullCast.direction[0] = 1;
  hullCast.length = 20;
  EXPECT_EQ(MotionQueryCast(kContext, world, &hullCast, 4, nullptr), 0u);
  hullCast.part = 4;  // no such part
  EXPECT_EQ(MotionQueryCast(kContext, world, &hullCast, 4, nullptr), 0u);
  RayCastShape ray;
  ray.direction[0] = 1;
  ray.length = 20;
  EXPECT_EQ(MotionQueryOverlap(kContext, world, &ray, 4, nullptr), 0u);
  // Two rays of one batch: indices 0 and 1 under one generation.
  const uint32_t first = MotionQueryCast(kContext, world, &ray, 4, nullptr);
  const uint32_t second = MotionQueryCast(kContext, world, &ray, 4, nullptr);
  // The part casts queued earlier were of other kinds, so the ray indices still start at 0.
  EXPECT_EQ(HandleIndex(first), 0u);
  EXPECT_EQ(HandleIndex(second), 1u);
  EXPECT_EQ(HandleGeneration(first), HandleGeneration(second));

  MotionQueryExecute(kContext, 1);
  for (size_t i = 0; i < handles.size(); ++i) {
    const CastHit* hits = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(MotionQueryGetCastHits(handles[i], &hits, &n)) << cases[i].part;
    ASSERT_EQ(n, 2u) << "both boxes on the row";
    EXPECT_EQ(hits[0].collidable, bodies[0]);
    EXPECT_NEAR(hits[0].distance, cases[i].distance, 0.02f) << cases[i].part;
    EXPECT_NEAR(hits[0].normal[0], -1.0f, 1e-3f);
  }
  // The mover never joined a world, so the test deletes it itself, after the batch made from it
  // has run.
  delete mover;
}

// The continuous-collision sweep lists share a context with the host's
// requests: their results count, but the host's enumeration never names
// them.
TEST_F(QueryManagerTest, SweepResultsCountButHaveNoHostHandle) {
  BuildRow();
  RayCastShape ray;
  ray.direction[0] = 1;
  ray.length = 20;
  const uint32_t host = MotionQueryCast(kContext, world, &ray, 4, nullptr);
  const float centre[3] = {0, 0, 0};
  const float dir[3] = {1, 0, 0};
  QueryOptions options;
  // The template argument is not the kind in the handle: the sweep is submitted under 6, but its
  // handle reads 2, the same as a sphere cast. The kind alone therefore does not tell a sweep from
  // a host's cast.
  const uint32_t sweep = GetQueryManager()->Submit<6>(world->GetBroadPhase(), &world->Settings(),
                                                      SphereCastDesc(centre, 0.5f, dir, 20), options, 4, kContext,
                                                      kModeBroadPhase, 0, nullptr);
  ASSERT_NE(sweep, 0u);
  EXPECT_EQ(HandleKind(sweep), 2u);
  MotionQueryExecute(kContext, 1);
  EXPECT_EQ(MotionQueryGetResultCount(kContext), 2u);
  EXPECT_EQ(MotionQueryGetResultHandle(kContext, 0), host);
  // Ordinal 1 is below the count and still gives 0, so a host walking the results must go on to
  // the count and not stop at the first 0.
  EXPECT_EQ(MotionQueryGetResultHandle(kContext, 1), 0u);
  const OverlapHit* hits = nullptr;
  uint32_t n = 0;
  // Sweep results are OverlapHit records read through GetSweepHits, although the query itself is a
  // cast.
  ASSERT_TRUE(GetQueryManager()->GetSweepHits(sweep, &hits, &n));
  EXPECT_GE(n, 1u);
}

}  // namespace
