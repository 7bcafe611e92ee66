// The skeleton modifier's additive layers and the body of its stored file.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

mth::Matrix44 LayerTranslation(float x, float y, float z) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(3, {x, y, z});
  return m;
}

// Three bones in a chain, each bound 1 along x; bone 1 takes layers, bones
// 0 and 2 do not. Channel set 0 moves bone 1 by (0, 4, 0); set 1 turns it
// a quarter round z and moves bone 2.
script::SkeletonDef* LayeredChain() {
  auto* def = new script::SkeletonDef;
  def->m_Bones.resize(3);
  for (uint32_t i = 0; i < 3; ++i) {
    def->m_Bones[i].mu32_ChannelId = 0x10 * (i + 1);
    def->m_Bones[i].mu16_Flags = i == 1 ? 0x3 : 0x1;
    def->m_ChannelMap[def->m_Bones[i].mu32_ChannelId] = static_cast<int32_t>(i);
    def->m_FatherRanks.push_back(static_cast<int32_t>(i) - 1);
    def->m_BindPoses.push_back(LayerTranslation(1, 0, 0));
    def->m_ObjectBindPoses.push_back(LayerTranslation(static_cast<float>(i + 1), 0, 0));
  }
  def->mb_HasSlotGroups = true;
  def->m_SlotGroups.resize(2);
  script::SkeletonSlot lift;
  lift.mu32_Id = 0x20;
  lift.mu32_Flags = 0x1;
  lift.m_Position = {0, 4, 0};
  def->m_SlotGroups[0].m_Slots = {lift};
  script::SkeletonSlot turn;
  turn.mu32_Id = 0x20;
  turn.mu32_Flags = 0x2;
  turn.m_Matrix = mth::Matrix44::Identity();
  turn.m_Matrix.m[0][0] = 0;
  turn.m_Matrix.m[0][1] = 1;
  turn.m_Matrix.m[1][0] = -1;
  turn.m_Matrix.m[1][1] = 0;
  script::SkeletonSlot other;
  other.mu32_Id = 0x30;
  other.mu32_Flags = 0x1;
  other.m_Position = {5, 5, 5};
  def->m_SlotGroups[1].m_Slots = {turn, other};
  def->m_InverseObjectBindPoses.assign(3, mth::Matrix44::Identity());
  return def;
}

class SkeletonLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Def = LayeredChain();
    m_Skeleton.InitFromSkeleton(m_Def);
    ASSERT_NE(m_Skeleton.GetSlotTable(), nullptr);
  }
  void TearDown() override { m_Skeleton.InitFromSkeleton(nullptr); }
  script::SkeletonDef* m_Def = nullptr;
  script::Modifier_SKL m_Skeleton;
};

TEST_F(SkeletonLayers, TwoHalfWeightSlotsOfOneSetMoveABoneByHalfItsKey) {
  ASSERT_TRUE(m_Skeleton.SetSlot(0, 0, 0.5f));
  ASSERT_TRUE(m_Skeleton.SetSlot(7, 0, 0.5f));
  ASSERT_TRUE(m_Skeleton.SetGlobalWeight(1.0f));
  m_Skeleton.StepSlotTable();
  EXPECT_FALSE(m_Skeleton.IsPoseValid());
  const mth::Matrix44& bone = m_Skeleton.GetLocals()[1];
  // Two translation keys, each adding 4 x 0.5 / 2.
  EXPECT_FLOAT_EQ(bone.m[3][1], 2.0f);
  EXPECT_FLOAT_EQ(bone.m[3][0], 1.0f);
  // The global weight scales every slot; stepping again starts afresh.
  m_Skeleton.SetGlobalWeight(0.5f);
  m_Skeleton.StepSlotTable();
  EXPECT_FLOAT_EQ(m_Skeleton.GetLocals()[1].m[3][1], 1.0f);
}

TEST_F(SkeletonLayers, SlotsPastTheSetsAndBonesWithoutLayersAreLeftAlone) {
  m_Skeleton.SetGlobalWeight(1.0f);
  ASSERT_TRUE(m_Skeleton.SetSlot(3, 2));  // only sets 0 and 1 exist
  m_Skeleton.StepSlotTable();
  EXPECT_TRUE(m_Skeleton.IsPoseValid());
  // Set 1 reaches bone 2 too, which keeps its pose.
  ASSERT_TRUE(m_Skeleton.SetSlot(4, 1));
  m_Skeleton.StepSlotTable();
  EXPECT_FLOAT_EQ(m_Skeleton.GetLocals()[2].m[3][0], 1.0f);
  EXPECT_FLOAT_EQ(m_Skeleton.GetLocals()[2].m[3][1], 0.0f);
  // Bone 1 turns a quarter round z: its bind translation is turned too.
  const mth::Matrix44& bone = m_Skeleton.GetLocals()[1];
  EXPECT_NEAR(bone.m[0][0], 0.0f, 1e-5f);
  EXPECT_NEAR(bone.m[0][1], 1.0f, 1e-5f);
  EXPECT_NEAR(bone.m[1][0], -1.0f, 1e-5f);
  EXPECT_NEAR(bone.m[3][0], 1.0f, 1e-5f);
  // A cleared table changes nothing more.
  m_Skeleton.ResetSlotTable();
  EXPECT_EQ(m_Skeleton.GetSlotTable()->mai32_Slots[4], -1);
  EXPECT_EQ(m_Skeleton.GetSlotTable()->mf_GlobalWeight, 0.0f);
}

// The body of a stored skeleton modifier: the definition key, then the
// bounding box of resource versions 2 to 4 and the extra block of version 3.
std::vector<uint8_t> SklBody(uint32_t resourceVersion, uint32_t extraCount, uint32_t declaredExtra, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  w.U32(0);  // no definition
  if (resourceVersion >= 2 && resourceVersion <= 4) {
    for (int i = 0; i < 9; ++i) w.F32(static_cast<float>(i));
    w.U32(0);
  }
  if (resourceVersion == 3) {
    w.U32(0).U32(declaredExtra);
    for (uint32_t i = 0; i < extraCount; ++i) w.U32(i);
  }
  w.U32(0x5E5E5E5E);  // what follows the body
  return w.Payload();
}

TEST(SkeletonModifierFile, OldHeadersSetFlagsAndEveryVersionSkipsItsBlocks) {
  for (uint32_t version = 1; version <= 4; ++version) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      std::vector<uint8_t> bytes = SklBody(version, 3, 3, bigEndian);
      MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      StreamReader reader(&stream, bigEndian);
      script::Modifier_SKL m;
      m.mu16_Version = static_cast<uint16_t>(version);
      m.mu32_Flags = 0;
      ASSERT_TRUE(m.ReadBody(reader, version));
      EXPECT_EQ(m.mu32_Flags & 0x3, version < 2 ? 0x3u : 0u);
      EXPECT_EQ(m.GetStateWord(), 0);
      uint32_t next = 0;
      ASSERT_EQ(reader.Read32(&next, "next"), 4u);
      EXPECT_EQ(next, 0x5E5E5E5Eu);
    }
  }
}

TEST(SkeletonModifierFile, CutOrOverlongBodiesAreRefused) {
  const std::vector<uint8_t> whole = SklBody(3, 2, 2, false);
  for (size_t cut = 0; cut + 4 < whole.size(); ++cut) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, false);
    script::Modifier_SKL m;
    EXPECT_FALSE(m.ReadBody(reader, 3)) << "cut at " << cut;
  }
  std::vector<uint8_t> overlong = SklBody(3, 2, 0x40000000, false);
  MemoryStream stream(overlong.data(), static_cast<uint32_t>(overlong.size()));
  StreamReader reader(&stream, false);
  script::Modifier_SKL m;
  EXPECT_FALSE(m.ReadBody(reader, 3));
}

}  // namespace
