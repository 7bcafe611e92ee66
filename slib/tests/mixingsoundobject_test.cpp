#include <gtest/gtest.h>

#include "kernel/mem/new.h"
#include "slib/blanksound.h"
#include "slib/mixingsoundobject.h"
#include "slib/sounddescriptor.h"

namespace {

using slib::MixingSoundObject;

// A blank sound serves as the concrete mixing object; no engine runs.
TEST(MixingSoundObjectTest, OutputsStartSilentAndCommitToOutputZeroAtZero) {
  slib::BlankSound o;
  for (const slib::OutputRecord& r : o.m_Outputs) EXPECT_EQ(r.level, slib::kSilentLevel);
  EXPECT_EQ(o.GetOutputLevel(0), slib::kSilentLevel);  // nothing on before the first commit
  o.CommitLevels();
  EXPECT_EQ(o.m_OutputFlags, MixingSoundObject::OutputOn(0));
  EXPECT_EQ(o.GetOutputLevel(0), 0);
  EXPECT_EQ(o.GetOutputLevel(1), slib::kSilentLevel);
  // An output switched on during the frame counts until the next commit.
  o.AddOutputLevel(1, -300);
  o.m_BaseVolume = -100;
  o.m_VolumeOffset = -200;
  EXPECT_EQ(o.GetOutputLevel(1), -600);
  o.DisableOutput(1);
  EXPECT_EQ(o.GetOutputLevel(1), slib::kSilentLevel);
  o.EnableOutput(1);
  EXPECT_EQ(o.GetOutputLevel(1), -600);
  o.CommitLevels();
  EXPECT_EQ(o.GetOutputLevel(1), slib::kSilentLevel);
  EXPECT_EQ(o.GetOutputLevel(0), -100);  // the volume offset is reset, the base volume stays
}

TEST(MixingSoundObjectTest, SendsFollowOutputZeroUnlessAbsolute) {
  slib::BlankSound o;
  o.CommitLevels();
  o.m_Flags &= ~MixingSoundObject::AbsoluteSend(2);
  o.AddOutputLevel(0, -600);
  o.m_SendBaseLevels[2] = -1000;
  o.m_SendOffsets[2] = 50;
  o.m_SendBaseLevels[1] = -1000;
  o.UpdateSendLevels();
  int32_t sends[slib::kAuxSendCount];
  o.GetSendLevels(sends);
  EXPECT_EQ(sends[2], -1000 + 50 - 600);
  EXPECT_EQ(sends[1], -1000);  // absolute since construction
  EXPECT_EQ(sends[0], slib::kSilentLevel);
}

TEST(MixingSoundObjectTest, ChannelRecordsCarryTheirOwnLevelsPansAndPositions) {
  slib::BlankSound o;
  EXPECT_EQ(o.InitChannels(), 1u);  // one channel or none: no records
  EXPECT_EQ(o.m_ChannelCount, 0u);
  const float* own = o.GetChannelPosition(0);
  EXPECT_EQ(own, o.m_WorldPosition);
  o.m_Channels = 2;
  o.InitChannels();
  ASSERT_EQ(o.m_ChannelCount, 2u);
  for (const slib::OutputRecord& r : o.m_pChannels[1].outputs) EXPECT_EQ(r.level, slib::kSilentLevel);
  o.CommitLevels();
  o.AddChannelOutputLevel(0, 1, -250);
  o.AddChannelOutputLevel(0, 7, -250);  // no such channel: ignored
  EXPECT_EQ(o.GetChannelOutputLevel(0, 1), -250);
  EXPECT_EQ(o.GetChannelOutputLevel(0, 0), 0);
  // Pans: a channel's own value, else its output 0 value, else the object's.
  o.SetOutputPan(0, 0, 0.25f);
  o.SetChannelOutputPan(2, 1, 0, 1.5f);
  EXPECT_EQ(o.m_pChannels[1].outputs[2].pan[0], 1.0f);
  o.SetChannelOutputPan(2, 1, 1, -3.0f);
  EXPECT_EQ(o.m_pChannels[1].outputs[2].pan[1], -1.0f);
  EXPECT_EQ(o.GetOutputPan(2, 1, 0), 1.0f);
  EXPECT_EQ(o.GetOutputPan(3, 1, 0), 0.25f);
  EXPECT_EQ(o.GetOutputPan(3, 0, 0), 0.25f);
  // A channel position arrives with the next position update.
  const float p[3] = {1.0f, 2.0f, 3.0f};
  o.SetChannelPosition(1, p);
  EXPECT_TRUE(o.ChannelHasPosition(1));
  EXPECT_TRUE(o.AnyChannelHasPosition());
  EXPECT_EQ(o.GetChannelPosition(1)[1], 0.0f);
  o.UpdatePosition(nullptr);
  EXPECT_EQ(o.GetChannelPosition(1)[1], 2.0f);
  EXPECT_EQ(o.GetChannelPosition(0), o.m_WorldPosition);
  // Copying grows the channel array to the source's.
  slib::BlankSound copy;
  copy.CopyMixingState(o);
  ASSERT_EQ(copy.m_ChannelCount, 2u);
  EXPECT_EQ(copy.m_pChannels[1].outputs[0].level, -250);
  EXPECT_EQ(copy.m_OutputFlags, o.m_OutputFlags);
  // Only kinds 3, 4, 10 and 12 are mixing objects.
  slib::BlankDescriptor blank;
  o.m_pDescriptor = &blank;
  EXPECT_EQ(slib::AsMixingSoundObject(&o), &o);
  EXPECT_EQ(slib::AsMixingSoundObject(nullptr), nullptr);
  o.m_pDescriptor = nullptr;
  EXPECT_EQ(slib::AsMixingSoundObject(&o), nullptr);
}

}  // namespace
