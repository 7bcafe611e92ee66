/*
 * Checks the render-parameters modifier, kind 40: its weight at a point, its parameters addressed
 * by id and index, its feature switches, its copies and its stored form. One fixture makes an
 * instance straight from a prototype; the other loads files through the kind registry and the
 * preloader. In both, the settings blocks live in the environment held by scope, and tests look
 * into it to see what a call really wrote. A modifier works on mp_Settings, while the optional
 * mp_Source keeps the loaded values that Reinit copies back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>

#include "environmenttestsupport.h"
#include "modifierfiletestsupport.h"
#include "testsupport/zev/settingspayloadwriter.h"
#include "world/gao.h"
#include "world/mdflibrary.h"
#include "world/modifier_rdp.h"
#include "world/modifierkindregistry.h"
#include "worldtestsupport.h"

namespace {

class RenderParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    prototype = Modifier_RDP::Factory().CreatePrototype();
    rdp = static_cast<Modifier_RDP*>(prototype->Create(nullptr, nullptr));
    ASSERT_NE(rdp, nullptr);
    ASSERT_NE(rdp->mp_Settings, nullptr);
  }
  // Runs even when an assertion in SetUp failed, hence the null check. The instance is released
  // before the prototype it was created from, and the environment outlives both.
  void TearDown() override {
    if (rdp != nullptr) rdp->Unregister(true);
    delete prototype;
  }
  envtest::ScopedEnvironment scope;
  Modifier* prototype = nullptr;
  Modifier_RDP* rdp = nullptr;
};

TEST_F(RenderParameters, ZoneWeightFollowsTheBoxesInTheOwnersFrame) {
  struct Case {
    mth::Vector3 local;
    float weight;
  };
  // The weights fit a linear fall between the near and the far box. On x these lie at 1 and 3, so
  // 2 gives (3 - 2) / (3 - 1) = 0.5; on z they lie at 0.67 and 2, so 1.335 gives 0.665 / 1.33 =
  // 0.5. The last point is inside the near box on all axes.
  const Case cases[] = {{{0, 0, 0}, 1.0f},  {{2, 0, 0}, 0.5f},   {{3, 0, 0}, 0.0f},  {{-7, 0, 0}, 0.0f},
                        {{0, 2, 0}, 0.5f},  {{0, 0, 1.335f}, 0.5f}, {{0.9f, -0.5f, 0.6f}, 1.0f}};
  Gao* owner = new Gao;
  // Turned and moved, so that measuring along the world axes or from the world origin would give
  // other weights.
  owner->SetGlobalMatrix(MakeTransform({0.0f, 0.0f, 0.7f}, {10, -4, 2}), true, true);
  rdp->mp_Owner = owner;
  mth::Matrix44 world;
  owner->GetMatrix(world);
  for (const Case& c : cases)
    EXPECT_NEAR(rdp->GetWeight(world.TransformPoint(c.local)), c.weight, 1e-4f)
        << c.local.x << "," << c.local.y << "," << c.local.z;
  // A world modifier weighs 1 wherever the point is.
  rdp->mu32_Flags |= Modifier::kWorldModifier;
  EXPECT_EQ(rdp->GetWeight({1000, 1000, 1000}), 1.0f);
  rdp->mu32_Flags &= ~Modifier::kWorldModifier;
  // Data may give far equal to near: a hard box, never a division by zero.
  rdp->m_BoxNear = rdp->m_BoxFar = {2, 2, 2};
  EXPECT_EQ(rdp->GetWeight(world.TransformPoint({1.5f, 0, 0})), 1.0f);
  EXPECT_EQ(rdp->GetWeight(world.TransformPoint({2.5f, 0, 0})), 0.0f);
  // Detached first, so that the Unregister in TearDown does not meet a deleted owner.
  rdp->mp_Owner = nullptr;
  delete owner;
}

TEST_F(RenderParameters, TypedParametersReadAndWriteTheSettingsByIdAndIndex) {
  // Both ids are written before either is read, so a write landing in the other's field would
  // show.
  mdf::MDF_Setf(rdp, 901, 0, 1.5f);
  mdf::MDF_Setf(rdp, 902, 0, 2.5f);
  EXPECT_EQ(mdf::MDF_Getf(rdp, 902, 0), 2.5f);
  EXPECT_EQ(mdf::MDF_Getf(rdp, 901, 0), 1.5f);
  // Index 1 neither reads nor writes; unknown ids and wrong types read 0.
  mdf::MDF_Setf(rdp, 902, 1, 9.0f);
  EXPECT_EQ(mdf::MDF_Getf(rdp, 902, 0), 2.5f);
  EXPECT_EQ(mdf::MDF_Getf(rdp, 902, 1), 0.0f);
  EXPECT_EQ(mdf::MDF_Getf(rdp, 777, 0), 0.0f);
  // Id 902 holds a float, so reading it as an integer gives 0 rather than its bits.
  EXPECT_EQ(mdf::MDF_Geti(rdp, 902, 0), 0);
  // A byte field keeps its neighbours.
  const uint8_t priority = scope.env.Header(rdp->mp_Settings).mu8_Priority;
  // 0x1FF does not fit a byte. It reads back as 0xFF, and the priority taken beforehand shows
  // whether the write spilled over.
  mdf::MDF_Seti(rdp, 1, 0, 0x1FF);
  EXPECT_EQ(mdf::MDF_Geti(rdp, 1, 0), 0xFF);
  EXPECT_EQ(scope.env.Header(rdp->mp_Settings).mu8_Priority, priority);
  mth::Vector3 v{1, 2, 3};
  mdf::MDF_Setv(rdp, 540, 0, v);
  const mth::Vector3* read = rdp->GetVector(mdf::MakeKey(540, 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->z, 3.0f);
  // A vector is addressed as a whole with index 0; its components are not reached by raising the
  // index.
  EXPECT_EQ(rdp->GetVector(mdf::MakeKey(540, 2)), nullptr);
  // The curve parameter hands its new value to the renderer.
  mdf::MDF_Setf(rdp, 1504, 0, 0.25f);
  EXPECT_EQ(scope.env.extra[rdp->mp_Settings].curveSetups, 1);
  EXPECT_EQ(rdp->mp_Source, nullptr) << "sets never touch the source block";
}

TEST_F(RenderParameters, FeatureSwitchesMarkTheChangeWordsOnlyWhenTheyChange) {
  envtest::ZevEnvironment::Extra& extra = scope.env.extra[rdp->mp_Settings];
  mdf::MDF_Seti(rdp, 800, 0, 1);
  EXPECT_EQ(extra.feature, 0x800u);
  for (uint32_t word : extra.changes) EXPECT_EQ(word, 0x400000u);
  // Cleared by hand so that setting the same value again can be seen to mark nothing.
  for (uint32_t& word : extra.changes) word = 0;
  mdf::MDF_Seti(rdp, 800, 0, 1);
  for (uint32_t word : extra.changes) EXPECT_EQ(word, 0u);
  EXPECT_EQ(mdf::MDF_Geti(rdp, 800, 0), 1);
  // A nonzero value switches the feature on, and the 7 itself is not stored in the word: bit 0
  // joins 0x800 to make 0x801.
  mdf::MDF_Seti(rdp, 1500, 0, 7);
  EXPECT_EQ(extra.feature, 0x801u);
  EXPECT_EQ(extra.changes[3], 0x80u);
  mdf::MDF_Seti(rdp, 800, 0, 0);
  EXPECT_EQ(mdf::MDF_Geti(rdp, 800, 0), 0);
  EXPECT_EQ(extra.feature, 0x1u);
  // The switch word follows the value or the extra word.
  rdp->SetInt(mdf::MakeKey(1550, 0), 0, 5);
  EXPECT_EQ(extra.switchWord, 1u);
  EXPECT_EQ(extra.switchValue, 1.0f);
  EXPECT_EQ(mdf::MDF_Geti(rdp, 1550, 0), 1);
  rdp->SetInt(mdf::MakeKey(1550, 0), 0, 0);
  EXPECT_EQ(extra.switchWord, 0u);
  EXPECT_EQ(extra.switchValue, 0.0f);
}

TEST_F(RenderParameters, DuplicateCopiesSettingsSourceAndBoxes) {
  // The settings get 3.5 and the source 8.0, so the checks can tell which block a value came from:
  // 3.5 after the copy, 8.0 once Reinit has run.
  scope.env.LightScale(rdp->mp_Settings) = 3.5f;
  rdp->mu32_Flags |= Modifier_RDP::kFlagSourceBlock;
  rdp->mp_Source = scope.env.Create(true);
  scope.env.LightScale(rdp->mp_Source) = 8.0f;
  rdp->m_BoxFar = {5, 6, 7};
  auto* copy = static_cast<Modifier_RDP*>(rdp->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  // The blocks must be separate, because the copy and the original are unregistered on their own.
  EXPECT_NE(copy->mp_Settings, rdp->mp_Settings);
  EXPECT_EQ(scope.env.LightScale(copy->mp_Settings), 3.5f);
  ASSERT_NE(copy->mp_Source, nullptr);
  EXPECT_NE(copy->mp_Source, rdp->mp_Source);
  EXPECT_EQ(copy->m_BoxFar.y, 6.0f);
  // Reinit puts the loaded values back.
  copy->Reinit();
  EXPECT_EQ(scope.env.LightScale(copy->mp_Settings), 8.0f);
  copy->Unregister(true);
}

// A stored render-parameters modifier: the settings payload, then
// (version 2) both boxes.
std::vector<uint8_t> RdpFile(uint16_t version, uint32_t flags, bool boxes, const testsupport::RenderSettingsValues& v) {
  std::vector<uint8_t> extra = testsupport::WriteRenderSettings(v);
  // Six floats, 24 bytes: the near box, then the far box. They are written whatever the version
  // says, so a version 1 file can carry boxes that its reader has to leave alone.
  if (boxes)
    for (float f : {0.5f, 0.5f, 0.5f, 4.0f, 5.0f, 6.0f}) {
      uint8_t b[4];
      std::memcpy(b, &f, 4);
      extra.insert(extra.end(), b, b + 4);
    }
  return mft::ModifierFile("RDP", 40, version, flags, extra);
}

class RenderParametersFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory has to be set before RegisterAll, which makes the prototypes from it. TearDown
    // goes the other way round: registry down first, then the factory removed.
    ModifierKindRegistry::SetFactory(Modifier_RDP::kKind, &Modifier_RDP::Factory());
    ModifierKindRegistry::RegisterAll();
  }
  void TearDown() override {
    ModifierKindRegistry::Shutdown();
    ModifierKindRegistry::SetFactory(Modifier_RDP::kKind, nullptr);
  }
  Modifier_RDP* Load(uint32_t key) {
    Modifier* slot = nullptr;
    EXPECT_TRUE(ModifierKindRegistry::LoadModifier(40, nullptr, key, &slot, big::InvalidKey));
    // The slot is a local, so the request is completed before returning; a refused file leaves it
    // null.
    loa::g_pInterface->ProcessRequests();
    return static_cast<Modifier_RDP*>(slot);
  }
  envtest::ScopedEnvironment scope;
  restest::FakeFileSystem files;
  mft::ScopedPreloader preloader;
};

TEST_F(RenderParametersFiles, VersionsFlagsAndDamagedFiles) {
  const testsupport::RenderSettingsValues values;
  files.Add(0x40001, RdpFile(1, 0x5, true, values));
  files.Add(0x40002, RdpFile(2, 0x5, true, values));
  files.Add(0x40003, RdpFile(2, 0x5 | Modifier_RDP::kFlagSourceBlock, true, values));
  std::vector<uint8_t> shortBoxes = RdpFile(2, 0x5, true, values);
  // Half of the last float is missing while the settings payload is whole, so the refusal has to
  // come from reading the boxes.
  shortBoxes.resize(shortBoxes.size() - 2);
  files.Add(0x40004, shortBoxes);

  Modifier_RDP* v1 = Load(0x40001);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(scope.env.LightScale(v1->mp_Settings), values.lightScale);
  EXPECT_EQ(v1->m_BoxFar.x, 3.0f) << "a version-1 resource keeps the default boxes";
  EXPECT_EQ(v1->m_BoxNear.z, 0.67f);

  Modifier_RDP* v2 = Load(0x40002);
  ASSERT_NE(v2, nullptr);
  EXPECT_EQ(v2->m_BoxNear.x, 0.5f);
  EXPECT_EQ(v2->m_BoxFar.z, 6.0f);

  Modifier_RDP* sourced = Load(0x40003);
  ASSERT_NE(sourced, nullptr);
  ASSERT_NE(sourced->mp_Source, nullptr);
  EXPECT_EQ(scope.env.LightScale(sourced->mp_Source), values.lightScale);
  // Spoils the working settings, so that the value found after Reinit can only have come from
  // mp_Source.
  scope.env.LightScale(sourced->mp_Settings) = 99.0f;
  sourced->Reinit();
  EXPECT_EQ(scope.env.LightScale(sourced->mp_Settings), values.lightScale);

  EXPECT_EQ(Load(0x40004), nullptr);
  // Every cut of a good file is refused, and nothing leaks.
  const std::vector<uint8_t> good = RdpFile(2, 0x5, true, values);
  // Starts with an empty file and goes on in steps of seven bytes, each cut under its own key.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    files.Add(0x41000 + static_cast<uint32_t>(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut));
    EXPECT_EQ(Load(0x41000 + static_cast<uint32_t>(cut)), nullptr) << cut;
  }
  // Given back here, while the registry and the environment are still up.
  for (Modifier_RDP* m : {v1, v2, sourced}) m->Unregister(true);
}

}  // namespace
