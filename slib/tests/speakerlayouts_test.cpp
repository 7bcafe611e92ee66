/*
 * Checks the panning laws, the choice of speaker modes and the output levels, all in hundredths of
 * a decibel, where 0 is full level and -10000 silence. The pan functions turn a position from -1
 * to 1 into levels, a layout's Pan adds the levels of its two axes for the slots its mode routes,
 * and UpdateOutputs turns device gains into levels of the stereo and mono outputs. The last test
 * needs an input service for that, so it binds a double, refills the double's static device list
 * for each case and unbinds it at the end.
 */
#include "slib/speakerlayouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/storage.h"

namespace {

using slib::SpeakerLayouts;

TEST(PanLaws, TablesAndEndPoints) {
  // The two-way table falls from full level to silence over 256 entries, while the side table is
  // already silent at 127.
  const int32_t* t2 = slib::GetPanTable2();
  EXPECT_EQ(t2[0], 0);
  EXPECT_EQ(t2[255], -10000);
  EXPECT_EQ(slib::GetPanTableSide()[127], -10000);
  EXPECT_EQ(slib::GetPanTableCentre()[0], -10000);
  EXPECT_EQ(slib::GetPanTableCentre()[127], 0);
  // The centre table is mirrored about its middle: entry i equals entry 255 - i, here 255 - 200 =
  // 55.
  EXPECT_EQ(slib::GetPanTableCentre()[200], slib::GetPanTableCentre()[55]);

  struct Case {
    float x;
    int32_t first, second;
  } const cases[] = {{-1.0f, 0, -10000}, {0.0f, -301, -301}, {1.0f, -10000, 0}};
  for (const Case& c : cases) {
    int32_t first, second;
    slib::Pan2(c.x, &first, &second);
    EXPECT_EQ(first, c.first) << c.x;
    EXPECT_EQ(second, c.second) << c.x;
  }
  // Constant power: the two gains' squares add up to about one.
  for (float x = -0.9f; x < 0.9f; x += 0.1f) {
    int32_t first, second;
    slib::Pan2(x, &first, &second);
    // Dividing by 1000 gives power, not amplitude: -301 is 10^-0.301, about 0.5, so the two
    // centred levels add up to 1.
    const double power = std::pow(10.0, first / 1000.0) + std::pow(10.0, second / 1000.0);
    EXPECT_NEAR(power, 1.0, 0.02) << x;
  }
  int32_t l, c, r;
  slib::Pan3(0.0f, &l, &c, &r);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(l, r);
  // At the centre the sides need only be 50 dB down and equal; their exact level is left open.
  EXPECT_LE(l, -5000);
  slib::Pan3(-1.0f, &l, &c, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(c, -10000);
  EXPECT_EQ(r, -10000);
}

// Configure picks the main mode by channel count, only when the main
// layout can hold it; the low-frequency layout gets mono but stays
// disabled.
TEST(SpeakerLayouts, ConfigureByChannelCount) {
  struct Case {
    uint32_t channels, main;
    // True where the low-frequency layout is expected to get mono: 3, 6 and 8 channels, and the
    // counts 0 and 12, which end up like 8.
    bool lowFrequency;
  } const cases[] = {{1, slib::kModeMono, false},  {2, slib::kModeStereo, false}, {3, slib::kModeStereo, true},
                     {4, slib::kModeQuad, false},  {5, slib::kModeFive, false},   {6, slib::kModeFive, true},
                     {7, slib::kModeSeven, false}, {8, slib::kModeSeven, true},   {0, slib::kModeSeven, true},
                     {12, slib::kModeSeven, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    SpeakerLayouts layouts;
    ASSERT_TRUE(layouts.Init());
    // Cleared after Init so that a mono mode seen below can only come from Configure.
    layouts.Get(SpeakerLayouts::kLowFrequency)->m_Mode = slib::kModeNone;
    layouts.Configure(c.channels);
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kMain)->m_Mode, c.main);
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kLowFrequency)->m_Mode, c.lowFrequency ? slib::kModeMono : slib::kModeNone);
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kLowFrequency)->m_Disabled, 1u);
  }
  // A layout of two channels keeps stereo when asked for five.
  SpeakerLayouts layouts;
  ASSERT_TRUE(layouts.Init());
  slib::SpeakerLayout* stereo = layouts.Get(SpeakerLayouts::kStereo0);
  // A refused mode returns false and leaves the current mode in place.
  EXPECT_FALSE(stereo->SetModeIfAllowed(slib::kModeFive));
  EXPECT_EQ(stereo->m_Mode, slib::kModeStereo);
}

// Panning writes the levels of the routed slots only; quad keeps its back
// right speaker (position 4, slot 4).
TEST(SpeakerLayouts, PanWritesTheRoutedSlots) {
  slib::SpeakerLayout layout;
  layout.m_MaxChannels = 8;
  // No level can be mistaken for this positive marker, so a slot that still holds it was not
  // written.
  const int32_t kUntouched = 12345;

  layout.SetMode(slib::kModeQuad);
  int32_t levels[slib::kPanPositions];
  std::fill(std::begin(levels), std::end(levels), kUntouched);
  layout.Pan(levels, 0.0f, 0.0f);
  // Each axis is centred and costs -301, so every quad speaker gets -301 - 301 = -602.
  EXPECT_EQ(levels[0], -602);
  EXPECT_EQ(levels[1], -602);
  EXPECT_EQ(levels[3], -602);
  EXPECT_EQ(levels[4], -602);
  EXPECT_EQ(levels[2], kUntouched);
  EXPECT_EQ(levels[5], kUntouched);
  layout.Pan(levels, 1.0f, -1.0f);  // back right only (sums are not clamped)
  // The first argument runs left to right and the second back to front. Slots 3 and 1 are silent
  // on one axis, -10000 + 0, and slot 0 on both, -20000.
  EXPECT_EQ(levels[4], 0);
  EXPECT_EQ(levels[3], -10000);
  EXPECT_EQ(levels[1], -10000);
  EXPECT_EQ(levels[0], -20000);

  layout.SetMode(slib::kModeFive);
  std::fill(std::begin(levels), std::end(levels), kUntouched);
  layout.Pan(levels, 0.0f, 1.0f);  // front centre
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(levels[0], -10000);
  EXPECT_EQ(levels[1], -10000);
  EXPECT_EQ(levels[3], -10301);  // back row: silent row plus the centred two-way law
  EXPECT_EQ(levels[4], -10301);
  EXPECT_EQ(levels[5], kUntouched);

  layout.SetMode(slib::kModeSeven);
  std::fill(std::begin(levels), std::end(levels), kUntouched);
  layout.Pan(levels, -1.0f, 1.0f);  // front left: the sums are not clamped
  // Slots 1 and 2 lose only the left-right axis, 3 and 5 only the front-back one, and 4 and 6 lose
  // both, hence -20000. Slot 7 is not routed in this mode.
  const int32_t frontLeft[slib::kPanPositions] = {0, -10000, -10000, -10000, -20000, -10000, -20000, kUntouched};
  for (uint32_t i = 0; i < slib::kPanPositions; ++i) EXPECT_EQ(levels[i], frontLeft[i]) << i;

  // A disabled layout must leave the caller's levels alone rather than write silence into them.
  layout.m_Disabled = 1;
  std::fill(std::begin(levels), std::end(levels), kUntouched);
  layout.Pan(levels, 0.0f, 0.0f);
  for (int32_t level : levels) EXPECT_EQ(level, kUntouched);
}

// An input service double: devices with a state and an optional gain.
class InputDouble final : public io::Interface {
 public:
  struct Device {
    int32_t state;
    // False makes the gain query fail, which is how a device without a gain is played.
    bool answers;
    float gain;
  };
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<io::Interface>(this, id); }
  void UpdateTextInput() override {}
  bool GetJoystickInt(int32_t, int32_t, int32_t*) override { return false; }
  bool GetJoystickFloat(int32_t, int32_t, float*) override { return false; }
  bool GetJoystickFloat2(int32_t, int32_t, float*, float*) override { return false; }
  bool GetJoystickFloat3(int32_t, int32_t, float*, float*, float*) override { return false; }
  bool SetJoystickInt(int32_t, int32_t, int32_t) override { return false; }
  bool SetJoystickFloat(int32_t, int32_t, float) override { return false; }
  bool SetJoystickFloat2(int32_t, int32_t, float, float) override { return false; }
  bool SetJoystickFloat3(int32_t, int32_t, float, float, float) override { return false; }
  void SetGyroAngles(int32_t, float, float, float) override {}
  void SetGyroBase(int32_t) override {}
  uint32_t GetDeviceCount() override { return static_cast<uint32_t>(s_Devices.size()); }
  // The index is not checked, so callers must stay below GetDeviceCount.
  int32_t GetDeviceState(uint32_t d) override { return s_Devices[d].state; }
  bool GetDeviceProperty(uint32_t d, uint32_t property, float* value) override {
    // A refused query leaves the caller's value unwritten.
    if (property != SpeakerLayouts::kOutputGainProperty || !s_Devices[d].answers) return false;
    *value = s_Devices[d].gain;
    return true;
  }
  int32_t GetPrimaryTouchSet() override { return -1; }
  int32_t GetSecondaryTouchSet() override { return -1; }
  uint32_t ReadTouchContacts(int32_t, io::TouchContact*, uint32_t) override { return 0; }
  static std::vector<Device> s_Devices;
};
std::vector<InputDouble::Device> InputDouble::s_Devices;
// The descriptor must stay above the registration that takes it, since globals in one source file
// are initialized in order.
com::ClassDescriptor g_InputDoubleDescriptor = com::MakeDescriptor<InputDouble>("slibtest::Input");
const com::ClassRegistration g_InputDoubleRegistration(g_InputDoubleDescriptor);
com::ClassDescriptor* InputDouble::GetClassDescriptor() const { return &g_InputDoubleDescriptor; }

// Secondary outputs follow the input devices in order: state 0 feeds the
// stereo outputs, state 1 the mono ones; the rest take silence.
TEST(SpeakerLayouts, SecondaryOutputsFollowInputDevices) {
  ASSERT_NE(com::BindByName("slibtest::Input", "io::Interface"), nullptr);
  struct Case {
    std::vector<InputDouble::Device> devices;
    // In the third case device 0 feeds stereo 0 and device 2, which does not answer, leaves stereo
    // 1 at 5. Gain 0.5 is 2000 x log10(0.5), about -602, while gain 2 would be 602 but ends at
    // 600. In the last case the third state 0 device finds no stereo output left, so its gain goes
    // nowhere.
    int32_t stereo0, stereo1, mono0, mono1;
  } const cases[] = {
      {{}, -10000, -10000, -10000, -10000},
      {{{2, true, 1.0f}, {3, true, 1.0f}}, -10000, -10000, -10000, -10000},  // what the PC service reports
      {{{0, true, 1.0f}, {1, true, 2.0f}, {0, false, 1.0f}, {1, true, 0.5f}}, 0, 5, 600, -602},
      {{{0, true, 1.0f}, {0, true, 1.0f}, {0, true, 2.0f}}, 0, 0, -10000, -10000},
  };
  for (const Case& c : cases) {
    InputDouble::s_Devices = c.devices;
    SpeakerLayouts layouts;
    ASSERT_TRUE(layouts.Init());
    // In the cases with no second state 0 device this 5 must give way to silence.
    layouts.Get(SpeakerLayouts::kStereo1)->m_Level = 5;  // a device that does not answer keeps the level
    layouts.UpdateOutputs();
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kStereo0)->m_Level, c.stereo0);
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kStereo1)->m_Level, c.stereo1);
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kMono0)->m_Level, c.mono0);
    EXPECT_EQ(layouts.Get(SpeakerLayouts::kMono1)->m_Level, c.mono1);
  }
  InputDouble::s_Devices.clear();
  // The binding is global to the process, so later tests would otherwise still find the double.
  com::Unbind(g_InputDoubleDescriptor);
  EXPECT_EQ(io::g_pInterface.Get(), nullptr);
}

}  // namespace
