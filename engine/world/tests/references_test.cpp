// Global callbacks called by kind at their points of the frame, and the
// generation-checked reference handles of objects and modifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kernel/mem/allocatorinterface.h"
#include "worldframetestsupport.h"
#include "worldtestsupport.h"
#include "world/globalcallback.h"
#include "world/worldmanager.h"
#include "worldmanagertestaccess.h"

namespace {

std::vector<std::string>& RefsCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// Notes "<data 0 as text>" when called.
void RefsNoteCall(GlobalCallback* record, void*) {
  RefsCalls().push_back(reinterpret_cast<const char*>(record->m_Data[0]));
}

void RefsFrameCall(GlobalCallback* record, void*) {
  wft::Note(reinterpret_cast<const char*>(record->m_Data[0]));
}

GlobalCallback* RefsAdd(WorldManager& world, Modifier* owner, uint32_t bucket, uint32_t kind, const char* name,
                        void (*function)(GlobalCallback*, void*) = RefsNoteCall) {
  const uintptr_t data[4] = {reinterpret_cast<uintptr_t>(name), 0, 0, 0};
  return world.AddGlobalCallback(owner, bucket, function, kind, data, 0);
}

// An applied world modifier: passes the activity test without an object.
class RefsAppliedModifier : public Modifier {
 public:
  RefsAppliedModifier() { mu32_Flags |= kApplied | kWorldModifier; }
};

class ReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { RefsCalls().clear(); }
  WorldManager world;
};

TEST_F(ReferencesTest, HandlesResolveUntilReleasedAndStaleHandlesStayNull) {
  Gao a, b;
  TestModifier m(12);
  const uint32_t ha = world.CreateObjectRef(&a);
  const uint32_t hm = world.CreateModifierRef(&m);
  // Allocation starts at entry 1 of the second page, generation 0.
  EXPECT_EQ(ha, 1025u);
  EXPECT_EQ(hm, 1026u);
  EXPECT_EQ(a.mi32_RegistrationId, static_cast<int32_t>(ha));
  EXPECT_EQ(m.mu32_RefHandle, hm);
  EXPECT_EQ(world.ResolveObjRef(ha), &a);
  EXPECT_EQ(world.ResolveModifierRef(hm), &m);
  // A handle resolves only as its own kind.
  EXPECT_EQ(world.ResolveModifierRef(ha), nullptr);
  EXPECT_EQ(world.ResolveObjRef(hm), nullptr);
  EXPECT_EQ(world.ResolveObjRef(0), nullptr);

  world.ReleaseObjectRef(&a);
  EXPECT_EQ(world.ResolveObjRef(ha), nullptr);
  // The freed entry is reused with the next generation; the old handle
  // still resolves to nothing.
  const uint32_t hb = world.CreateObjectRef(&b);
  EXPECT_EQ(hb & 0xFFFF, ha & 0xFFFF);
  EXPECT_EQ(hb >> 16, 1u);
  EXPECT_EQ(world.ResolveObjRef(hb), &b);
  EXPECT_EQ(world.ResolveObjRef(ha), nullptr);
  // Releasing a again (its id is gone) leaves b's entry alone.
  a.mi32_RegistrationId = static_cast<int32_t>(ha);
  world.ReleaseObjectRef(&a);
  EXPECT_EQ(world.ResolveObjRef(hb), &b);
  world.ReleaseModifierRef(&m);
  EXPECT_EQ(world.ResolveModifierRef(hm), nullptr);
  EXPECT_EQ(m.mu32_RefHandle, 0u);
  // A handle naming a page that does not exist.
  EXPECT_EQ(world.ResolveObjRef(5 * 1024 + 3), nullptr);
}

TEST_F(ReferencesTest, FixedIndicesOnTheFirstPage) {
  Gao a, b;
  TestModifier m(12);
  EXPECT_EQ(world.SetObjectRef(&a, 7), 0u);
  EXPECT_EQ(a.mi32_RegistrationId, 7);
  EXPECT_EQ(world.ResolveObjRef(7), &a);
  // Taken: the kind already there is answered and nothing changes.
  EXPECT_EQ(world.SetObjectRef(&b, 7), ReferenceTable::kKindObject);
  EXPECT_EQ(world.SetModifierRef(&m, 7), ReferenceTable::kKindObject);
  EXPECT_EQ(b.mi32_RegistrationId, 0);
  // Indices from scripts past the page are refused.
  EXPECT_EQ(world.SetObjectRef(&b, 1024), ReferenceTable::kIndexRefused);
  EXPECT_EQ(world.SetModifierRef(&m, 9), 0u);
  EXPECT_EQ(world.ResolveModifierRef(9), &m);
  // Released, the fixed entry's generation moves on: the bare index no
  // longer resolves, and the entry can be placed again.
  world.ReleaseObjectRef(&a);
  EXPECT_EQ(world.ResolveObjRef(7), nullptr);
  EXPECT_EQ(world.SetObjectRef(&b, 7), 0u);
  EXPECT_EQ(world.ResolveObjRef(7), nullptr);
}

TEST_F(ReferencesTest, TheChainStopsAtSixtyFourPages) {
  Gao a;
  uint32_t last = 0, made = 0;
  for (;;) {
    const uint32_t h = world.CreateObjectRef(&a);
    if (h == 0) break;
    last = h;
    ++made;
  }
  // 63 allocated pages of 1023 entries (entry 0 of each is never used).
  EXPECT_EQ(made, 63u * 1023u);
  EXPECT_EQ(world.GetReferences().GetPageCount(), 64u);
  EXPECT_EQ(last & 0xFFFF, 63u * 1024u + 1023u);
  EXPECT_EQ(world.ResolveObjRef(last), &a);
  world.FreeRefPages();
  EXPECT_EQ(world.ResolveObjRef(last), nullptr);
  EXPECT_EQ(world.GetReferences().GetPageCount(), 1u);
}

TEST_F(ReferencesTest, DestroyingAnObjectOrUnregisteringAModifierReleasesItsHandle) {
  Gao* o = new Gao();
  o->mu32_StateFlags |= Gao::kStateSpawned;
  ASSERT_TRUE(world.AddObject(o));
  const uint32_t h = world.CreateObjectRef(o);
  o->QueueDestroy(1);
  EXPECT_EQ(world.ResolveObjRef(h), nullptr);
  WorldManagerTestAccess::DestroyList(world).Remove(o);
  o->Destroy(false, false);

  auto* m = new TestModifier(12);
  const uint32_t hm = world.CreateModifierRef(m);
  RefsAdd(world, m, 3, GlobalCallbackKind::kAfterSectors, "m");
  ASSERT_TRUE(world.AddCinematicModifier(m));
  m->Unregister(true);
  EXPECT_EQ(world.ResolveModifierRef(hm), nullptr);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterSectors), 0u);
  EXPECT_EQ(world.GetCinematicModifiers().GetCount(), 0u);
}

TEST_F(ReferencesTest, CallbacksRunByKindNewestFirstPerBucket) {
  RefsAppliedModifier owner;
  RefsAdd(world, &owner, 1, 5, "b1-old");
  RefsAdd(world, &owner, 1, 5, "b1-new");
  RefsAdd(world, &owner, 0, 5, "b0");
  RefsAdd(world, &owner, 63, 7, "other-kind");
  EXPECT_EQ(RefsAdd(world, &owner, 64, 5, "refused"), nullptr);
  world.CallGlobalCallbacks(5, nullptr);
  EXPECT_EQ(RefsCalls(), (std::vector<std::string>{"b0", "b1-new", "b1-old"}));
  // Kinds 3 and 4 run once and are gone; others stay.
  RefsAdd(world, &owner, 2, 3, "once-a");
  RefsAdd(world, &owner, 9, 3, "once-b");
  RefsCalls().clear();
  world.CallGlobalCallbacks(3, nullptr);
  world.CallGlobalCallbacks(3, nullptr);
  EXPECT_EQ(RefsCalls(), (std::vector<std::string>{"once-a", "once-b"}));
  EXPECT_EQ(world.CountGlobalCallbacks(3), 0u);
  EXPECT_EQ(world.CountGlobalCallbacks(5), 3u);
  world.RemoveGlobalCallbacksOf(&owner);
  EXPECT_EQ(world.CountGlobalCallbacks(5), 0u);
  EXPECT_EQ(world.CountGlobalCallbacks(7), 0u);
}

TEST_F(ReferencesTest, ActivityTestOfTheRecurringKinds) {
  // Owner object awake and applied; the modifier's applied flag decides.
  Gao object;
  object.mu32_ControlFlags |= Gao::kCtrlApplied;
  TestModifier m(12);
  m.mp_Owner = &object;
  m.mu32_Flags |= Modifier::kApplied;
  RefsAdd(world, &m, 0, GlobalCallbackKind::kAfterScriptPass, "kind2");
  RefsAdd(world, &m, 0, GlobalCallbackKind::kPerView, "kind5");
  struct Case {
    const char* what;
    uint32_t stateFlags;
    uint32_t modifierFlags;
    bool called;
  };
  const Case cases[] = {
      {"awake and applied", 0, Modifier::kApplied, true},
      {"modifier not applied", 0, 0, false},
      {"owner paused", Gao::kStatePaused0, Modifier::kApplied, false},
      {"world modifier skips the object test", Gao::kStatePaused0, Modifier::kApplied | Modifier::kWorldModifier,
       true},
  };
  for (const Case& c : cases) {
    object.mu32_StateFlags = c.stateFlags;
    m.mu32_Flags = (m.mu32_Flags & ~(Modifier::kApplied | Modifier::kWorldModifier)) | c.modifierFlags;
    m.mp_Owner = &object;
    RefsCalls().clear();
    world.CallGlobalCallbacks(GlobalCallbackKind::kAfterScriptPass, nullptr);
    EXPECT_EQ(RefsCalls().size(), c.called ? 1u : 0u) << c.what;
    // Per-view callbacks have no activity test.
    RefsCalls().clear();
    world.CallGlobalCallbacks(GlobalCallbackKind::kPerView, nullptr);
    EXPECT_EQ(RefsCalls().size(), 1u) << c.what;
  }
  world.FreeGlobalCallbacks();
}

// Removes its own record and the record named by data 1 while called.
void RefsRemoveWhileCalled(GlobalCallback* record, void*) {
  RefsCalls().push_back(reinterpret_cast<const char*>(record->m_Data[0]));
  WorldManager* world = WorldManager::Get();
  world->RemoveGlobalCallback(record);
  world->RemoveGlobalCallback(reinterpret_cast<GlobalCallback*>(record->m_Data[1]));
}

TEST_F(ReferencesTest, RecordsRemovedDuringAPassAreSkippedAndUnlinkedAfterIt) {
  ASSERT_EQ(WorldManager::Get(), &world);
  RefsAppliedModifier owner;
  GlobalCallback* later = RefsAdd(world, &owner, 9, 5, "later");
  const uintptr_t data[4] = {reinterpret_cast<uintptr_t>("remover"), reinterpret_cast<uintptr_t>(later), 0, 0};
  world.AddGlobalCallback(&owner, 2, RefsRemoveWhileCalled, 5, data, 0);
  world.CallGlobalCallbacks(5, nullptr);
  EXPECT_EQ(RefsCalls(), (std::vector<std::string>{"remover"}));
  EXPECT_EQ(world.CountGlobalCallbacks(5), 0u);
  RefsCalls().clear();
  world.CallGlobalCallbacks(5, nullptr);
  EXPECT_TRUE(RefsCalls().empty());
}

TEST_F(ReferencesTest, OwnedBlocksAreFreedAndCallerRecordsOnlyUnlinked) {
  RefsAppliedModifier owner;
  void* block = mem::GetAllocator()->Alloc(88);
  const uintptr_t data[4] = {reinterpret_cast<uintptr_t>("owned"), reinterpret_cast<uintptr_t>(block), 0, 0};
  GlobalCallback* owned = world.AddGlobalCallback(&owner, 4, RefsNoteCall, 5, data, GlobalCallback::kOwnsData1 << 1);
  ASSERT_NE(owned, nullptr);
  // A record in no bucket is ignored.
  GlobalCallback stray = {};
  world.RemoveGlobalCallback(&stray);
  // The caller's own record: unlinked, not freed (it lives on the stack).
  GlobalCallback mine = {};
  mine.mp_Function = RefsNoteCall;
  mine.mu32_Kind = 5;
  mine.m_Data[0] = reinterpret_cast<uintptr_t>("mine");
  mine.mp_Owner = &owner;
  ASSERT_TRUE(world.LinkGlobalCallback(&mine, 4));
  world.CallGlobalCallbacks(5, nullptr);
  EXPECT_EQ(RefsCalls(), (std::vector<std::string>{"mine", "owned"}));
  world.RemoveGlobalCallback(&mine);
  EXPECT_EQ(mine.mp_Next, nullptr);
  EXPECT_EQ(mine.mu32_Kind, 5u);
  // The owned block goes with its record (the leak checker sees it).
  world.RemoveGlobalCallback(owned);
  EXPECT_EQ(world.CountGlobalCallbacks(5), 0u);
}

TEST_F(ReferencesTest, TheFrameCallsEachKindAtItsPoint) {
  wft::ScopedClock clock;
  wft::AllServices services;
  RefsAppliedModifier owner;
  for (uint32_t kind : {1u, 2u, 3u, 4u, 6u}) {
    static const char* names[] = {"", "cb.1", "cb.2", "cb.3", "cb.4", "", "cb.6"};
    RefsAdd(world, &owner, kind, kind, names[kind], RefsFrameCall);
  }
  world.UpdateFrame();
  const std::vector<std::string>& log = wft::Log();
  auto at = [&log](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  for (const char* entry : {"cb.1", "cb.2", "cb.3", "cb.4", "cb.6"}) ASSERT_LT(at(entry), static_cast<std::ptrdiff_t>(log.size())) << entry;
  EXPECT_LT(at("script.Core"), at("cb.2"));
  EXPECT_LT(at("cb.2"), at("steam.Callbacks"));
  EXPECT_LT(at("cb.6"), at("cb.3"));
  EXPECT_LT(at("cb.3"), at("physics.Step1"));
  EXPECT_LT(at("physics.Step1"), at("cb.1"));
  EXPECT_LT(at("cb.1"), at("cb.4"));
  EXPECT_LT(at("cb.4"), at("hook.AfterWorldUpdate"));
  // The one-shot kinds are gone, the others are called again next frame.
  EXPECT_EQ(world.CountGlobalCallbacks(3) + world.CountGlobalCallbacks(4), 0u);
  wft::Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(std::count(wft::Log().begin(), wft::Log().end(), "cb.2"), 1);
  EXPECT_EQ(std::count(wft::Log().begin(), wft::Log().end(), "cb.3"), 0);
  // A world switch frees every record.
  world.SwitchWorld(false);
  EXPECT_EQ(world.CountGlobalCallbacks(2) + world.CountGlobalCallbacks(6) + world.CountGlobalCallbacks(1), 0u);
}

}  // namespace
