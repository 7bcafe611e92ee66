// The script engine's link to the world: objects by key with placeholders,
// global callbacks removed with their owner, reference handles and the
// default ray filter, reached the way scripts reach them (through the
// bound script::WorldLinkInterface).
#include <gtest/gtest.h>

#include <map>

#include "script/interpreter.h"
#include "script/services.h"
#include "script/worldlinkservice.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/globalcallback.h"
#include "world/modifier.h"
#include "world/objectfilter.h"
#include "world/worldmanager.h"

namespace {

// A preloader that knows the objects registered with it by key.
class LinkKeyedPreloader final : public restest::FakePreloader {
 public:
  void Register(big::Key key, void* object) override {
    FakePreloader::Register(key, object);
    m_Objects[key] = object;
    ++mu32_Registered;
  }
  bool Release(void* object) override {
    for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it)
      if (it->second == object) {
        m_Objects.erase(it);
        break;
      }
    return FakePreloader::Release(object);
  }
  void* GetObject(big::Key key) override {
    auto it = m_Objects.find(key);
    return it != m_Objects.end() ? it->second : nullptr;
  }
  std::map<big::Key, void*> m_Objects;
  uint32_t mu32_Registered = 0;
};

class LinkOwnerModifier final : public Modifier {
 public:
  LinkOwnerModifier() { mu32_Flags |= kApplied | kWorldModifier; }
};

void LinkCountCall(GlobalCallback* record, void*) { ++*reinterpret_cast<int*>(record->m_Data[0]); }

class WorldLinkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { script::g_pWorldLink.Set(&link_); }
  void TearDown() override { script::g_pWorldLink.Set(nullptr); }
  LinkKeyedPreloader preloader_;
  script::WorldLink link_;
};

TEST_F(WorldLinkServiceTest, KeysResolveToLoadedObjectsElsePlaceholdersOfWorldKeys) {
  {
    WorldManager world;
    Gao loaded;
    preloader_.m_Objects[0x01000010] = &loaded;
    EXPECT_EQ(script::ResolveGaoKey(big::InvalidKey), nullptr);
    EXPECT_EQ(script::ResolveGaoKey(0x01000010), &loaded);
    // A key outside the world objects' range names nothing until loaded.
    EXPECT_EQ(script::ResolveGaoKey(0x01000011), nullptr);
    EXPECT_EQ(preloader_.mu32_Registered, 0u);

    // A world object's key gets one placeholder, registered under its key
    // and kept by the world; asking again gives the same object.
    Gao* placeholder = script::ResolveGaoKey(0x02000005);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->m_Key, 0x02000005u);
    EXPECT_EQ(preloader_.m_Objects[0x02000005], placeholder);
    EXPECT_EQ(script::ResolveGaoKey(0x02000005), placeholder);
    EXPECT_EQ(preloader_.mu32_Registered, 1u);
    // The world's shutdown drops its placeholders (and their registration).
    world.Shutdown();
  }
  EXPECT_EQ(preloader_.m_Objects.count(0x02000005), 0u);
  // Without a world there is nowhere to keep a placeholder.
  EXPECT_EQ(script::ResolveGaoKey(0x02000006), nullptr);
  EXPECT_EQ(preloader_.mu32_Registered, 1u);
}

TEST_F(WorldLinkServiceTest, CallbacksReferencesAndFilterGoToTheWorld) {
  WorldManager world;
  LinkOwnerModifier owner, other;
  int ownerCalls = 0, otherCalls = 0;
  const uintptr_t ownerData[4] = {reinterpret_cast<uintptr_t>(&ownerCalls), 0, 0, 0};
  const uintptr_t otherData[4] = {reinterpret_cast<uintptr_t>(&otherCalls), 0, 0, 0};
  world.AddGlobalCallback(&owner, 3, LinkCountCall, GlobalCallbackKind::kAfterApply, ownerData, 0);
  world.AddGlobalCallback(&other, 3, LinkCountCall, GlobalCallbackKind::kAfterApply, otherData, 0);
  world.AddGlobalCallback(&owner, 9, LinkCountCall, GlobalCallbackKind::kAfterPhysics, ownerData, 0);
  script::g_pWorldLink->RemoveGlobalCallbacksOf(&owner);
  world.CallGlobalCallbacks(GlobalCallbackKind::kAfterApply, nullptr);
  world.CallGlobalCallbacks(GlobalCallbackKind::kAfterPhysics, nullptr);
  EXPECT_EQ(ownerCalls, 0);
  EXPECT_EQ(otherCalls, 1);

  Gao object;
  const uint32_t objectRef = world.CreateObjectRef(&object);
  const uint32_t modifierRef = world.CreateModifierRef(&other);
  EXPECT_EQ(script::g_pWorldLink->ResolveObjRef(objectRef), &object);
  EXPECT_EQ(script::g_pWorldLink->ResolveMdfRef(modifierRef), &other);
  // Each handle resolves only as its own kind, and not once released.
  EXPECT_EQ(script::g_pWorldLink->ResolveMdfRef(objectRef), nullptr);
  world.ReleaseObjectRef(&object);
  EXPECT_EQ(script::g_pWorldLink->ResolveObjRef(objectRef), nullptr);
  world.ReleaseModifierRef(&other);

  script::g_pWorldLink->AddRayFilterEntry(2, 11, 12, 13, 14);
  script::g_pWorldLink->AddRayFilterEntry(2, 21, 22, 23, 24);
  script::g_pWorldLink->AddRayFilterEntry(4, 1, 2, 3, 4);
  const ObjectFilter* filter = world.GetDefaultFilter();
  EXPECT_EQ(filter->mau32_Counts[2], 2u);
  EXPECT_EQ(filter->mau32_Counts[4], 1u);
  EXPECT_EQ(filter->maa_Conditions[2][1].mau32_Words[0], 21u);
  EXPECT_EQ(filter->maa_Conditions[2][1].mau32_Words[3], 24u);
  script::g_pWorldLink->ClearRayFilter();
  EXPECT_EQ(filter->mau32_Counts[2], 0u);
  EXPECT_EQ(filter->mau32_Counts[4], 0u);
  // Sectors that no loaded world owns are never inactive.
  EXPECT_FALSE(script::g_pWorldLink->IsSectorInactive(7));
  EXPECT_FALSE(script::g_pWorldLink->AreScriptCallbacksOn());
}

void LinkCountNode(ModifierCallback* node, void*) { ++*reinterpret_cast<int*>(node->m_Data[0]); }

// The script services' callbacks for the script facade: nodes with the
// script routine on a modifier's list, and world records through the bound
// world link; nothing reaches a world that is not linked.
TEST_F(WorldLinkServiceTest, ScriptServicesCallbacksReachTheModifierListAndTheLinkedWorld) {
  script::Services services;
  LinkOwnerModifier owner, holder;
  int signal = 0;  // stands for the caller's callback description
  WorldManager world;

  GlobalCallback* record = static_cast<GlobalCallback*>(services.AddGlobalCallback(GlobalCallbackKind::kAfterApply, &owner, &signal));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterApply), 1u);
  EXPECT_EQ(record->mp_Function, AIInterpreter::RunGlobalCallback);
  EXPECT_EQ(record->mp_Owner, &owner);
  EXPECT_EQ(record->m_Data[1], reinterpret_cast<uintptr_t>(&signal));
  EXPECT_EQ(record->mu32_Ownership, 0u);  // the description stays the caller's
  EXPECT_EQ(services.AddGlobalCallback(GlobalCallbackKind::kAfterApply, &owner, nullptr), nullptr);
  services.RemoveGlobalCallback(record);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterApply), 0u);
  for (uint32_t kind : {GlobalCallbackKind::kAfterApply, GlobalCallbackKind::kAfterPhysics})
    ASSERT_NE(services.AddGlobalCallback(kind, &owner, &signal), nullptr);
  ASSERT_NE(services.AddGlobalCallback(GlobalCallbackKind::kAfterApply, &holder, &signal), nullptr);
  services.RemoveGlobalCallbacksOf(&owner);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterApply), 1u);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterPhysics), 0u);
  services.RemoveGlobalCallbacksOf(&holder);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterApply), 0u);

  // Object callbacks: a node of the script routine, raised by key.
  auto* node = static_cast<ModifierCallback*>(services.AddObjectCallback(&holder, &owner, 0x42, &signal));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->mp_Function, AIInterpreter::RunNodeCallback);
  EXPECT_EQ(node->mu32_Key, 0x42u);
  EXPECT_EQ(node->m_Data[0], reinterpret_cast<uintptr_t>(&owner));
  EXPECT_EQ(node->m_Data[1], reinterpret_cast<uintptr_t>(&signal));
  EXPECT_EQ(services.AddObjectCallback(nullptr, &owner, 0x42, &signal), nullptr);
  EXPECT_EQ(services.AddObjectCallback(&holder, &owner, 0x42, nullptr), nullptr);
  int counted = 0;
  ModifierCallback* counter = holder.AddCallback(LinkCountNode, 0x43, reinterpret_cast<uintptr_t>(&counted));
  services.CallObjectCallbacks(&holder, 0x43, nullptr);
  services.CallObjectCallbacks(&holder, 0x44, nullptr);
  EXPECT_EQ(counted, 1);
  // Removal marks the script node; it goes at the list's next walk. A node
  // of another routine is not the facade's to remove.
  services.RemoveObjectCallback(node);
  services.RemoveObjectCallback(counter);
  EXPECT_NE(node->mu8_State & ModifierCallback::kRemovalPending, 0);
  services.CallObjectCallbacks(&holder, 0x43, nullptr);
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(holder.mp_Callbacks, counter);
  EXPECT_EQ(counter->mp_Next, nullptr);

  // Without a world link there is no world to add to or remove from.
  script::g_pWorldLink.Set(nullptr);
  EXPECT_EQ(services.AddGlobalCallback(GlobalCallbackKind::kAfterApply, &owner, &signal), nullptr);
  services.RemoveGlobalCallbacksOf(&owner);
  services.RemoveGlobalCallback(nullptr);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kAfterApply), 0u);
}

}  // namespace
