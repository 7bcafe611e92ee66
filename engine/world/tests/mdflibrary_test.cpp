// The MDF_ script library through its native entries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "worldtestsupport.h"
#include "world/mdflibrary.h"
#include "world/worldmanager.h"

namespace {

// Stands in for a modifier with integer parameters. SetInt stores the key and value it is given
// and GetInt answers key + 1, so a test can see which key the native entries built from their
// arguments.
class MdfParamModifier : public TestModifier {
 public:
  MdfParamModifier() : TestModifier(12) {}
  void SetInt(uint64_t key, uint32_t value, uint32_t) override { ints.push_back({key, value}); }
  uint32_t GetInt(uint64_t key) override { return static_cast<uint32_t>(key) + 1; }
  std::vector<std::pair<uint64_t, uint32_t>> ints;
};

// Gives each test a world, an owner object and one modifier of kind 12. The owner gets the
// modifier through AddModifier, and the test sets the back pointer itself because the entries look
// at the owner's flags.
class MdfTest : public ::testing::Test {
 protected:
  MdfTest() {
    owner.AddModifier(m = new TestModifier(12, 3));
    m->mp_Owner = &owner;
  }
  // The body runs before the members are destroyed, so the modifiers go while both the owner and
  // the world still exist.
  ~MdfTest() override { owner.DestroyAllModifiers(); }
  WorldManager world;
  Gao owner;
  TestModifier* m;
};

TEST_F(MdfTest, TheTableHoldsThirtyFunctionsWithTheirIds) {
  uint32_t count = 0;
  const mdf::FunctionEntry* functions = mdf::GetFunctions(&count);
  ASSERT_EQ(count, 30u);
  std::set<std::string> names;
  for (uint32_t k = 0; k < count; ++k) {
    // Ids step by 0x10000 and keep 0xFFFF in the low half: entry 0 is 0x3A9AFFFF, entry 27 is
    // 0x3AB5FFFF.
    EXPECT_EQ(functions[k].mu32_Id, 0x3A9AFFFFu + k * 0x10000u);
    EXPECT_EQ(functions[k].mu32_Kind, 4u);
    EXPECT_NE(functions[k].mp_Native, nullptr);
    names.insert(functions[k].mpsz_Name);
  }
  // The set drops duplicates, so 30 names left means no two entries share one.
  EXPECT_EQ(names.size(), 30u);
  EXPECT_STREQ(functions[27].mpsz_Name, "MDF_ControlApplySetCinematicRestore");
}

TEST_F(MdfTest, ApplySwitchNotifiesOnlyALiveOwnerAndOnlyOnChange) {
  m->mu32_Flags |= Modifier::kApplied;
  // The owner is not applied: the flag changes silently.
  owner.mu32_ControlFlags &= ~Gao::kCtrlApplied;
  mdf::MDF_ControlApplySet(m, 0);
  EXPECT_EQ(mdf::MDF_IsApply(m), 0);
  EXPECT_TRUE(m->applied.empty());
  // A reinit brings the default back.
  m->mu32_Flags |= Modifier::kApplyDefault;
  m->Reinit();
  EXPECT_EQ(mdf::MDF_IsApply(m), 1);
  // Drops whatever Reinit recorded, so the comparison below covers only the three calls that
  // follow.
  m->applied.clear();
  owner.mu32_ControlFlags |= Gao::kCtrlApplied;
  mdf::MDF_ControlApplySet(m, 1);  // no change
  mdf::MDF_ControlApplySet(m, 0);
  // Any non-zero value counts as on: 5 arrives at the modifier as true.
  mdf::MDF_ControlApplySet(m, 5);
  EXPECT_EQ(m->applied, (std::vector<std::pair<bool, uint32_t>>{{false, 0}, {true, 0}}));
  // Render switch: the same on the rendered bit.
  owner.mu32_ControlFlags |= Gao::kCtrlRendered;
  m->mu32_Flags |= Modifier::kRendered;
  mdf::MDF_ControlRenderSet(m, 0);
  EXPECT_EQ(mdf::MDF_IsRender(m), 0);
  EXPECT_EQ(m->rendered, (std::vector<bool>{false}));
}

TEST_F(MdfTest, CinematicListSwitchesOffOnlyWhatItSwitchedOn) {
  owner.mu32_ControlFlags |= Gao::kCtrlApplied;
  TestModifier* already = new TestModifier(13);
  owner.AddModifier(already);
  already->mp_Owner = &owner;
  already->mu32_Flags |= Modifier::kApplied;
  // Here m starts off while the other modifier starts on, so only m is really switched on by the
  // cinematic calls.
  m->mu32_Flags &= ~Modifier::kApplied;
  mdf::MDF_ControlApplySetCinematic(already, 1);
  mdf::MDF_ControlApplySetCinematic(m, 1);
  // Clearing the bit by hand makes m look off again, so the next call adds a second entry for it.
  m->mu32_Flags &= ~Modifier::kApplied;
  mdf::MDF_ControlApplySetCinematic(m, 1);  // listed twice
  EXPECT_EQ(world.GetCinematicModifiers().GetCount(), 2u);
  m->applied.clear();
  mdf::MDF_ControlApplySetCinematicRestore();
  EXPECT_EQ(mdf::MDF_IsApply(m), 0);
  // Two entries name m but only one notification comes, because the second entry finds it already
  // off.
  EXPECT_EQ(m->applied, (std::vector<std::pair<bool, uint32_t>>{{false, 0}}));
  EXPECT_EQ(mdf::MDF_IsApply(already), 1);
  EXPECT_EQ(world.GetCinematicModifiers().GetCount(), 0u);
}

TEST_F(MdfTest, HandlesIdsKeysAndLookups) {
  const uint32_t h = mdf::MDF_MdfRefGet(m);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(mdf::MDF_MdfRefGet(m), h);
  // A modifier that already has a handle keeps it: the call returns h and entry 5 stays free for
  // the next one.
  EXPECT_EQ(mdf::MDF_MdfRefSet(m, 5), h);
  EXPECT_EQ(world.ResolveModifierRef(5), nullptr);
  TestModifier other(14), third(15);
  EXPECT_EQ(mdf::MDF_MdfRefSet(&other, 5), 5u);
  EXPECT_EQ(mdf::MDF_MdfRefSet(&third, 5), 0u);  // the entry is taken
  EXPECT_EQ(world.ResolveModifierRef(5), &other);
  // This modifier is a local while the world belongs to the fixture, so its entry must go before
  // the local does.
  world.ReleaseModifierRef(&other);

  // Ids keep 16 bits, so 0x12345 is stored as 0x2345. The lookup by id further down relies on this
  // value.
  mdf::MDF_IDSet(m, 0x12345);
  EXPECT_EQ(mdf::MDF_IDGet(m), 0x2345);
  mdf::MDF_ApplyDistSet(m, 0x10010, 300);
  EXPECT_EQ(m->mu16_ApplyNear, 0x10u);
  EXPECT_EQ(m->mu16_ApplyFar, 300u);
  EXPECT_EQ(mdf::MDF_GetType(m), 12);
  EXPECT_EQ(mdf::MDF_OwnerGet(m), &owner);
  EXPECT_EQ(mdf::MDF_IsDying(m), 0);
  // Dying is read from the owner's state, not from the modifier; the bit is cleared again for the
  // checks that follow.
  owner.mu32_StateFlags |= Gao::kStateDestroyQueued;
  EXPECT_EQ(mdf::MDF_IsDying(m), 1);
  owner.mu32_StateFlags &= ~Gao::kStateDestroyQueued;
  EXPECT_EQ(mdf::MDF_Getv(m, 1, 2), mth::Vector3());

  MdfParamModifier params;
  // The key holds the second index in its high half and the first in its low half: 3 and 2 give
  // 0x20003. The read below builds 0x10004 and gets that plus one.
  mdf::MDF_Seti(&params, 3, 2, 7);
  ASSERT_EQ(params.ints.size(), 1u);
  EXPECT_EQ(params.ints[0].first, 0x20003u);
  EXPECT_EQ(mdf::MDF_Geti(&params, 4, 1), 0x10005);

  // The modifier argument: a pointer, or kind and rank of the current
  // object's (or world's) modifiers.
  EXPECT_EQ(mdf::ResolveArgument(reinterpret_cast<uintptr_t>(m), nullptr), m);
  // Bit 0 marks an encoded argument, which an aligned pointer never has set. The rank starts at
  // bit 1, bit 16 picks the world instead of the object, and the kind starts at bit 17. Kind 12,
  // rank 0 gives 0x180001.
  const uintptr_t encoded = (uintptr_t{12} << 17) | (0u << 1) | 1u;
  EXPECT_EQ(mdf::ResolveArgument(encoded, &owner), m);
  // Rank 1 asks for a second modifier of kind 12, and the owner has just one.
  EXPECT_EQ(mdf::ResolveArgument(encoded | (1u << 1), &owner), nullptr);
  EXPECT_EQ(mdf::ResolveArgument(encoded | 0x10000, &owner), nullptr);  // no current world
  EXPECT_EQ(mdf::OBJ_MDFGet(&owner, 12, 0), m);
  EXPECT_EQ(mdf::OBJ_MDFGetByID(&owner, 12, 0x2345), m);
  EXPECT_EQ(mdf::OBJ_MDFGet(nullptr, 12, 0), nullptr);
  EXPECT_EQ(mdf::WOR_MDFGetByIndex(0, 12, 0), nullptr);
  EXPECT_EQ(mdf::WOR_GetMdfWorScript(m, 12, 0), nullptr);  // not a world modifier
}

}  // namespace
