// The run-time automation insert: inputs through its curve, the edge
// behaviours (clamp, wrap, hold, ramp), the targets and switching by the
// container.
#include <gtest/gtest.h>

#include <memory>

#include "mixingtestobject.h"
#include "testcurves.h"
#include "slib/automationinsert.h"
#include "slib/levels.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"

namespace {

// Output levels start at 0.
struct AutomationTestObject : slibtest::MixingTestObject {
  explicit AutomationTestObject(uint16_t channels = 1) : MixingTestObject(channels) { ZeroLevels(); }
};

// Volume from time over a curve rising from 0 to 10 dB across [0, 2] s.
struct AutomationSetup {
  explicit AutomationSetup(uint32_t options, uint32_t target = 1) : curve(true, 2.0f) {
    curve.curve.mf32_ValueMin = 0.0f;
    curve.curve.mf32_ValueMax = 10.0f;
    d.m_Record.flags = options | (target << 8) | 1;
    d.m_Record.curve = &curve.curve;
    frame.frameTime = 0.1f;
    frame.outputs[0] = 0;
    frame.outputs[1] = 2;
    frame.outputCount = 2;
  }
  ~AutomationSetup() { d.m_Record.curve = nullptr; }
  // One frame; answers the volume offset it applied.
  int32_t Frame(slib::AutomationInsert& insert) {
    object.m_VolumeOffset = 0;
    insert.HandleFrameEvent(1, &object, frame);
    return object.m_VolumeOffset;
  }
  slibtest::LinearTestCurve curve;
  slib::AutomationInsertDescriptor d{10};
  slib::InsertFrame frame;
  AutomationTestObject object;
};

}  // namespace

TEST(AutomationInsert, RampReachesItsTargetAndHolds) {
  for (float rampTime : {2.0f, 0.0f}) {
    AutomationSetup s(slib::AutomationInsert::kRampAtEdge);
    s.d.m_Record.rampTime = rampTime;
    s.d.m_Record.rampTarget = 20.0f;
    slib::AutomationInsert insert(&s.d);
    EXPECT_EQ(insert.m_State, slib::AutomationInsert::kRunning) << "switched on by default";
    insert.HandleFrameEvent(0, &s.object, s.frame);
    int frames = 0;
    while (insert.m_State == slib::AutomationInsert::kRunning && frames < 40) {
      s.Frame(insert);
      ++frames;
    }
    ASSERT_LT(frames, 40);
    if (rampTime == 0.0f) {
      // A ramp of no length is over at once: no division, the target held.
      EXPECT_EQ(insert.m_State, slib::AutomationInsert::kHolding);
      EXPECT_EQ(insert.m_Output, 20.0f);
      EXPECT_EQ(s.Frame(insert), 2000);
      continue;
    }
    ASSERT_EQ(insert.m_State, slib::AutomationInsert::kRamping);
    // The ramp starts from the last value within the range (1.9 or 2 s).
    EXPECT_NEAR(insert.m_Output, 9.75f, 0.26f);
    for (int i = 0; i < 19; ++i) s.Frame(insert);
    EXPECT_EQ(insert.m_State, slib::AutomationInsert::kRamping) << "1.9 s of a 2 s ramp";
    EXPECT_NEAR(insert.m_Output, 19.5f, 0.05f);
    s.Frame(insert);
    s.Frame(insert);  // float steps may need one more frame to pass the target
    EXPECT_EQ(insert.m_State, slib::AutomationInsert::kHolding);
    EXPECT_EQ(insert.m_Output, 20.0f);
    EXPECT_EQ(s.Frame(insert), 2000) << "held and applied every frame";
    EXPECT_EQ(s.Frame(insert), 2000);
  }
}

TEST(AutomationInsert, EdgeBehavioursOfTheInput) {
  const struct {
    uint32_t options;
    float seconds;
    uint32_t state;
    int32_t volume;  // the offset of the frame after
  } cases[] = {
      {slib::AutomationInsert::kClamp, 2.5f, slib::AutomationInsert::kRunning, 1000},
      {slib::AutomationInsert::kHoldAtEdge, 2.5f, slib::AutomationInsert::kHolding, 1000},
      // The start event runs a first frame too: 2.75 s wraps to 0.75.
      {slib::AutomationInsert::kWrap, 2.5f, slib::AutomationInsert::kRunning, 375},
      {0, 2.5f, slib::AutomationInsert::kInactive, 0},
  };
  for (const auto& c : cases) {
    AutomationSetup s(c.options);
    s.frame.frameTime = 0.125f;  // exact steps: 2.5 s after 20 frames
    slib::AutomationInsert insert(&s.d);
    insert.HandleFrameEvent(0, &s.object, s.frame);
    for (int i = 0; i < 20; ++i) s.Frame(insert);
    EXPECT_EQ(insert.m_State, c.state) << c.options;
    EXPECT_NEAR(s.Frame(insert), c.volume, 2) << c.options;
  }
}

TEST(AutomationInsert, TargetsAndChannelMode) {
  AutomationSetup balance(0, 18);
  slib::AutomationInsert b(&balance.d);
  b.Apply(&balance.object, balance.frame, 0.0f);
  EXPECT_EQ(balance.object.m_Outputs[0].level, slib::GainToMillibels(0.5f));
  EXPECT_EQ(balance.object.m_Outputs[2].level, slib::GainToMillibels(0.5f));
  b.Apply(&balance.object, balance.frame, -1.0f);
  EXPECT_EQ(balance.object.m_Outputs[0].level, slib::GainToMillibels(0.5f) - 10000);

  const struct {
    uint32_t target;
    uint16_t channels;
    uint32_t mask;
    float pitch;
    int32_t sendOffset;
  } cases[] = {
      {2, 1, 0x1, 1.5f, 0},  // a mono sound applies every target despite a mask
      {2, 2, 0x1, 1.0f, 0},  // a stereo sound with a mask: pitch changes nothing
      {2, 2, 0x0, 1.5f, 0},
      {6, 1, 0x0, 1.0f, 150},  // aux send 1
  };
  for (const auto& c : cases) {
    AutomationSetup s(0, c.target);
    s.d.m_Record.mu_InsertFlag = c.mask;
    AutomationTestObject object(c.channels);
    slib::AutomationInsert insert(&s.d);
    insert.Apply(&object, s.frame, 1.5f);
    EXPECT_EQ(object.m_PitchFactor, c.pitch) << c.target << " " << c.channels;
    EXPECT_EQ(object.m_SendOffsets[1], c.sendOffset) << c.target;
  }
  // Channel mode: the volume target goes to the masked channel's outputs.
  AutomationSetup s(0, 1);
  s.d.m_Record.mu_InsertFlag = 0x2;
  AutomationTestObject stereo(2);
  slib::AutomationInsert insert(&s.d);
  insert.Apply(&stereo, s.frame, -3.0f);
  EXPECT_EQ(stereo.m_VolumeOffset, 0);
  EXPECT_EQ(stereo.m_pChannels[1].outputs[2].level - stereo.m_pChannels[0].outputs[2].level, -300);
  EXPECT_EQ(stereo.m_pChannels[1].outputs[0].level - stereo.m_pChannels[0].outputs[0].level, -300);
  // Filters: low-pass and high-pass targets open the filter mode.
  AutomationSetup lp(0, 17);
  slib::AutomationInsert l(&lp.d);
  l.Apply(&lp.object, lp.frame, 1234.7f);
  EXPECT_EQ(lp.object.m_FilterMode, 0);
  EXPECT_EQ(lp.object.m_LowPass, 1234.0f);
}

TEST(AutomationInsert, ContainerSwitchesTheInsertOfTheSlot) {
  slib::SoundItemDescriptor item;
  auto* d = static_cast<slib::AutomationInsertDescriptor*>(slib::CreateInsertDescriptor(10));
  d->m_Record.flags |= slib::AutomationInsert::kParkOnReset;
  item.m_pInserts[0] = slib::CreateInsertDescriptor(7);
  item.m_pInserts[1] = d;
  slib::SoundContainer c;
  c.m_pDescriptor = &item;
  c.m_pInserts[0] = slib::CreateInsert(item.m_pInserts[0]);
  c.m_pInserts[1] = slib::CreateInsert(d);
  auto* insert = static_cast<slib::AutomationInsert*>(c.m_pInserts[1]);
  c.ActivateInsert(2, false);
  EXPECT_EQ(d->m_Active, 0u);
  EXPECT_EQ(insert->m_State, slib::AutomationInsert::kParked);
  c.ActivateInsert(2, true);
  EXPECT_EQ(insert->m_State, slib::AutomationInsert::kParked) << "a parked insert stays parked";
  d->m_Record.flags &= ~slib::AutomationInsert::kParkOnReset;
  insert->m_State = slib::AutomationInsert::kHolding;
  c.ActivateInsert(2, true);
  EXPECT_EQ(insert->m_State, slib::AutomationInsert::kRunning);
  c.ActivateInsert(3, false);   // no insert of kind 11
  c.ActivateInsert(16, false);  // beyond the automation slots
  EXPECT_EQ(insert->m_State, slib::AutomationInsert::kRunning);
  c.m_pDescriptor = nullptr;
}
