// The event zone's volume in the physics zone world and the overlap
// queries over its pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "enginephysics/contactpair.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "modifiers/modifier_zde.h"
#include "modifierstestsupport.h"
#include "script/interpreter.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/worldmanager.h"
#include "zoneworldfixture.h"

namespace {

using mth::Vector3;

Vector3 BodyPosition(const physics::PhysicsBody* body) {
  float at[3];
  body->GetPosition(at);
  return Vector3(at[0], at[1], at[2]);
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "axis " << i;
}

using EventZoneVolume = modtest::ZoneWorldTest;

// Follows one zone from construction to destruction and checks its physics body after each change.
// The body stays the same object throughout; its shapes are replaced.
TEST_F(EventZoneVolume, AZoneWorldBodyTakesShapeLayerPlaceAndActivity) {
  physics::PhysicsWorld* zoneWorld = component->GetWorldByIndex(Modifier_ZDE::kZoneWorld);
  ASSERT_NE(zoneWorld, nullptr);
  Gao owner;
  owner.mu32_ControlFlags |= Gao::kCtrlApplied;
  owner.SetGlobalPos(Vector3(1, 2, 3), true, true);
  // Declared outside the inner scope so that the address outlives the zone. Afterwards it serves
  // only as a search key and must not be dereferenced.
  const void* gone = nullptr;
  {
    Modifier_ZDE zone;
    gone = &zone;
    physics::PhysicsObject* container = zone.GetContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetWorldIndex(), Modifier_ZDE::kZoneWorld);
    EXPECT_FALSE(container->IsActive()) << "out of the world while the zone is off";
    physics::PhysicsBody* body = zone.GetBody();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->IsKinematic());
    EXPECT_EQ(body->GetShapeCount(), 0u) << "no shape before the zone has a type";

    zone.mp_Owner = &owner;
    zone.SetShapeType(Modifier_ZDE::kBox);
    zone.SetMinimum(Vector3(-1, -2, -3));
    zone.SetMaximum(Vector3(3, 2, 1));
    // Setting the type, the minimum and the maximum each affect the volume, yet one shape remains:
    // a new one replaces the old instead of joining it.
    ASSERT_EQ(body->GetShapeCount(), 1u);
    auto* box = dynamic_cast<physics::PhysicsBoxShape*>(body->GetShape(0));
    ASSERT_NE(box, nullptr);
    float half[3], local[3];
    box->GetHalfExtents(half);
    box->GetLocalPosition(local);
    // From -1 to 3, -2 to 2 and -3 to 1 each edge is 4, so the half extents are 2. The middle, (1,
    // 0, -1), is carried by the shape's local position, not by the body.
    ExpectNear(Vector3(half[0], half[1], half[2]), Vector3(2, 2, 2), 1e-5f);
    ExpectNear(Vector3(local[0], local[1], local[2]), Vector3(1, 0, -1), 1e-5f);
    EXPECT_EQ(box->GetCollisionLayer(), 8) << "layer 1";
    struct LayerCase {
      uint8_t layer;
      int32_t collisionLayer;
    };
    for (const LayerCase& c : {LayerCase{2, 9}, LayerCase{3, 10}, LayerCase{4, 17}, LayerCase{7, 8}}) {
      zone.mu8_Layer = c.layer;
      zone.ApplyLayer();
      // The shape is fetched from the body again each time, since a pointer kept from before a
      // rebuild could be stale.
      EXPECT_EQ(body->GetShape(0)->GetCollisionLayer(), c.collisionLayer) << int(c.layer);
    }
    // A box type change keeps the box; a resize remakes it on its layer.
    zone.SetShapeType(Modifier_ZDE::kWorldBox);
    zone.SetSize(Vector3(2, 2, 2));
    ASSERT_EQ(body->GetShapeCount(), 1u);
    dynamic_cast<physics::PhysicsBoxShape*>(body->GetShape(0))->GetHalfExtents(half);
    ExpectNear(Vector3(half[0], half[1], half[2]), Vector3(1, 1, 1), 1e-5f);
    // The loop above ended with layer 7, whose fallback is 8; the remade box has to get that layer
    // without another ApplyLayer.
    EXPECT_EQ(body->GetShape(0)->GetCollisionLayer(), 8);
    zone.SetShapeType(Modifier_ZDE::kSphere);
    ASSERT_EQ(body->GetShapeCount(), 1u);
    EXPECT_NE(dynamic_cast<physics::PhysicsSphereShape*>(body->GetShape(0)), nullptr);
    zone.SetMinimum(Vector3(0, 0, 0));
    EXPECT_EQ(body->GetShapeCount(), 0u) << "a radius of 0 makes no volume";
    zone.SetMinimum(Vector3(1, 0, 0));
    EXPECT_EQ(body->GetShapeCount(), 1u);
    // The sphere of radius 1 turns into a box from -1 to 1, which the bounds below rely on.
    zone.SetShapeType(Modifier_ZDE::kBox);

    // On: in the world at the owner, and among the hook users for the end
    // of the object pass, where it follows the owner.
    zone.SetApplied(true, 0);
    EXPECT_TRUE(container->IsActive());
    ASSERT_EQ(users.GetUserCount(), 1u);
    EXPECT_EQ(users.GetEntry(0)->mu32_Mask, 0x2000u);
    ExpectNear(BodyPosition(body), Vector3(1, 2, 3), 1e-5f);
    // Moving the owner does not have to move the body at once; the broadcast that follows brings
    // it to the new place.
    owner.SetGlobalPos(Vector3(4, 5, 6), true, true);
    users.BroadcastUpdateObjectsEnd();
    ExpectNear(BodyPosition(body), Vector3(4, 5, 6), 1e-5f);
    BoundingBox bounds;
    ASSERT_TRUE(zone.GetWorldBoundingBox(&bounds, 0));
    ExpectNear(bounds.m_Min, Vector3(4, 5, 6) + Vector3(-1, -1, -1), 0.1f);
    ExpectNear(bounds.m_Max, Vector3(4, 5, 6) + Vector3(1, 1, 1), 0.1f);
    EXPECT_FALSE(zone.GetWorldBoundingBox(&bounds, 1));
    ASSERT_TRUE(zone.GetBoundingBox(&bounds));
    // These bounds are in the zone's own frame, so the owner at (4, 5, 6) does not appear in them.
    EXPECT_EQ(bounds.m_Min, Vector3(-1, -1, -1));
    EXPECT_EQ(bounds.m_Max, Vector3(1, 1, 1));

    zone.SetApplied(false, 0);
    EXPECT_FALSE(container->IsActive());
    EXPECT_EQ(users.GetUserCount(), 0u);
    // The zone is switched on again so that it is still registered when the scope ends. Its
    // destructor, not SetApplied(false), then has to remove it from the hook users and the zone
    // world.
    zone.SetApplied(true, 0);
    EXPECT_EQ(users.GetUserCount(), 1u);
    zone.mp_Owner = nullptr;
  }
  EXPECT_EQ(users.GetUserCount(), 0u) << "a destroyed zone leaves the hook users";
  EXPECT_EQ(zoneWorld->FindObjectOwnedBy(static_cast<const Modifier*>(gone)), nullptr);
}

// A zone (a box of 2 around the origin) and partners in the zone world:
// world objects whose modifiers own physics objects with small boxes.
class EventZoneOverlaps : public modtest::ZoneWorldTest {
 protected:
  // The links run from the physics object to the modifier and from the modifier to the world
  // object. An overlap query follows them from a touching body to whichever of the two the caller
  // wants.
  struct Partner {
    Gao object;
    Modifier modifier;
    physics::PhysicsObject* physics = nullptr;
  };
  // The base comes first because it provides the physics world. A size of 4 makes the box reach
  // from -2 to 2 on each axis, and the zone is applied last, once its shape and owner are in
  // place.
  void SetUp() override {
    ZoneWorldTest::SetUp();
    zoneOwner.mu32_ControlFlags |= Gao::kCtrlApplied;
    zone = modtest::NewInWindow<Modifier_ZDE>();
    Zone().mp_Owner = &zoneOwner;
    Zone().SetShapeType(Modifier_ZDE::kBox);
    Zone().SetSize(Vector3(4, 4, 4));
    Zone().SetApplied(true, 0);
  }
  // Undoes SetUp in reverse, with the base last, since destroying the physics objects still needs
  // its world.
  void TearDown() override {
    for (Partner* p : partners) {
      // Cutting the link first keeps the physics object from pointing at a modifier that is about
      // to be deleted.
      p->physics->SetOwner(nullptr);
      physics::PhysicsObject::Destroy(p->physics);
      modtest::DeleteInWindow(p);
    }
    if (zone != nullptr) {
      zone->mp_Owner = nullptr;
      modtest::DeleteInWindow(zone);
    }
    ZoneWorldTest::TearDown();
  }
  Modifier_ZDE& Zone() { return *zone; }
  // A partner whose object stands at origin, with a body at each place.
  Partner& AddPartner(const Vector3& origin, std::initializer_list<Vector3> bodies) {
    // In the engine's window, where scripts can name them.
    Partner& p = *partners.emplace_back(modtest::NewInWindow<Partner>());
    p.object.mu32_ControlFlags |= Gao::kCtrlApplied;
    p.object.SetGlobalPos(origin, true, true);
    p.modifier.mp_Owner = &p.object;
    p.physics = physics::PhysicsObject::Create("partner", Modifier_ZDE::kZoneWorld);
    p.physics->SetOwner(&p.modifier);
    for (const Vector3& at : bodies) {
      physics::PhysicsBody* body = component->CreateBody("partner", p.physics);
      const float half[3] = {0.25f, 0.25f, 0.25f};
      // Half extents of 0.25 give cubes with an edge of 0.5, on the collision layer that a zone of
      // layer 1 uses.
      component->CreateBoxShape("partner", half, nullptr, body)->SetCollisionLayer(8, true);
      body->SetMass(1.0f);
      const float position[3] = {at.x, at.y, at.z};
      // Bodies are placed in world coordinates, independent of the object's origin. This lets a
      // partner reach into the zone while its origin stays outside.
      body->SetPosition(position);
    }
    // The list holds pointers, so references returned earlier stay valid when more partners are
    // added.
    return p;
  }
  // Runs the query on an array filled with the sentinel's address and returns just the entries
  // reported. Slots past the count must still hold the sentinel. The room must be at least n, or
  // the query could write beyond the array.
  std::vector<void*> Query(int32_t n, bool positionTest, bool wantModifiers, int32_t room = 8) {
    std::vector<void*> out(size_t(room), &sentinel);
    const int32_t count = Zone().OverlapGetAll(out.data(), n, positionTest, wantModifiers);
    EXPECT_GE(count, 0);
    for (size_t i = size_t(count); i < out.size(); ++i) EXPECT_EQ(out[i], &sentinel) << "written past the count";
    out.resize(size_t(count));
    return out;
  }

  Gao zoneOwner;
  Modifier_ZDE* zone = nullptr;
  std::vector<Partner*> partners;
  int sentinel = 0;
};

TEST_F(EventZoneOverlaps, EachObjectOnceOriginTestCountAndEndedPairs) {
  // Two bodies of one object inside, an object whose body is inside but
  // whose origin is not, and one wholly outside.
  Partner& twice = AddPartner(Vector3(0, 0, 0), {Vector3(0.5f, 0, 0), Vector3(-0.5f, 0, 0)});
  // The body spans 1.25 to 1.75 along x, inside the zone's limit of 2, while the object's origin
  // at 5 is outside.
  Partner& reaching = AddPartner(Vector3(5, 0, 0), {Vector3(1.5f, 0, 0)});
  AddPartner(Vector3(0, 9, 0), {Vector3(0, 9, 0)});
  // Contact pairs appear only once the world has been stepped, so a query before this would find
  // none.
  Frames(1);
  size_t live = 0;
  // A pair in state 3 has ended and does not count as live. Two bodies of the first partner and
  // one of the second make 3; the far one adds nothing.
  for (const physics::ContactPair& pair : Zone().GetBody()->GetContactPairs()) live += pair.mi32_State != 3;
  ASSERT_EQ(live, 3u) << "three bodies overlap the zone";

  const std::vector<void*> objects = Query(8, false, false);
  // Three live pairs but two objects: the partner with two bodies must be listed once.
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NE(std::find(objects.begin(), objects.end(), &twice.object), objects.end());
  EXPECT_NE(std::find(objects.begin(), objects.end(), &reaching.object), objects.end());
  const std::vector<void*> modifiers = Query(8, false, true);
  ASSERT_EQ(modifiers.size(), 2u);
  EXPECT_NE(std::find(modifiers.begin(), modifiers.end(), &twice.modifier), modifiers.end());
  EXPECT_EQ(Query(8, true, false), std::vector<void*>{&twice.object}) << "the origin at 5 lies outside";

  // The count: 1 stops after the first entry, none or less writes nothing.
  EXPECT_EQ(Query(1, false, false).size(), 1u);
  EXPECT_TRUE(Query(0, false, false).empty());
  EXPECT_TRUE(Query(-3, false, false).empty());
  EXPECT_EQ(Zone().OverlapGetAll(nullptr, 4, false, false), 0);

  // A partner that goes away leaves an ended pair, never reported.
  physics::PhysicsObject::Destroy(twice.physics);
  // The replacement gives TearDown a valid object to destroy. It has no body, so it cannot overlap
  // the zone and bring the partner back into the results.
  twice.physics = physics::PhysicsObject::Create("partner", Modifier_ZDE::kZoneWorld);
  EXPECT_EQ(Query(8, false, false), std::vector<void*>{&reaching.object});

  // A zone that is off reports nothing; neither does its position test.
  Zone().SetApplied(false, 0);
  EXPECT_TRUE(Query(8, false, false).empty());
  // The point is the very centre of the box, so only the zone being off can make this false.
  EXPECT_FALSE(Zone().OverlapBvPos(Vector3(0, 0, 0)));
}

TEST_F(EventZoneOverlaps, ScriptQueriesClampToTheArrayAndUseAFilterOnce) {
  WorldManager world;
  ASSERT_EQ(WorldManager::Get(), &world);
  // All three partners have their origin and body inside the zone, so the position test excludes
  // none and the limits come from the array and the filter alone.
  Partner& kept = AddPartner(Vector3(0.5f, 0, 0), {Vector3(0.5f, 0, 0)});
  Partner& culled = AddPartner(Vector3(-0.5f, 0, 0), {Vector3(-0.5f, 0, 0)});
  Partner& culledToo = AddPartner(Vector3(0, 1, 0), {Vector3(0, 1, 0)});
  culled.object.mu32_ControlFlags |= Gao::kCtrlCulled;
  culledToo.object.mu32_ControlFlags |= Gao::kCtrlCulled;
  Frames(1);

  Modifier_ZDE prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  auto* zoneInWindow = &Zone();
  // The array: the last two words of the script's locals, asked for five.
  auto* words = reinterpret_cast<uint32_t*>(AIInterpreter::GetLocals() + AIInterpreter::kLocalBytes - 8);
  // Resets both words to a marker, pushes the array reference and then the count, runs the
  // numbered function and returns the count it left on the stack.
  auto call = [&](uint32_t number, int32_t n) {
    words[0] = words[1] = 0xDEAD;
    EXPECT_TRUE(AIStack::PushReference(words, 8));
    C::Push(n);
    EXPECT_TRUE(C::Run(number, Modifier_ZDE::kKind, zoneInWindow));
    return C::Pop<int32_t>();
  };
  const uint32_t keptWord = script::ToWord(&kept.object);
  ASSERT_NE(keptWord, 0u) << "objects in the window";
  // Three objects overlap: two words are written.
  EXPECT_EQ(call(71, 5), 2) << "clamped to the two words the script owns";
  for (int i = 0; i < 2; ++i) {
    Gao* written = script::FromWordAs<Gao>(words[i]);
    // Which two of the three objects are written is not fixed, so any of them is accepted; the
    // check after the loop makes sure they differ.
    EXPECT_TRUE(written == &kept.object || written == &culled.object || written == &culledToo.object) << i;
  }
  EXPECT_NE(words[0], words[1]);
  EXPECT_EQ(call(73, 5), 2);
  // Number 73 writes modifiers where 71 writes objects, so the word has to resolve as a modifier.
  EXPECT_NE(script::FromWordAs<Modifier>(words[0]), nullptr);
  EXPECT_EQ(call(70, 5), 2) << "every origin inside";
  EXPECT_EQ(call(71, 0), 0);
  EXPECT_EQ(words[0], 0xDEADu) << "nothing written for a count of 0";

  // A filter rejecting the culled objects serves one query.
  const uint32_t rejectCulled[4] = {0xFFFFFFFF, Gao::kCtrlCulled, 0, 0};
  // With the two culled objects rejected only one of three remains, which is below the limit of
  // two words, so the second word keeps its marker.
  ASSERT_TRUE(world.AddFilterEntry(0x80000, rejectCulled, nullptr));
  EXPECT_EQ(call(71, 5), 1);
  EXPECT_EQ(words[0], keptWord);
  EXPECT_EQ(words[1], 0xDEADu);
  // The same call without a new filter returns 2 again, which shows that the first query used the
  // filter up.
  EXPECT_EQ(call(71, 5), 2);
  EXPECT_EQ(AIStack::GetDepth(), 0u);
}

}  // namespace
