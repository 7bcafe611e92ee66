// Object lists, activation, deferred destruction with its time budget,
// duplication and placeholders, registered variables and the version stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kernel/big/preloader.h"
#include "worldframetestsupport.h"
#include "worldtestsupport.h"
#include "worldmanagertestaccess.h"

namespace {

// A modifier whose destruction costs clock time and that may refuse to be
// destroyed.
class ListsCostlyModifier : public Modifier {
 public:
  explicit ListsCostlyModifier(double cost, bool ready = true) : cost_(cost), ready_(ready) {}
  ~ListsCostlyModifier() override { wft::AdvanceClock(cost_); }
  bool CanBeDestroyed() override { return ready_; }
  uint32_t GetCapabilities() override { return kCapApply; }
  double cost_;
  bool ready_;
};

// A preloader that knows objects by key and keeps a reference count.
class ListsPreloader final : public wft::Recording<loa::Interface> {
 public:
  void LoadSwapTable(big::Key) override {}
  void RequestLoad(big::Key, void**, loa::LoadCallback, uint32_t, uintptr_t, bool, big::Key) override {}
  bool Release(void* object) override {
    if (object == held) return false;
    for (auto& [key, entry] : objects)
      if (entry == object) {
        objects.erase(key);
        return true;
      }
    return true;
  }
  void Register(big::Key key, void* object) override { objects[key] = object; }
  void AddRef(void*) override {}
  void SetRefCount(void*, int32_t) override {}
  big::Key* GetKey(big::Key* out, void*) override { return out; }
  void* GetObject(big::Key key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  int32_t GetRefCountByKey(big::Key) override { return 0; }
  int32_t GetRefCount(void*) override { return 0; }
  int32_t FormatObject(char*, uint32_t, void*) override { return 0; }
  void ProcessRequests() override {}
  loa::ProgressHook GetProgressHook() override { return nullptr; }
  void SetProgressHook(loa::ProgressHook) override {}
  void SaveRegistry() override {}
  void RestoreRegistry() override {}
  void Cancel() override {}
  bool IsCancelled() override { return false; }
  void Reserved() override {}
  std::map<big::Key, void*> objects;
  void* held = nullptr;  // still referenced elsewhere: never released
};

class ScopedPreloader {
 public:
  explicit ScopedPreloader(loa::Interface* preloader) : previous_(loa::g_pInterface) { loa::g_pInterface = preloader; }
  ~ScopedPreloader() { loa::g_pInterface = previous_; }
  ScopedPreloader(const ScopedPreloader&) = delete;
  ScopedPreloader& operator=(const ScopedPreloader&) = delete;

 private:
  loa::Interface* previous_;
};

Gao* ListsSpawn(WorldManager& world, double cost, bool ready = true) {
  Gao* o = new Gao();
  o->AddModifier(new ListsCostlyModifier(cost, ready));
  o->mu32_StateFlags |= Gao::kStateSpawned;
  EXPECT_TRUE(world.AddObject(o));
  return o;
}

class WorldListsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (world.GetObjectCount() != 0)
      static_cast<Gao*>(world.GetObject(world.GetObjectCount() - 1))->Destroy(false, false);
    while (!world.GetPlaceholderList().IsEmpty()) {
      Gao* p = world.GetPlaceholderList()[0];
      WorldManagerTestAccess::PlaceholderList(world).RemoveAtSwap(0);
      p->DropPlaceholder();
    }
  }
  wft::ScopedClock clock;
  WorldManager world;
};

TEST_F(WorldListsTest, MembershipIsMarkedOnTheObject) {
  Gao* o = new Gao();
  o->AddModifier(new TestModifier(3, 0, Modifier::kCapApply | Modifier::kCapViewpoint | Modifier::kCapPrepareFrame));
  o->mu8_ApplyRank = 7;
  o->mu16_InitListMask = 0x8001;
  o->mu32_ControlFlags |= Gao::kCtrlKeepOld;
  world.PauseApply(0u);
  ASSERT_TRUE(world.AddObject(o));
  EXPECT_FALSE(world.AddObject(o));  // already in: refused without a second entry
  EXPECT_EQ(world.GetObjectCount(), 1u);
  EXPECT_EQ(world.GetApplyList(7).GetCount(), 1u);
  EXPECT_EQ(world.GetRenderList(o->mu8_RenderRank).GetCount(), 1u);
  EXPECT_EQ(world.GetModifierDrivenList().GetCount(), 1u);
  EXPECT_EQ(world.GetPreviousTransformList().GetCount(), 1u);
  EXPECT_EQ(world.GetMaskedObjects(0).GetCount(), 1u);
  EXPECT_EQ(world.GetMaskedObjects(15).GetCount(), 1u);
  EXPECT_TRUE(o->mu32_StateFlags & Gao::kStatePaused0);  // activated during a pause
  world.SetObjectListMask(o, 0x0002);
  EXPECT_EQ(world.GetMaskedObjects(0).GetCount(), 0u);
  EXPECT_EQ(world.GetMaskedObjects(1).GetCount(), 1u);
  world.RemoveObject(o);
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_EQ(world.GetApplyList(7).GetCount() + world.GetRenderList(o->mu8_RenderRank).GetCount() +
                world.GetModifierDrivenList().GetCount() + world.GetPreviousTransformList().GetCount() +
                world.GetMaskedObjects(1).GetCount(),
            0u);
  o->FinalDestroy(false);
}

TEST_F(WorldListsTest, DeferredDestructionKeepsToTheFrameBudget) {
  // Each destruction costs 1.1 ms of the replaceable clock: a frame
  // destroys until more than 5 ms have passed, i.e. five objects, and the
  // rest wait.
  constexpr int kObjects = 20;
  for (int i = 0; i < kObjects; ++i) ListsSpawn(world, 0.0011)->RequestDestroyWithDelay(1);
  EXPECT_EQ(world.GetDestroyList().GetCount(), static_cast<uint32_t>(kObjects));
  std::vector<uint32_t> left;
  for (int frame = 0; frame < 6 && !world.GetDestroyList().IsEmpty(); ++frame) {
    world.ProcessDeferredDestroy();
    left.push_back(world.GetDestroyList().GetCount());
  }
  // The first frame only counts the delays down.
  EXPECT_EQ(left, (std::vector<uint32_t>{20, 15, 10, 5, 0}));
  EXPECT_EQ(world.GetObjectCount(), 0u);

  // A frame whose first destruction already exceeds the budget still
  // destroys that one.
  ListsSpawn(world, 0.050)->RequestDestroyWithDelay(1);
  ListsSpawn(world, 0.050)->RequestDestroyWithDelay(1);
  world.ProcessDeferredDestroy();
  world.ProcessDeferredDestroy();
  EXPECT_EQ(world.GetDestroyList().GetCount(), 1u);
  world.ProcessDeferredDestroy();
  EXPECT_EQ(world.GetDestroyList().GetCount(), 0u);
}

TEST_F(WorldListsTest, DeferredDestructionKeepsToTheCountPerFrame) {
  // The count is compared after each destruction: 2 takes two a frame, 0
  // is never reached and sets no limit.
  struct Case {
    uint32_t limit;
    std::vector<uint32_t> left;
  };
  const Case cases[] = {{2, {5, 3, 1, 0}}, {0, {5, 0}}, {50, {5, 0}}};
  for (const Case& c : cases) {
    world.SetMaxDestroyPerFrame(c.limit);
    for (int i = 0; i < 5; ++i) ListsSpawn(world, 0.0)->RequestDestroyWithDelay(1);
    std::vector<uint32_t> left;
    for (int frame = 0; frame < 6 && !world.GetDestroyList().IsEmpty(); ++frame) {
      world.ProcessDeferredDestroy();
      left.push_back(world.GetDestroyList().GetCount());
    }
    EXPECT_EQ(left, c.left) << c.limit;
  }
  EXPECT_EQ(world.GetObjectCount(), 0u);
}

TEST_F(WorldListsTest, DestroyDelaysAndUnreadyModifiers) {
  Gao* delayed = ListsSpawn(world, 0.0);
  delayed->RequestDestroyWithDelay(3);
  Gao* stuck = ListsSpawn(world, 0.0, false);
  stuck->RequestDestroyWithDelay(1);
  Gao* quick = ListsSpawn(world, 0.0);
  quick->RequestDestroyWithDelay(1);
  // A loaded object is only switched off.
  Gao* loaded = new Gao();
  loaded->AddModifier(new ListsCostlyModifier(0.0));
  world.AddObject(loaded);
  loaded->RequestDestroyWithDelay(1);
  EXPECT_FALSE(loaded->IsApplied());
  EXPECT_EQ(world.GetDestroyList().Find(loaded), -1);

  for (int frame = 1; frame <= 4; ++frame) {
    world.ProcessDeferredDestroy();
    const bool delayedGone = world.GetDestroyList().Find(delayed) < 0;
    EXPECT_EQ(delayedGone, frame == 4) << frame;  // three frames of delay, destroyed in the fourth
    EXPECT_EQ(world.GetDestroyList().Find(quick) < 0, frame >= 2) << frame;
    EXPECT_GE(world.GetDestroyList().Find(stuck), 0) << frame;  // never ready, never blocks the others
  }
  EXPECT_EQ(world.GetObjectCount(), 2u);  // stuck and loaded
  static_cast<ListsCostlyModifier*>(stuck->GetModifierAt(0))->ready_ = true;
  world.ProcessDeferredDestroy();
  EXPECT_EQ(world.GetObjectCount(), 1u);
}

TEST_F(WorldListsTest, ActivationVisitsFathersFirstAndBudgetsLoads) {
  // Objects queued as new are activated in order, an initial father before
  // its child and only once.
  Gao* father = new Gao();
  Gao* child = new Gao();
  ASSERT_TRUE(child->CreateHierarchyLink(father, father));
  for (Gao* o : {child, father}) {
    o->AddModifier(new ListsCostlyModifier(0.002));
    world.AddObject(o);
  }
  child->QueueAsNew();
  father->QueueAsNew();
  world.ActivateNewObjects(2);
  EXPECT_EQ(world.GetActivatedNewList().GetCount(), 2u);
  EXPECT_EQ(world.GetActivatedNewList()[0], father);
  EXPECT_EQ(world.GetActivatedNewList()[1], child);
  EXPECT_EQ(father->mu32_StateFlags & Gao::kStateQueuedNew, 0u);
  EXPECT_TRUE(child->IsApplied());

  // A load's activation stops once the budget is spent; the rest waits in
  // the deferred buffer for the next call.
  class SlowActivation : public Modifier {
   public:
    void Reinit() override {
      wft::AdvanceClock(0.002);
      Modifier::Reinit();
    }
  };
  std::vector<Gao*> batch;
  for (int i = 0; i < 10; ++i) {
    Gao* o = new Gao();
    o->AddModifier(new SlowActivation());
    world.AddObject(o);
    o->QueueAsNew();
    batch.push_back(o);
  }
  WorldManagerTestAccess::ActivatedNewList(world).Clear();
  world.ActivateNewObjects(1);
  // A load's pass queues every root of the world again: the two quick
  // objects first, then 2, 4, 6 ms of slow ones: it stops after the third.
  EXPECT_EQ(world.GetActivatedNewList().GetCount(), 5u);
  EXPECT_EQ(world.GetDeferredObjectBuffer().GetCount(), 7u);
  int calls = 1;
  while (world.GetDeferredObjectBuffer().GetCount() != 0 && calls < 10) {
    world.ActivateNewObjects(2);
    ++calls;
  }
  EXPECT_EQ(world.GetActivatedNewList().GetCount(), 12u);
  EXPECT_EQ(calls, 4);
}

TEST_F(WorldListsTest, DuplicatesAndPlaceholders) {
  ListsPreloader preloader;
  ScopedPreloader scope(&preloader);
  Gao* source = new Gao();
  source->AddModifier(new TestModifier(3, 1, Modifier::kCapApply));
  source->SetPos({1, 2, 3});
  world.AddObject(source);

  constexpr big::Key kPlaceholderKey = 0x02000010;
  Gao* copy = world.DuplicateGao(source, nullptr, kPlaceholderKey);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, source);
  EXPECT_EQ(copy->GetModifierCount(), 1u);
  EXPECT_NE(copy->GetModifierAt(0), source->GetModifierAt(0));
  EXPECT_TRUE(copy->mu32_StateFlags & Gao::kStateSpawned);
  EXPECT_EQ(copy->GetGlobalPos()[2], 3.0f);
  EXPECT_EQ(preloader.GetObject(kPlaceholderKey), copy);
  // A live object under the key is returned unchanged.
  EXPECT_EQ(world.DuplicateGao(source, nullptr, kPlaceholderKey), copy);

  // Destroyed, it stays registered as a placeholder that the next
  // duplicate with the key takes back.
  copy->Destroy(false, false);
  EXPECT_EQ(world.GetPlaceholderList().GetCount(), 1u);
  EXPECT_FALSE(copy->HasTransforms());
  EXPECT_EQ(preloader.GetObject(kPlaceholderKey), copy);
  Gao* again = world.DuplicateGao(source, nullptr, kPlaceholderKey);
  EXPECT_EQ(again, copy);
  EXPECT_TRUE(again->HasTransforms());
  EXPECT_EQ(world.GetPlaceholderList().GetCount(), 0u);

  // Other keys go for good.
  Gao* plain = world.DuplicateGao(source, nullptr, 0x01000020);
  plain->Destroy(false, false);
  EXPECT_EQ(world.GetPlaceholderList().GetCount(), 0u);
  EXPECT_EQ(preloader.GetObject(0x01000020), nullptr);

  // A spawned copy destroyed by request leaves the preloader too when the
  // deferred destruction reaches it.
  Gao* requested = world.DuplicateGao(source, nullptr, 0x01000030);
  requested->RequestDestroyWithDelay(1);
  world.ProcessDeferredDestroy();
  EXPECT_EQ(preloader.GetObject(0x01000030), requested);
  world.ProcessDeferredDestroy();
  EXPECT_EQ(preloader.GetObject(0x01000030), nullptr);
  EXPECT_EQ(world.GetDestroyList().GetCount(), 0u);
}

TEST_F(WorldListsTest, ShutdownPassesObjectsThePreloaderStillHolds) {
  ListsPreloader preloader;
  ScopedPreloader scope(&preloader);
  Gao* held = ListsSpawn(world, 0.0);
  ListsSpawn(world, 0.0);
  ListsSpawn(world, 0.0);
  preloader.held = held;
  world.Shutdown();  // ends, with the held object left alone
  preloader.held = nullptr;
  EXPECT_EQ(world.GetObjectCount(), 0u);  // the lists are freed
  held->Destroy(false, true);
}

TEST_F(WorldListsTest, HierarchyPassSwitchesApplyOffOutsideTheWorld) {
  struct Case {
    mth::Vector3 pos;
    bool applied;
  } cases[] = {{{0, 0, 1999}, true},  {{0, 0, 2500}, false},  {{10001, 0, 0}, false},
               {{0, -10001, 0}, false}, {{9999, -9999, -1999}, true}};
  for (const Case& c : cases) {
    Gao* o = new Gao();
    world.AddObject(o);
    o->ActivateNewObject();
    o->SetPos(c.pos);
    world.QueueHierarchyUpdate(o);
    world.QueueHierarchyUpdate(o);  // once only
    EXPECT_EQ(world.GetHierarchyUpdateList().GetCount(), 1u);
    world.RunHierarchyUpdates();
    EXPECT_EQ(o->IsApplied(), c.applied) << c.pos[0] << " " << c.pos[1] << " " << c.pos[2];
    EXPECT_EQ(o->mu32_StateFlags & Gao::kStateInHierarchyList, 0u);
  }
  // A null entry in the previous-transform list is dropped.
  WorldManagerTestAccess::PreviousTransformList(world).Append(nullptr);
  world.StorePreviousTransforms();
  EXPECT_EQ(world.GetPreviousTransformList().Find(nullptr), -1);
}

TEST_F(WorldListsTest, RegisteredVariablesFollowTheirTargets) {
  int ownerA = 0, ownerB = 0, target = 0, other = 0;
  // Script variables are 4-byte words; their neighbours must survive.
  uint32_t slots[5] = {0xAAAAAAAA, 11, 12, 13, 0xBBBBBBBB};
  ASSERT_TRUE(world.RegisterVariable(&ownerA, &slots[1], 7, &target));
  ASSERT_TRUE(world.RegisterVariable(&ownerB, &slots[2], 7, &target));
  ASSERT_TRUE(world.RegisterVariable(&target, &slots[3], 7, &other));
  world.UnregisterVariablesOf(7, &target);
  // Both variables naming the dying target read 0; the record the target
  // owned disappears without its variable being touched.
  EXPECT_EQ(slots[1], 0u);
  EXPECT_EQ(slots[2], 0u);
  EXPECT_EQ(slots[3], 13u);
  EXPECT_EQ(slots[0], 0xAAAAAAAAu);
  EXPECT_EQ(slots[4], 0xBBBBBBBBu);
  EXPECT_EQ(world.GetRegisteredVariableCount(), 0u);
  world.UnregisterVariablesOf(7, &other);
  EXPECT_EQ(slots[3], 13u);  // its record went with its owner

  // Exact removal: every field must match; the last record fills the gap.
  slots[1] = 21;
  ASSERT_TRUE(world.RegisterVariable(&ownerA, &slots[1], 2, &target));
  ASSERT_TRUE(world.RegisterVariable(&ownerB, &slots[2], 2, &target));
  EXPECT_FALSE(world.UnregisterVariable(&ownerA, &slots[1], 1, &target));
  EXPECT_FALSE(world.UnregisterVariable(&ownerA, &slots[2], 2, &target));
  EXPECT_TRUE(world.UnregisterVariable(&ownerA, &slots[1], 2, &target));
  EXPECT_EQ(world.GetRegisteredVariableCount(), 1u);
  world.UnregisterVariablesOf(2, &target);
  EXPECT_EQ(slots[1], 21u);
  EXPECT_EQ(slots[2], 0u);

  // The table holds 256 records; the 257th is refused.
  for (uint32_t i = 0; i < WorldManager::kMaxRegisteredVariables; ++i)
    ASSERT_TRUE(world.RegisterVariable(&ownerA, &slots[1], 2, &other)) << i;
  EXPECT_FALSE(world.RegisterVariable(&ownerA, &slots[1], 2, &other));
  world.UnregisterVariablesOf(2, &ownerA);
  EXPECT_EQ(world.GetRegisteredVariableCount(), 0u);
}

TEST_F(WorldListsTest, DyingObjectsAndModifiersClearTheVariablesNamingThem) {
  Gao* owner = ListsSpawn(world, 0.0);
  Gao* target = ListsSpawn(world, 0.0);
  auto* modifier = new ListsCostlyModifier(0.0);
  uint32_t onObject = 0x1234, onModifier = 0x5678, owned = 0x9ABC;
  ASSERT_TRUE(world.RegisterVariable(owner, &onObject, RegisteredVariable::kKindObject, target));
  ASSERT_TRUE(world.RegisterVariable(owner, &onModifier, RegisteredVariable::kKindModifier, modifier));
  ASSERT_TRUE(world.RegisterVariable(target, &owned, RegisteredVariable::kKindObject, owner));
  // The same pointer under the other kind is not its target.
  ASSERT_TRUE(world.RegisterVariable(owner, &owned, RegisteredVariable::kKindModifier, target));
  target->Destroy(false, false);
  EXPECT_EQ(onObject, 0u);
  EXPECT_EQ(owned, 0x9ABCu);  // owned by the dead object: dropped, untouched
  EXPECT_EQ(world.GetRegisteredVariableCount(), 2u);
  modifier->Unregister(true);
  EXPECT_EQ(onModifier, 0u);
  EXPECT_EQ(world.GetRegisteredVariableCount(), 1u);
}

TEST(WorldVersionTest, RecordParsesAndDamagedRecordsStayInBounds) {
  WorldManager world;
  world.BuildVersionText();
  EXPECT_STREQ(world.GetVersionText(), "Tarsk v16.1.0 (Optimized) - CL Eng 976");
  WorldManagerTestAccess::SetChangeLists(world, 12, 34);
  world.BuildVersionText();
  EXPECT_STREQ(world.GetVersionText(), "Tarsk v16.1.0 (Optimized) - CL Eng 976 - CL Ai 12 - CL Bf 34");

  // Third number 1 (the tag follows a hyphen) and pre-release 2.
  const std::string prefix("\x24\x80\x58\x24\x80\x40\x24\xB5", 8);
  const std::string pre = prefix + "TSK.0000000003.0000000004.0000066048.00000000005.";
  world.ParseVersionRecord(pre.data(), static_cast<uint32_t>(pre.size()));
  WorldManagerTestAccess::SetChangeLists(world, 0, 0);
  world.BuildVersionText();
  EXPECT_STREQ(world.GetVersionText(), "Tarsk v3.4.1-TSK-pre2 (Optimized) - CL Eng 5");

  // Damaged records: truncated, no separators, garbage, too long. Nothing
  // is read beyond the record and missing fields read as 0.
  const std::string damaged[] = {prefix + "TS", prefix + "TSK.12", prefix + "TSK.7777777777777777777777777777",
                                 prefix + "TSK.xx.yy", std::string(300, '9'), std::string()};
  for (const std::string& record : damaged) {
    std::vector<char> exact(record.begin(), record.end());  // no terminator behind it
    world.ParseVersionRecord(exact.data(), static_cast<uint32_t>(exact.size()));
    world.BuildVersionText();
    EXPECT_EQ(std::string(world.GetVersionText()).rfind("Tarsk v", 0), 0u);
    EXPECT_LT(std::strlen(world.GetVersionText()), WorldManager::kVersionTextSize);
  }
  world.ParseVersionRecord(damaged[1].data(), static_cast<uint32_t>(damaged[1].size()));
  EXPECT_EQ(world.GetVersionMajor(), 12u);
  EXPECT_EQ(world.GetVersionMinor(), 0u);

  // This program carries no version resource on this platform.
  WorldManagerTestAccess::SetModuleVersion(world, 7);
  world.ReadModuleVersion();
  EXPECT_EQ(world.GetModuleVersion(), 0u);
}

}  // namespace

namespace {

TEST_F(WorldListsTest, CapabilityChangesMoveTheObjectBetweenLists) {
  Gao* o = new Gao();
  o->mu8_RenderRank = 3;
  ASSERT_TRUE(world.AddObject(o));
  EXPECT_EQ(world.GetApplyList(o->mu8_ApplyRank).GetCount(), 0u);
  // A modifier merged at run time brings its capabilities; the object
  // enters the lists they ask for, and leaves them with the modifier.
  TestModifier source(3, 1, Modifier::kCapApply | Modifier::kCapPrepareFrame | Modifier::kCapViewpoint);
  o->MergeModifier(&source, false);
  EXPECT_EQ(world.GetApplyList(o->mu8_ApplyRank).Find(o), 0);
  EXPECT_EQ(world.GetRenderList(3).Find(o), 0);
  EXPECT_EQ(world.GetModifierDrivenList().Find(o), 0);
  o->RemoveMergedModifiers();
  EXPECT_EQ(world.GetApplyList(o->mu8_ApplyRank).Find(o), -1);
  EXPECT_EQ(world.GetRenderList(3).Find(o), -1);
  EXPECT_EQ(world.GetModifierDrivenList().Find(o), -1);
  EXPECT_EQ(o->mu32_ControlFlags & (Gao::kCtrlInApplyList | Gao::kCtrlInRenderList | Gao::kCtrlViewList), 0u);
}

}  // namespace
