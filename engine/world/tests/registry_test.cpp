/*
 * Checks the registry that maps a modifier kind id to a fixed row and, once a factory has been set
 * and registration has run, to a prototype object. Loading a stored modifier looks up the kind's
 * row and calls Load on that shared prototype, so a kind without a prototype yields a failed load
 * and a null slot. The registry is reached through static calls, so its state outlives a test:
 * whoever sets a factory has to shut the registry down and take the factory out again. The last
 * tests cover the order of modifiers on an object and the kinds that the world itself supplies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kernel/big/resourcetypetable.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/group.h"
#include "world/modifierkindregistry.h"
#include "world/network.h"
#include "world/text.h"
#include "world/worldmanager.h"
#include "worldtestsupport.h"

namespace {

// The registry calls Load and RegisterAILibrary on the one prototype, so the counts pile up there
// and the tests read them through Find(3)->mp_Prototype.
class LoadingKind : public Modifier {
 public:
  LoadingKind() { mu32_Kind = 3; }
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t) override {
    ++loads;
    lastOwner = owner;
    lastKey = key;
    *slot = nullptr;  // the preloader would fill it
    return true;
  }
  void RegisterAILibrary() override { ++libraries; }
  int loads = 0, libraries = 0;
  void* lastOwner = nullptr;
  uint32_t lastKey = 0;
};

class LoadingKindFactory : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) LoadingKind; }
};

// Fills the registry with one kind's factory and restores it afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory is set before RegisterAll, so that it is in place when the prototypes are made.
    ASSERT_TRUE(ModifierKindRegistry::SetFactory(3, &factory));
    ModifierKindRegistry::RegisterAll();
  }
  void TearDown() override {
    ModifierKindRegistry::Shutdown();
    // The registry holds a pointer to a member of this fixture, which dies after the test, so the
    // row must be emptied here.
    ModifierKindRegistry::SetFactory(3, nullptr);
  }
  LoadingKindFactory factory;
};

TEST(ModifierKindRows, FixedDataMatchesTheResourceTypeTable) {
  uint32_t count = 0;
  const ModifierKindRecord* rows = ModifierKindRegistry::GetRecords(&count);
  ASSERT_EQ(count, 48u);
  const std::set<uint32_t> missing = {12, 25, 26, 27, 29, 30, 31, 32, 33, 34, 37, 38, 43, 46, 47, 48, 49,
                                      50, 51, 54, 55, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 70, 71, 72,
                                      73, 74, 75, 76, 77, 78};
  // Walks the ids 0 to 87 beside the rows, stepping over the 40 missing ones: after the row of id
  // 11 the counter reaches 12, skips it, and the next row must be 13. 48 rows and 40 gaps end at
  // 88.
  uint32_t expectedId = 0;
  for (uint32_t i = 0; i < count; ++i) {
    while (missing.count(expectedId)) ++expectedId;
    EXPECT_EQ(rows[i].mu32_KindId, expectedId);
    EXPECT_EQ(rows[i].mu32_SortKey, 255u);
    EXPECT_EQ(std::strncmp(rows[i].mpsz_KindName, "VeZ_ENGTYPE_", 12), 0);
    // Kind 17, the base, is the one row without a resource type; the others must be valid indices,
    // as the lookup of kind 68 below relies on.
    if (rows[i].mu32_KindId == 17) {
      EXPECT_EQ(rows[i].mu32_ResourceType, ResourceTypeTable::kNotFound);
    } else {
      ASSERT_LT(rows[i].mu32_ResourceType, ResourceTypeTable::kRowCount) << rows[i].mpsz_KindName;
    }
    ++expectedId;
  }
  EXPECT_EQ(expectedId, 88u);
  const auto* row = ModifierKindRegistry::Find(68);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(ResourceTypeTable::GetRows()[row->mu32_ResourceType].ma_Extension, ".mtn");
  EXPECT_STREQ(row->mpsz_Prefix, "PHY_Object");
  EXPECT_EQ(ModifierKindRegistry::Find(21)->mu32_Flags & ModifierKindRegistry::kFlagKeepOld,
            ModifierKindRegistry::kFlagKeepOld);
  EXPECT_EQ(ModifierKindRegistry::Find(12), nullptr);
  // Find answers null for an id without a row, while FindOrBase falls back to the base row, for a
  // gap such as 12 as well as for an id past the end.
  EXPECT_EQ(ModifierKindRegistry::FindOrBase(12)->mu32_KindId, 17u);
  EXPECT_EQ(ModifierKindRegistry::FindOrBase(1000)->mu32_KindId, 17u);
  EXPECT_EQ(ModifierKindRegistry::GetResourceType(1000), ResourceTypeTable::kNotFound);
}

TEST_F(RegistryTest, PrototypesComeOnlyFromRegisteredFactories) {
  uint32_t count = 0;
  const ModifierKindRecord* rows = ModifierKindRegistry::GetRecords(&count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = rows[i].mu32_KindId;
    EXPECT_EQ(rows[i].mp_Prototype != nullptr, id == 3 || id == 17) << id;
  }
  EXPECT_FALSE(ModifierKindRegistry::SetFactory(12, &factory));  // no row
  EXPECT_FALSE(ModifierKindRegistry::SetFactory(17, &factory));  // the base is built in
  ModifierKindRegistry::RegisterLibraries();
  EXPECT_EQ(static_cast<LoadingKind*>(ModifierKindRegistry::Find(3)->mp_Prototype)->libraries, 1);
}

TEST_F(RegistryTest, StoredModifiersLoadThroughTheirKindOrAsNothing) {
  Gao* owner = new Gao;
  // The slot starts as a non-null dummy that is never dereferenced, so a null afterwards proves
  // that the load wrote to it.
  Modifier* slot = reinterpret_cast<Modifier*>(uintptr_t(1));
  auto* visual = static_cast<LoadingKind*>(ModifierKindRegistry::Find(3)->mp_Prototype);
  EXPECT_TRUE(ModifierKindRegistry::LoadModifier(3, owner, 0x99, &slot, 0x10));
  EXPECT_EQ(visual->loads, 1);
  EXPECT_EQ(visual->lastKey, 0x99u);
  // A kind with a row but no prototype, an unknown kind (falls back to the
  // base, whose load gives nothing) and kind 17 itself.
  for (uint32_t kind : {4u, 12u, 500u, 17u}) {
    slot = reinterpret_cast<Modifier*>(uintptr_t(1));
    EXPECT_FALSE(ModifierKindRegistry::LoadModifier(kind, owner, 0x99, &slot, 0x10)) << kind;
    EXPECT_EQ(slot, nullptr) << kind;
  }
  EXPECT_EQ(visual->loads, 1);
  delete owner;
}

TEST_F(RegistryTest, ObjectKeepsModifiersInSortOrderWithInsertionOrderWithinAKey) {
  Gao* o = new Gao;
  // All rows share sort key 255, so these three tie and must stay in the order they were added,
  // not in the order of their kind ids.
  auto* a = new TestModifier(500);  // unknown: base record's key
  auto* b = new TestModifier(3);
  auto* c = new TestModifier(21);
  o->AddModifier(a);
  o->AddModifier(b);
  o->AddModifier(c);
  EXPECT_EQ(o->GetModifierAt(0), a);
  EXPECT_EQ(o->GetModifierAt(1), b);
  EXPECT_EQ(o->GetModifierAt(2), c);
  o->DestroyAllModifiers();
  EXPECT_EQ(o->GetModifierCount(), 0u);
  delete o;
}

TEST(WorldKindFactories, TheWorldFillsItsOwnKindsAndFreesThem) {
  WorldManager world;
  world.RegisterModifierKinds();
  EXPECT_NE(dynamic_cast<Modifier_GRP*>(ModifierKindRegistry::Find(4)->mp_Prototype), nullptr);
  EXPECT_NE(dynamic_cast<Modifier_NET*>(ModifierKindRegistry::Find(5)->mp_Prototype), nullptr);
  Modifier* text = ModifierKindRegistry::Find(8)->mp_Prototype;
  ASSERT_NE(dynamic_cast<Modifier_TXT*>(text), nullptr);
  // The text kind starts its load through the preloader.
  Modifier* slot = nullptr;
  EXPECT_FALSE(ModifierKindRegistry::LoadModifier(8, nullptr, 0x99, &slot, 0));  // no preloader bound
  world.FreeModifierKinds();
  EXPECT_EQ(ModifierKindRegistry::Find(8)->mp_Prototype, nullptr);
  // Registering again brings no prototype back, which shows that the world took out its factories
  // too and not just the objects they made.
  ModifierKindRegistry::RegisterAll();
  EXPECT_EQ(ModifierKindRegistry::Find(4)->mp_Prototype, nullptr);
  ModifierKindRegistry::Shutdown();
}

}  // namespace
