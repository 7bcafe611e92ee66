// What the renderer learns of an object: its visible and shadow bits (from
// its wish, its group, its table owner and its world), its bounding volume
// merged from its modifiers' volumes, the states a table member takes from
// its table, the table kind's calls when bound objects die, and the viewer
// distances that decide which modifiers update.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/bounds/boundingvolume.h"
#include "world/frameservices.h"
#include "world/world.h"
#include "worldframetestsupport.h"
#include "worldtestsupport.h"
#include "worldmanagertestaccess.h"

namespace {

// A modifier that offers a bounding volume and counts its applications.
class RegVolumeModifier : public TestModifier {
 public:
  // Stores the volume without taking a reference, so the reference counts checked below come from
  // the test and the object alone.
  explicit RegVolumeModifier(BoundingVolume* volume = nullptr, uint32_t caps = 0)
      : TestModifier(3, 0, caps), volume_(volume) {}
  // The result travels as void*, so it has to be a BoundingVolume pointer and not one to a derived
  // class; the receiver can only cast it back to the type it was made from.
  void* GetVisualInstance() override { return volume_; }
  void Apply(float /*step*/) override { ++applies; }
  std::vector<uint32_t> updates;
  // Records the whole mask of each call before passing it on, so a test can tell one call with two
  // passes from two calls with one pass each.
  void Update(uint32_t changes) override {
    updates.push_back(changes);
    TestModifier::Update(changes);
  }
  BoundingVolume* volume_;
  int applies = 0;
};

// The table kind as the world reaches it, recording each call.
class RegTableRecorder final : public wft::Recording<world::ObjectTableInterface> {
 public:
  void DropEntry(Modifier* table, Gao* object) override {
    calls.push_back("drop");
    tables.push_back(table);
    objects.push_back(object);
  }
  void UnlinkAll(Modifier* table) override {
    calls.push_back("unlink");
    tables.push_back(table);
    // UnlinkAll names no object; the null keeps the vectors in step.
    objects.push_back(nullptr);
  }
  bool GetBoundBoneMatrix(Modifier*, const Gao*, mth::Matrix44*) override { return false; }
  std::vector<std::string> calls;
  std::vector<Modifier*> tables;
  std::vector<Gao*> objects;
};

class SectorRegistrationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Relies on Destroy taking the object out of the world's list, since the count is the only
    // thing that ends the loop. Loose objects go afterwards, because listed ones may be linked to
    // them as owners.
    while (world.GetObjectCount() != 0)
      static_cast<Gao*>(world.GetObject(world.GetObjectCount() - 1))->Destroy(false, false);
    for (Gao* o : loose_) o->FinalDestroy(false);
  }
  // An object in the world lists, render-wanted, with one recording modifier.
  Gao* Listed(RegVolumeModifier** modifier = nullptr, uint32_t caps = 0) {
    Gao* o = new Gao();
    auto* m = new RegVolumeModifier(nullptr, caps);
    o->AddModifier(m);
    EXPECT_TRUE(world.AddObject(o));
    if (modifier) *modifier = m;
    return o;
  }
  // An object outside the lists, destroyed by the fixture.
  Gao* Loose() {
    loose_.push_back(new Gao());
    return loose_.back();
  }
  // Declared before the world, so it is built first and destroyed last.
  wft::ScopedClock clock;
  WorldManager world;
  std::vector<Gao*> loose_;
};

// Each case changes one thing on a fresh, render-wanted object and then runs the visibility and
// sector passes once. The two bits are decided separately: a group or table owner with only the
// visible bit gives visible without shadow, while a group or bone source that is not rendered
// takes away both.
TEST_F(SectorRegistrationTest, VisibilityBitsFollowTheWishTheGroupTheTableAndTheWorld) {
  struct Case {
    const char* what;
    // Runs after the object is listed and render-wanted but before the passes, so it may undo the
    // wish or hang the object under a group, a table or a world.
    std::function<void(Gao* o, Gao* owner, TestModifier* group, TestModifier* bones, World* w)> setup;
    bool visible, shadow, cullResult;
  };
  const uint32_t kBoth = Gao::kStateVisible | Gao::kStateShadowed;
  const Case cases[] = {
      {"render-wanted", [](Gao*, Gao*, TestModifier*, TestModifier*, World*) {}, true, true, false},
      {"not render-wanted",
       [](Gao* o, Gao*, TestModifier*, TestModifier*, World*) { o->mu32_ControlFlags &= ~Gao::kCtrlRenderWanted; },
       false, false, false},
      {"not render-wanted, render-all on",
       [this](Gao* o, Gao*, TestModifier*, TestModifier*, World*) {
         // Render-all stands in for the missing wish: the same object without it, in the case
         // before, gets neither bit.
         o->mu32_ControlFlags &= ~Gao::kCtrlRenderWanted;
         WorldManagerTestAccess::SetRenderAll(world, true);
       },
       true, true, false},
      {"a culling switch",
       [](Gao* o, Gao*, TestModifier*, TestModifier*, World*) { o->mu32_StateFlags |= 0x8000; }, false, false,
       false},
      {"taking part in culling",
       [](Gao* o, Gao*, TestModifier*, TestModifier*, World*) { o->mu32_ControlFlags |= Gao::kCtrlCulled; }, false,
       false, true},
      {"a world without visibility",
       [](Gao* o, Gao*, TestModifier*, TestModifier*, World* w) {
         w->mu32_Flags |= World::kFlagNoVisibility;
         o->mp_World = w;
       },
       false, false, false},
      {"a rendered group whose owner is visible only",
       [](Gao* o, Gao* owner, TestModifier* group, TestModifier*, World*) {
         owner->mu32_StateFlags = Gao::kStateVisible;
         o->mp_GroupFather = group;
       },
       true, false, false},
      {"a group that is not rendered",
       [](Gao* o, Gao* owner, TestModifier* group, TestModifier*, World*) {
         owner->mu32_StateFlags = kBoth;
         // The owner keeps both bits here, so only the group's missing rendered flag can hide the
         // object.
         group->mu32_Flags &= ~Modifier::kRendered;
         o->mp_GroupFather = group;
       },
       false, false, false},
      {"a table member of a shown owner",
       [](Gao* o, Gao* owner, TestModifier* group, TestModifier* bones, World*) {
         owner->mu32_StateFlags = kBoth;
         o->mu32_StateFlags |= Gao::kStateTableMember;
         // The third argument is the table modifier; the group's modifier serves as one here, as
         // only the owner and the bones matter to the result.
         o->SetTableLink(owner, bones, group);
       },
       true, true, false},
      {"a table member whose owner casts no shadow",
       [](Gao* o, Gao* owner, TestModifier* group, TestModifier* bones, World*) {
         owner->mu32_StateFlags = Gao::kStateVisible;
         o->mu32_StateFlags |= Gao::kStateTableMember;
         o->SetTableLink(owner, bones, group);
       },
       true, false, false},
      {"a table member whose bones are not rendered",
       [](Gao* o, Gao* owner, TestModifier* group, TestModifier* bones, World*) {
         owner->mu32_StateFlags = kBoth;
         bones->mu32_Flags &= ~Modifier::kRendered;
         o->mu32_StateFlags |= Gao::kStateTableMember;
         o->SetTableLink(owner, bones, group);
       },
       false, false, false},
  };
  for (const Case& c : cases) {
    // The world is shared by all cases and one of them turns render-all on, so it has to be reset
    // or it would leak into the cases after it.
    WorldManagerTestAccess::SetRenderAll(world, false);
    World w;
    Gao* owner = Loose();
    TestModifier group(4);
    group.mp_Owner = owner;
    TestModifier bones(6);
    RegVolumeModifier* m = nullptr;
    Gao* o = Listed(&m);
    o->mu32_ControlFlags |= Gao::kCtrlRenderWanted;
    c.setup(o, owner, &group, &bones, &w);
    o->UpdateSectorRegistration(Gao::kPassVisibility | Gao::kPassSectors);
    EXPECT_EQ((o->mu32_StateFlags & Gao::kStateVisible) != 0, c.visible) << c.what;
    EXPECT_EQ((o->mu32_StateFlags & Gao::kStateShadowed) != 0, c.shadow) << c.what;
    EXPECT_EQ((o->mu32_StateFlags & Gao::kStateCullResult) != 0, c.cullResult) << c.what;
    // Every modifier hears the passes.
    EXPECT_EQ(m->updates, (std::vector<uint32_t>{Gao::kPassVisibility | Gao::kPassSectors})) << c.what;
    // Back to a plain listed object, so that it leaves the object list.
    o->mp_GroupFather = nullptr;
    o->mp_World = nullptr;
    o->mu32_StateFlags &= ~Gao::kStateTableMember;
    o->Destroy(false, false);
  }
  // Outside the world lists nothing happens unless the pass is forced.
  Gao* loose = Loose();
  auto* m = new RegVolumeModifier();
  loose->AddModifier(m);
  loose->UpdateSectorRegistration(Gao::kPassVisibility);
  EXPECT_TRUE(m->updates.empty());
  EXPECT_FALSE(loose->mu32_StateFlags & Gao::kStateVisible);
  // The force bit replaces membership in the world lists: the first call left the modifier
  // unheard, so this one accounts for the single update.
  loose->UpdateSectorRegistration(Gao::kPassVisibility | Gao::kPassForce);
  EXPECT_EQ(m->updates.size(), 1u);
  EXPECT_TRUE(loose->mu32_StateFlags & Gao::kStateVisible);
}

// Covers how modifiers' volumes are folded in, in the order they were added. The first volume is
// shared by reference, a second finite one makes the object build a box of its own, and an
// infinite one replaces only such a box. Order therefore matters: sphere, box, infinite ends
// infinite, but box, infinite keeps the box.
TEST_F(SectorRegistrationTest, TheBoundingVolumeMergesTheModifiersVolumes) {
  using mth::Vector3;
  // The sphere spans -1 to 1 on each axis. With boxA the merged box runs from (-1,-1,-1) to
  // (3,1,1); boxB then pulls the x minimum to -4 and the z maximum to 5.
  Sphere* sphere = BoundingVolume::New<Sphere>(Vector3(0, 0, 0), 1.0f);
  OOBox* boxA = BoundingVolume::New<OOBox>(Vector3(2, 0, 0), Vector3(3, 1, 1));
  OOBox* boxB = BoundingVolume::New<OOBox>(Vector3(-4, -1, -1), Vector3(-3, 0, 5));
  Infinite* everywhere = BoundingVolume::New<Infinite>();
  ASSERT_TRUE(sphere && boxA && boxB && everywhere);
  struct Case {
    const char* what;
    std::vector<BoundingVolume*> volumes;
    // With held null and ownBox false the object must end up with no volume at all.
    BoundingVolume* held;  // a modifier's volume kept as it is, or null
    bool ownBox;           // else a box of the object's own
    Vector3 min, max;
  };
  const Case cases[] = {
      {"no volume", {nullptr}, nullptr, false, {}, {}},
      {"one volume is taken as it is", {sphere}, sphere, false, {}, {}},
      {"two volumes make a box around both", {sphere, nullptr, boxA}, nullptr, true, {-1, -1, -1}, {3, 1, 1}},
      {"a third enlarges that box", {sphere, boxA, boxB}, nullptr, true, {-4, -1, -1}, {3, 1, 5}},
      {"an infinite volume replaces a box of the object's own", {sphere, boxA, everywhere}, everywhere, false, {}, {}},
      {"an infinite volume leaves a modifier's volume", {boxA, everywhere}, boxA, false, {}, {}},
      {"nothing joins an infinite volume", {everywhere, boxA}, everywhere, false, {}, {}},
  };
  for (const Case& c : cases) {
    Gao* o = new Gao();
    for (BoundingVolume* v : c.volumes) o->AddModifier(new RegVolumeModifier(v));
    ASSERT_TRUE(world.AddObject(o));
    // The volume is rebuilt from scratch each time it is asked for.
    for (int round = 0; round < 2; ++round) o->UpdateSectorRegistration(Gao::kPassBounds);
    // Two rounds have run by now, so the count of 2 expected below, not 3, shows that the second
    // rebuild gave back the reference taken by the first.
    BoundingVolume* held = o->GetBoundingVolume();
    if (c.ownBox) {
      ASSERT_NE(held, nullptr) << c.what;
      // The merged box must be a separate object, since enlarging a modifier's own volume in place
      // would change it for its other users.
      for (BoundingVolume* v : c.volumes) EXPECT_NE(held, v) << c.what;
      EXPECT_EQ(held->GetKind(), BoundingVolume::kOOBox) << c.what;
      BoxBounds b;
      held->GetBounds(b);
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(b.t_Min[k], c.min[k]) << c.what << " axis " << k;
        EXPECT_FLOAT_EQ(b.t_Max[k], c.max[k]) << c.what << " axis " << k;
      }
    } else {
      EXPECT_EQ(held, c.held) << c.what;
    }
    // The object holds one reference on a volume it keeps, none on others.
    for (BoundingVolume* v : {static_cast<BoundingVolume*>(sphere), static_cast<BoundingVolume*>(boxA),
                              static_cast<BoundingVolume*>(boxB), static_cast<BoundingVolume*>(everywhere)})
      EXPECT_EQ(v->GetRefCount(), v == held ? 2u : 1u) << c.what;
    o->Destroy(false, false);
    for (BoundingVolume* v : {static_cast<BoundingVolume*>(sphere), static_cast<BoundingVolume*>(boxA)})
      EXPECT_EQ(v->GetRefCount(), 1u) << c.what << ": released with the object";
  }
  // Gives up the test's own references, the last ones left once the objects are gone.
  sphere->Release();
  boxA->Release();
  boxB->Release();
  everywhere->Release();
}

TEST_F(SectorRegistrationTest, ATableMemberIsAppliedAndRenderedOnlyWithItsOwnerAndItsBones) {
  struct Case {
    const char* what;
    bool ownerOn, bonesOn, withBones;
    bool expected;
  };
  const Case cases[] = {
      {"owner and bones on", true, true, true, true},
      {"owner off", false, true, true, false},
      {"bones off", true, false, true, false},
      {"no bone source, owner on", true, false, false, true},
  };
  for (const Case& c : cases) {
    Gao* owner = Loose();
    // Overwrites the whole flag word, so nothing from construction can leave the owner applied or
    // rendered in the off cases.
    owner->mu32_ControlFlags = c.ownerOn ? (Gao::kCtrlApplied | Gao::kCtrlRendered) : 0;
    TestModifier bones(6);
    bones.mu32_Flags = c.bonesOn ? (Modifier::kApplied | Modifier::kRendered) : 0;
    TestModifier table(7);
    Gao* member = Loose();
    member->mu32_StateFlags |= Gao::kStateTableMember;
    // A null bone source drops the bone condition, so the last case depends on the owner alone
    // although its bones are off.
    member->SetTableLink(owner, c.withBones ? &bones : nullptr, &table);
    EXPECT_TRUE(member->mu32_StateFlags & Gao::kStateTableLinked) << c.what;
    // The link is in place before the wishes are set, so each wish is weighed against the owner
    // and the bones: a wish alone does not make the member applied or rendered.
    member->SetApplyWanted(true);
    member->SetRenderWanted(true);
    EXPECT_EQ(member->IsApplied(), c.expected) << c.what;
    EXPECT_EQ(member->IsRendered(), c.expected) << c.what;
    // A member of a member follows the whole chain.
    Gao* second = Loose();
    second->mu32_StateFlags |= Gao::kStateTableMember;
    // The owner here is the member itself, with no bones, so second can only be applied when
    // member is. With the first owner off, member stays unapplied and so does second.
    second->SetTableLink(member, nullptr, &table);
    second->SetApplyWanted(true);
    EXPECT_EQ(second->IsApplied(), c.expected) << c.what;
    member->ClearTableLink();
    EXPECT_FALSE(member->mu32_StateFlags & Gao::kStateTableLinked) << c.what;
    EXPECT_EQ(member->GetTableLink(), nullptr) << c.what;
  }
  // A cycle of tables ends the walk instead of hanging it.
  Gao* a = Loose();
  Gao* b = Loose();
  TestModifier table(7);
  for (Gao* o : {a, b}) o->mu32_StateFlags |= Gao::kStateTableMember;
  // Both objects already count as applied, so no link in the walk from a to b and back to a can
  // fail early; it has to notice the cycle and then answers yes.
  a->mu32_ControlFlags |= Gao::kCtrlApplied;
  b->mu32_ControlFlags |= Gao::kCtrlApplied;
  a->SetTableLink(b, nullptr, &table);
  b->SetTableLink(a, nullptr, &table);
  a->SetApplyWanted(true);
  EXPECT_TRUE(a->IsApplied());
}

TEST_F(SectorRegistrationTest, TheTableKindLetsGoOfItsObjectsWhenTheyDieOrTheWorldRestarts) {
  RegTableRecorder tables;
  TestModifier table(7);
  {
    // The recorder is bound only for this block; the object destroyed after it adds nothing to the
    // three recorded calls.
    wft::ScopedBinding binding("world::ObjectTableInterface", &tables);
    // A bound object that is destroyed makes its table drop it.
    Gao* bound = Listed();
    bound->SetTableLink(Loose(), nullptr, &table);
    bound->Destroy(false, false);
    EXPECT_EQ(tables.calls, (std::vector<std::string>{"drop"}));
    EXPECT_EQ(tables.tables.back(), &table);
    // A spawned root linked into a table: at a world restart the table
    // unlinks what it holds before the object goes.
    Gao* spawned = Listed();
    // The spawned flag is what sets this object apart from kept: the restart removes the one and
    // leaves the other in the list.
    spawned->mu32_StateFlags |= Gao::kStateSpawned;
    spawned->SetTableLink(Loose(), nullptr, &table);
    Gao* kept = Listed();
    world.ActivateNewObjects(0);
    EXPECT_EQ(tables.calls, (std::vector<std::string>{"drop", "unlink", "drop"}));
    // Entry 0 is the drop of the first object and entry 1 the unlink with its null, so entry 2 is
    // the drop of spawned.
    EXPECT_EQ(tables.objects[2], spawned);
    EXPECT_EQ(world.GetObjectCount(), 1u);
    EXPECT_EQ(world.GetObject(0), kept);
  }
  // Without the table kind the link is simply freed.
  Gao* alone = Listed();
  alone->SetTableLink(Loose(), nullptr, &table);
  alone->Destroy(false, false);
  EXPECT_EQ(tables.calls.size(), 3u);
}

// With near at 20 and far at 40, having no viewer or a near distance of 0 lets the modifier run,
// and one viewer must be within near. With several, list order counts: a viewer at 30 alone gives
// no update, 50 followed by 30 does, and 30 followed by 50 does not.
TEST_F(SectorRegistrationTest, ViewersDecideWhichModifiersWithADistanceUpdate) {
  struct Case {
    const char* what;
    std::vector<float> viewers;  // distances along x, in list order
    uint16_t nearDistance;
    bool updated;
  };
  const Case cases[] = {
      {"no viewer", {}, 20, true},
      {"one viewer within near", {10.0f}, 20, true},
      {"one viewer between near and far", {30.0f}, 20, false},
      {"one viewer beyond far", {50.0f}, 20, false},
      {"beyond far, then between", {50.0f, 30.0f}, 20, true},
      {"between, then beyond far", {30.0f, 50.0f}, 20, false},
      {"no near distance", {50.0f}, 0, true},
  };
  for (const Case& c : cases) {
    RegVolumeModifier* m = nullptr;
    // The capability, the object's wish and the applied flag are all given, so the viewers and the
    // two distances are what remains to decide.
    Gao* o = Listed(&m, Modifier::kCapApply);
    o->SetPos({100.0f, 0.0f, 0.0f});
    o->SetApplyWanted(true);
    m->mu32_Flags |= Modifier::kApplied;
    m->mu16_ApplyNear = c.nearDistance;
    m->mu16_ApplyFar = 40;
    std::vector<Gao*> viewers;
    for (float d : c.viewers) {
      viewers.push_back(Listed());
      // The object sits at x 100, so a viewer at 130 is 30 away; measured from the origin instead,
      // even the nearest viewer, at 110, would be beyond far.
      viewers.back()->SetPos({100.0f + d, 0.0f, 0.0f});
      world.AddViewer(viewers.back());
    }
    o->UpdateModifiers(1.0f / 60.0f);
    EXPECT_EQ(m->applies, c.updated ? 1 : 0) << c.what;
    // A modifier that runs is no longer marked beyond far.
    if (c.updated) {
      EXPECT_FALSE(m->mu32_Flags & Modifier::kOutOfDistance) << c.what;
    }
    // A destroyed viewer leaves the list.
    for (Gao* v : viewers) v->Destroy(false, false);
    // The next case uses the same world, so a viewer left behind would take part in its result.
    EXPECT_EQ(world.GetViewerCount(), 0u) << c.what;
    o->Destroy(false, false);
  }
}

}  // namespace
