/*
 * Checks which calls a modifier's SyncVisualFlags makes on the renderer, in which order and with
 * which values. A test prepares the owner object, the modifier and the state the renderer reports
 * for its instance, then passes change bits to Sync. That runs the modifier's Update and returns
 * the pushes as short texts, which the test compares with an expected list. The fixture binds the
 * recording renderer as the services interface, and inner scopes replace that binding or add an
 * object table. State carries over between steps of one test, so a step that alters it has to set
 * it back where later steps count on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/services/renderer/visuals.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/frameservices.h"
#include "worldframetestsupport.h"
#include "worldtestsupport.h"

namespace {

using SyncRender = renderer::VisualsInterface;

// Keeps one described instance and writes every push to it into a log.
class VisualSyncRenderer final : public wft::Recording<ksvc::RoleStub<ksvc::VisualsStubOf, renderer::VisualsInterface>> {
 public:
  // Only the pointer held in known is described; for another one the result is false and out stays
  // untouched. The state is copied on each call, so a test can edit it between two syncs. The
  // query is not logged, since the log holds pushes only.
  bool DescribeVisualInstance(renderer::InstanceHandle* instance, VisualInstanceState* out) override {
    if (instance != known) return false;
    *out = state;
    return true;
  }
  void InitVisualInstance(renderer::InstanceHandle*) override { log.push_back("init"); }
  void SetVisualRenderPass(renderer::InstanceHandle*, uint32_t pass, bool outside) override {
    // The outside flag is part of the text, so a right pass number with the wrong flag still fails
    // the comparison.
    log.push_back("pass " + std::to_string(pass) + (outside ? " outside" : " main"));
  }
  void RefreshVisualInstance(renderer::InstanceHandle*) override { log.push_back("refresh"); }
  // Answers for whatever instance is asked about and logs nothing, so a "bounds" entry can only
  // come from SetVisualInstanceBounds.
  bool GetVisualBounds(renderer::InstanceHandle*, mth::Vector3* min, mth::Vector3* max) override {
    *min = boundsMin;
    *max = boundsMax;
    return true;
  }
  void SetVisualInstanceBounds(renderer::InstanceHandle*, const mth::Vector3& min, const mth::Vector3& max) override {
    log.push_back("bounds");
    fittedMin = min;
    fittedMax = max;
  }
  void SetVisualTransform(renderer::InstanceHandle*, const Transform& t) override {
    log.push_back("transform");
    placedAt = t.m_Translation;
  }
  void VisualMaterialChanged(renderer::InstanceHandle*) override { log.push_back("material"); }
  void RebuildVisualInstance(renderer::InstanceHandle*) override { log.push_back("rebuild"); }
  void VisualGeometryChanged(renderer::InstanceHandle*) override { log.push_back("geometry"); }
  // Joins the sectors in the order given: {3, 5} becomes "register 3 5", and a count of 0 would
  // leave the bare word "register".
  void RegisterVisualInstance(renderer::InstanceHandle*, const uint16_t* sectors, uint32_t count) override {
    std::string entry = "register";
    for (uint32_t i = 0; i < count; ++i) entry += " " + std::to_string(sectors[i]);
    log.push_back(entry);
  }
  void UnregisterVisualInstance(renderer::InstanceHandle*) override { log.push_back("unregister"); }
  void CountSpriteInstance(renderer::InstanceHandle*) override { log.push_back("sprite"); }
  void QueueVisualUpdate(renderer::InstanceHandle*, uint32_t list) override { log.push_back("list " + std::to_string(list)); }

  // Compared by address only, which is why a test may point it at something that is not a renderer
  // instance.
  void* known = nullptr;
  VisualInstanceState state;
  // The half extents differ per axis, so a box whose axes were mixed up cannot pass for the right
  // one.
  mth::Vector3 boundsMin{-1, -2, -3}, boundsMax{1, 2, 3};
  mth::Vector3 fittedMin, fittedMax, placedAt;
  std::vector<std::string> log;
};

// A visual kind as the engine's visual kinds are: it shows one instance
// and pushes every change to it.
class VisualSyncKind final : public Modifier {
 public:
  // The pointer serves as an identity only: here it leads to an int or to the renderer double, so
  // nothing may read an instance through it.
  renderer::InstanceHandle* GetVisual() override { return static_cast<renderer::InstanceHandle*>(shown); }
  void Update(uint32_t changes) override { SyncVisualFlags(changes, GetVisual()); }
  void* shown = nullptr;
};

// A table that binds every object to one bone.
class VisualSyncTables final : public wft::Recording<world::ObjectTableInterface> {
 public:
  void DropEntry(Modifier*, Gao*) override {}
  void UnlinkAll(Modifier*) override {}
  // The question is noted before bound is looked at, so refused lookups are recorded too. On
  // refusal out is not written.
  bool GetBoundBoneMatrix(Modifier* table, const Gao* object, mth::Matrix44* out) override {
    asked.push_back({table, object});
    if (!bound) return false;
    *out = bone;
    return true;
  }
  bool bound = true;
  mth::Matrix44 bone;
  std::vector<std::pair<Modifier*, const Gao*>> asked;
};

// Bits of the owner's mu32_StateFlags. The first two let plain and particle instances show, the
// third selects list 0 while the instance is shown, and the last is needed before a bone's box is
// fitted.
constexpr uint32_t kSyncShowsPlain = 0x800, kSyncShowsOther = 0x1000, kSyncStaticUpdate = 0x800000, kSyncTableLinked = 0x100;

class VisualSyncTest : public ::testing::Test {
 protected:
  // The starting state lets a sync with all change bits push everything but the initialisation:
  // the instance is known, plain and already initialised, and the owner has a valid pass, two
  // sectors and the bit that shows plain instances.
  void SetUp() override {
    render.known = &instanceToken;
    render.state.mu32_Class = SyncRender::kInstancePlain;
    render.state.mb_Initialised = true;
    kind.shown = &instanceToken;
    kind.mp_Owner = &owner;
    kind.mu32_Flags = Modifier::kApplied | Modifier::kRendered;
    owner.AddModifier(&kind);
    owner.mu8_StoredByte = 2;
    owner.mau16_Sectors[0] = 3;
    owner.mau16_Sectors[1] = 5;
    owner.mu8_SectorCount = 2;
    owner.mu32_StateFlags |= kSyncShowsPlain;
  }
  // kind is declared after owner and so is destroyed first; taking it off the list here keeps the
  // owner from holding a dead pointer.
  void TearDown() override { owner.RemoveModifier(&kind); }
  // Clears the log only. placedAt and the fitted box keep the values of the last push, so check
  // the log before trusting them.
  std::vector<std::string> Sync(uint32_t changes) {
    render.log.clear();
    kind.Update(changes);
    return render.log;
  }

  RecordingHost host;
  ScopedHost scopedHost{&host};
  VisualSyncRenderer render;
  // Declared after render, so the binding ends before the renderer it points to is destroyed.
  wft::ScopedBinding binding{"renderer::ServicesInterface", &render};
  int instanceToken = 0;
  Gao owner;
  VisualSyncKind kind;
};

using SyncLog = std::vector<std::string>;

TEST_F(VisualSyncTest, EveryChangeIsPushedInItsOrderAndOnlyToAKnownInstance) {
  // Everything but the initialisation, in the fixed order, registration last.
  EXPECT_EQ(Sync(Modifier::kChangeAll),
            (SyncLog{"pass 2 main", "refresh", "transform", "material", "rebuild", "geometry", "register 3 5", "list 1"}));
  // A rebuild of a plain instance also reports a geometry change; other
  // instances are neither rebuilt nor initialised.
  EXPECT_EQ(Sync(Modifier::kChangeRebuild), (SyncLog{"rebuild", "geometry"}));
  render.state.mb_Initialised = false;
  EXPECT_EQ(Sync(Modifier::kChangeInit), (SyncLog{"init"}));
  render.state.mb_Initialised = true;
  EXPECT_EQ(Sync(Modifier::kChangeInit), SyncLog{});
  // Neither an unset mb_Initialised nor the rebuild bit has an effect on a particle instance: of
  // the three bits passed, only the material one leads to a push.
  render.state.mu32_Class = SyncRender::kInstanceParticle;
  render.state.mb_Initialised = false;
  EXPECT_EQ(Sync(Modifier::kChangeInit | Modifier::kChangeRebuild | Modifier::kChangeMaterial), (SyncLog{"material"}));

  // An instance the renderer does not describe, no instance, or no renderer:
  // nothing is pushed.
  kind.shown = &render;
  EXPECT_EQ(Sync(Modifier::kChangeAll), SyncLog{});
  kind.shown = nullptr;
  EXPECT_EQ(Sync(Modifier::kChangeAll), SyncLog{});
  kind.shown = &instanceToken;
  {
    wft::ScopedBinding none{"renderer::ServicesInterface", nullptr};
    EXPECT_EQ(Sync(Modifier::kChangeAll), SyncLog{});
  }

  // A world modifier has no object: only the instance's own steps run, and
  // its instance is not registered.
  render.state.mu32_Class = SyncRender::kInstancePlain;
  // mp_Owner still points to the owner, so the flag alone has to suppress the pass, transform and
  // registration steps.
  kind.mu32_Flags |= Modifier::kWorldModifier;
  EXPECT_EQ(Sync(Modifier::kChangeAll), (SyncLog{"refresh", "material", "rebuild", "geometry", "list 1"}));
}

// Bytes 0 to 4 are pushed as they are, with 0 and 4 outside; larger ones become pass 0 outside, as
// 5 and 255 show. Byte 2 is covered by the fixture's default.
TEST_F(VisualSyncTest, RenderPassComesFromTheOwnersStoredByte) {
  const struct {
    uint8_t stored;
    const char* pushed;
  } cases[] = {{0, "pass 0 outside"}, {1, "pass 1 main"}, {3, "pass 3 main"},
               {4, "pass 4 outside"}, {5, "pass 0 outside"}, {255, "pass 0 outside"}};
  for (const auto& c : cases) {
    owner.mu8_StoredByte = c.stored;
    EXPECT_EQ(Sync(Modifier::kChangeRenderPass), SyncLog{c.pushed}) << int(c.stored);
  }
}

TEST_F(VisualSyncTest, TheInstanceGetsTheOwnersUpToDateGlobalPlacement) {
  Gao father;
  father.SetGlobalPos({10, 0, 0}, true, true);
  owner.SetGlobalPos({11, 2, 3}, true, true);
  ASSERT_TRUE(owner.CreateHierarchyLink(&father, &father));
  // The father moves after the link: the owner's global matrix is stale
  // until someone reads it.
  father.SetGlobalPos({20, 0, 0}, true, true);
  // Makes sure nothing has refreshed the matrix yet, so the 21 below must come from the sync
  // itself: the link kept a distance of 11 - 10 = 1, and the father now stands at 20. A stale read
  // would give 11.
  ASSERT_TRUE(owner.mu32_StateFlags & Gao::kStateStale);
  EXPECT_EQ(Sync(Modifier::kChangeTransform), SyncLog{"transform"});
  EXPECT_FLOAT_EQ(render.placedAt.x, 21.0f);
  EXPECT_FLOAT_EQ(render.placedAt.y, 2.0f);
  EXPECT_FLOAT_EQ(render.placedAt.z, 3.0f);
  // father is a local and dies before the fixture's owner, so the link has to go first.
  owner.RemoveHierarchyLink(false, true);
}

TEST_F(VisualSyncTest, RegistrationFollowsTheRenderedFlagsAndTheOwnersVisibility) {
  const uint32_t rendered = Modifier::kRendered, hidden = Modifier::kRendered | Modifier::kHidden;
  const struct {
    const char* name;
    uint32_t instanceClass, instanceType, modifierFlags, ownerState;
    bool wasRegistered;
    SyncLog expected;
  } cases[] = {
      {"plain shown", SyncRender::kInstancePlain, 0, rendered, kSyncShowsPlain, false, {"register 3 5", "list 1"}},
      {"plain shown, static list", SyncRender::kInstancePlain, 0, rendered, kSyncShowsPlain | kSyncStaticUpdate, true,
       {"register 3 5", "list 0"}},
      {"plain needs its own bit", SyncRender::kInstancePlain, 0, rendered, kSyncShowsOther | kSyncStaticUpdate, true,
       {"unregister", "list 1"}},
      {"hidden", SyncRender::kInstancePlain, 0, hidden, kSyncShowsPlain, true, {"unregister", "list 1"}},
      {"not rendered", SyncRender::kInstancePlain, 0, 0, kSyncShowsPlain, true, {"unregister", "list 1"}},
      {"not rendered, never registered", SyncRender::kInstancePlain, 0, 0, kSyncShowsPlain, false, {"list 1"}},
      {"particle shown", SyncRender::kInstanceParticle, 0, rendered, kSyncShowsOther, false, {"register 3 5", "list 1"}},
      {"particle needs its own bit", SyncRender::kInstanceParticle, 0, rendered, kSyncShowsPlain, true,
       {"unregister", "list 1"}},
      {"sprite counted even when not shown", SyncRender::kInstanceParticle, SyncRender::kInstanceTypeSprite, rendered, 0,
       false, {"sprite", "list 1"}},
      {"sprite shown", SyncRender::kInstanceParticle, SyncRender::kInstanceTypeSprite, rendered, kSyncShowsOther, false,
       {"sprite", "register 3 5", "list 1"}},
      {"plain of the sprite type is no sprite", SyncRender::kInstancePlain, SyncRender::kInstanceTypeSprite, rendered,
       kSyncShowsPlain, false, {"register 3 5", "list 1"}},
  };
  // Each row assigns all the state it depends on, flags included, so rows can be added or
  // reordered freely.
  for (const auto& c : cases) {
    render.state.mu32_Class = c.instanceClass;
    render.state.mu32_Type = c.instanceType;
    // Decides only whether "unregister" is pushed for an instance that should not show. One that
    // should show is registered again even if it already was, as the static list row expects.
    render.state.mb_Registered = c.wasRegistered;
    kind.mu32_Flags = c.modifierFlags;
    owner.mu32_StateFlags = c.ownerState;
    EXPECT_EQ(Sync(Modifier::kChangeRegistration), c.expected) << c.name;
  }
  // Setting the modifier rendered registers it (the base switch updates
  // with the registration bit) in no more than the object's 8 sectors.
  render.state.mu32_Class = SyncRender::kInstancePlain;
  render.state.mb_Registered = false;
  kind.mu32_Flags = Modifier::kRendered;
  owner.mu32_StateFlags = kSyncShowsPlain;
  for (uint16_t i = 0; i < 8; ++i) owner.mau16_Sectors[i] = uint16_t(i + 1);
  // Far more than the array holds; the expected entry must still stop after the eighth sector.
  owner.mu8_SectorCount = 200;
  // SetRendered is called directly rather than through Sync, so the log of the last row has to be
  // cleared by hand.
  render.log.clear();
  kind.SetRendered(true);
  EXPECT_EQ(render.log, (SyncLog{"register 1 2 3 4 5 6 7 8", "list 1"}));
}

TEST_F(VisualSyncTest, ASkinnedVisualOnATableBoneTakesTheBoxOfItsBone) {
  Gao father;
  TestModifier table(7), skeleton(6);
  table.mp_Owner = &father;
  father.AddModifier(&table);
  // The table sits on the father, not on the owner, so the lookup has to go through this link to
  // find it.
  ASSERT_TRUE(owner.CreateHierarchyLink(&father, &father));
  VisualSyncTables tables;
  // A quarter turn about z and a move: x becomes y, y becomes -x.
  tables.bone.SetIdentity();
  tables.bone.m[0][0] = 0.0f;
  tables.bone.m[0][1] = 1.0f;
  tables.bone.m[1][0] = -1.0f;
  tables.bone.m[1][1] = 0.0f;
  tables.bone.m[3][0] = 10.0f;
  tables.bone.m[3][2] = 5.0f;
  render.state.mb_SkinnedGeometry = true;
  owner.mu32_StateFlags |= kSyncTableLinked;

  {
    wft::ScopedBinding bound{"world::ObjectTableInterface", &tables};
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), (SyncLog{"refresh", "bounds"}));
    ASSERT_EQ(tables.asked.size(), 1u);
    EXPECT_EQ(tables.asked[0].first, &table);
    EXPECT_EQ(tables.asked[0].second, &owner);
    // Box {-1..1, -2..2, -3..3}: x spans -(2)..2 + 10, y spans -1..1, z + 5.
    EXPECT_FLOAT_EQ(render.fittedMin.x, 8.0f);
    // The turn swaps the ends of x: corner (-1, -2, -3) lands on x = 2 + 10 = 12 and corner (1, 2,
    // 3) on x = -2 + 10 = 8. Moving the two corners without sorting them again would give a box
    // with min above max.
    EXPECT_FLOAT_EQ(render.fittedMax.x, 12.0f);
    EXPECT_FLOAT_EQ(render.fittedMin.y, -1.0f);
    EXPECT_FLOAT_EQ(render.fittedMax.y, 1.0f);
    EXPECT_FLOAT_EQ(render.fittedMin.z, 2.0f);
    EXPECT_FLOAT_EQ(render.fittedMax.z, 8.0f);

    // Each missing condition leaves the box alone.
    tables.bound = false;
    // From here one condition at a time is switched off and then restored, so each bare "refresh"
    // has a single cause.
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), SyncLog{"refresh"}) << "bound to no bone";
    tables.bound = true;
    render.state.mb_SkinnedGeometry = false;
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), SyncLog{"refresh"}) << "not skinned";
    render.state.mb_SkinnedGeometry = true;
    render.state.mu32_Class = SyncRender::kInstanceParticle;
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), SyncLog{"refresh"}) << "not plain";
    render.state.mu32_Class = SyncRender::kInstancePlain;
    owner.mu32_StateFlags &= ~kSyncTableLinked;
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), SyncLog{"refresh"}) << "not linked into a table";
    owner.mu32_StateFlags |= kSyncTableLinked;
    skeleton.mp_Owner = &owner;
    owner.AddModifier(&skeleton);
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), SyncLog{"refresh"}) << "a skeleton of its own";
    owner.RemoveModifier(&skeleton);
    // Repeating the full case proves that every condition was restored and that the bare results
    // above did not come from leftover state.
    EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), (SyncLog{"refresh", "bounds"})) << "all conditions again";
  }
  // Without the table kind's provider no object hangs from a bone.
  EXPECT_EQ(Sync(Modifier::kChangeVisualRefresh), SyncLog{"refresh"});
  // The locals leave in a fixed order: the owner outlives father, and father outlives table, so
  // both the link and the list entry must be removed before the test returns.
  owner.RemoveHierarchyLink(false, true);
  father.RemoveModifier(&table);
}

}  // namespace
