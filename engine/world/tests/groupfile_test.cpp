// The group modifier's file: its members by key or a shared object list,
// loaded with a world from memory, and damaged files refused.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testsupport/modifiers/modifierwriters.h"
#include "world/gaolist.h"
#include "world/group.h"
#include "worldloadingtestsupport.h"

namespace {

constexpr uint32_t kOwnerKey = 0x30100, kGroupKey = 0x30200, kListKey = 0x30300;
constexpr uint32_t kMemberKeys[2] = {0x30401, 0x30402};

class GroupFileTest : public wlt::LoadingFixture {
 protected:
  void SetUp() override {
    wlt::LoadingFixture::SetUp();
    ModifierKindRegistry::SetFactory(Modifier_GRP::kKind, &factory_);
    ModifierKindRegistry::RegisterAll();
  }
  void TearDown() override {
    wlt::LoadingFixture::TearDown();
    ModifierKindRegistry::SetFactory(Modifier_GRP::kKind, nullptr);
  }
  // A world of the owner (carrying the group) and, when listed, the
  // members; the members' files exist either way. Loaded at once.
  Modifier_GRP* LoadOwnerWith(const std::vector<uint8_t>& groupFile, bool membersInWorld) {
    vazizirtest::WorldSpec world;
    world.m_Objects.push_back(kOwnerKey);
    vazizirtest::ObjectSpec owner;
    owner.m_Modifiers = {{kGroupKey, static_cast<uint16_t>(Modifier_GRP::kKind)}};
    files.Add(kOwnerKey, vazizirtest::WriteObject(owner));
    for (uint32_t key : kMemberKeys) {
      files.Add(key, vazizirtest::WriteObject({}));
      if (membersInWorld) world.m_Objects.push_back(key);
    }
    files.Add(kGroupKey, groupFile);
    files.Add(0x30001, vazizirtest::WriteWorld(world));
    files.Add(0x30000, vazizirtest::WriteGroup({{0x30001, vazizirtest::kGroupRefWorld, 0, false, {0, 0, 0}}}));
    EXPECT_EQ(manager->LoadGroup(0x30000, false, big::InvalidKey), 1u);
    Gao* o = static_cast<Gao*>(loa::g_pInterface->GetObject(kOwnerKey));
    return o != nullptr ? Modifier_GRP::GroupOf(o, 0) : nullptr;
  }
  static std::vector<uint32_t> MemberKeys(const Modifier_GRP* group) {
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < group->GetMemberCount(); ++i) keys.push_back(group->GetMember(i)->m_Key);
    return keys;
  }

  ModifierKindFactoryOf<Modifier_GRP> factory_;
};

TEST_F(GroupFileTest, MembersFollowTheFileOrderWithoutHoles) {
  // The unused words and reserved bytes hold anything.
  modtest::GroupSpec spec;
  spec.m_Members = {kMemberKeys[0], 0, kMemberKeys[1]};
  spec.m_Filler = 0xAB;
  Modifier_GRP* group = LoadOwnerWith(modtest::WriteGroupFile(spec, 2), false);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->mp_SharedData, nullptr);
  EXPECT_EQ(MemberKeys(group), (std::vector<uint32_t>{kMemberKeys[0], kMemberKeys[1]}));
  for (Gao* member : group->m_Members) {
    EXPECT_EQ(member->mp_GroupFather, group);
    EXPECT_EQ(member->mp_World, group->GetOwnerGao()->mp_World);
    // Members the world did not list enter the world's lists with it.
    EXPECT_NE(member->mu32_StateFlags & Gao::kStateInWorldLists, 0u);
    bool listed = false;
    for (uint32_t i = 0; i < manager->GetObjectList().GetCount(); ++i)
      listed = listed || manager->GetObjectList()[i] == member;
    EXPECT_TRUE(listed) << std::hex << member->m_Key;
  }
  EXPECT_EQ(manager->GetQueuedGroupMemberCount(), 0u);
  EXPECT_EQ(group->mu32_HoleCount, 1u);
  EXPECT_EQ(std::string(group->mac_HoleText), "[GRP]ERR5029: GRP modifier $k00030200 contains a hole.\n");
  EXPECT_TRUE(group->HasOwnMembers());
}

TEST_F(GroupFileTest, VersionZeroTakesItsMembersFromTheSharedList) {
  files.Add(kListKey, modtest::WriteObjectListFile({kMemberKeys[1], kMemberKeys[0]}));
  modtest::GroupSpec spec;
  spec.m_SharedKey = kListKey;
  spec.m_Members = {kMemberKeys[0]};  // a version-0 file has no member list
  Modifier_GRP* group = LoadOwnerWith(modtest::WriteGroupFile(spec, 0), true);
  ASSERT_NE(group, nullptr);
  ASSERT_NE(group->mp_SharedData, nullptr);
  EXPECT_TRUE(group->m_Members.empty());
  EXPECT_FALSE(group->HasOwnMembers());
  EXPECT_EQ(MemberKeys(group), (std::vector<uint32_t>{kMemberKeys[1], kMemberKeys[0]}));
}

TEST_F(GroupFileTest, AnEmptyMemberListLeavesTheGroupEmpty) {
  Modifier_GRP* group = LoadOwnerWith(modtest::WriteGroupFile({}, 1), false);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetMemberCount(), 0u);
  EXPECT_EQ(group->mu32_HoleCount, 0u);
}

// The reader alone, on files cut at every length and scrambled: a group
// is made only from a whole file, and nothing is read out of bounds.
TEST(GroupFileReader, DamagedFilesGiveNoGroup) {
  restest::FakeFileSystem files;
  loa::Interface* previous = loa::g_pInterface;
  loa::g_pInterface = nullptr;  // no member is asked for
  ModifierKindFactoryOf<Modifier_GRP> factory;
  ModifierKindRegistry::SetFactory(Modifier_GRP::kKind, &factory);
  ModifierKindRegistry::RegisterAll();
  auto read = [&](const std::vector<uint8_t>& bytes) {
    files.Add(kGroupKey, bytes);
    loa::Request request{kGroupKey, 0, nullptr, nullptr};
    auto* group = static_cast<Modifier_GRP*>(Modifier_GRP::ReadResource(&request.m_Key));
    const bool made = group != nullptr;
    if (group != nullptr) group->Unregister(true);
    return made;
  };
  modtest::GroupSpec spec;
  spec.m_Members = {kMemberKeys[0], kMemberKeys[1]};
  for (uint16_t version : {0, 1, 2}) {
    const std::vector<uint8_t> whole = modtest::WriteGroupFile(spec, version);
    EXPECT_TRUE(read(whole)) << version;
    for (size_t n = 0; n < whole.size(); ++n)
      EXPECT_FALSE(read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))))
          << version << " cut at " << n;
  }
  // A member count past the end is refused before anything is made.
  std::vector<uint8_t> huge = modtest::WriteGroupFile(spec, 2);
  const size_t countAt = huge.size() - (4 + 8 * 2 + 64 + 4);
  huge[countAt + 3] = 0x40;
  EXPECT_FALSE(read(huge));
  std::mt19937 random(7);
  const std::vector<uint8_t> whole = modtest::WriteGroupFile(spec, 2);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> scrambled = whole;
    for (int k = 0; k < 4; ++k) scrambled[random() % scrambled.size()] = static_cast<uint8_t>(random());
    read(scrambled);  // must neither crash nor read past the file
  }
  ModifierKindRegistry::Shutdown();
  ModifierKindRegistry::SetFactory(Modifier_GRP::kKind, nullptr);
  loa::g_pInterface = previous;
}

}  // namespace
