// The engine's input layer: hooks and their stacks in the manager's table,
// the time-filtered queries, and the pad slots of the engine input.
#include <gtest/gtest.h>

#include <cmath>

#include "input/testing.h"
#include "kernel/input/engineinput.h"
#include "kernel/input/timefiltered.h"
#include "kernel/platform/accessors.h"
#include "testsupport/input/fakepad.h"
#include "tollix/input/controllerscheme.h"

namespace {

using namespace Tollix;

using inputtest::FakePad;

InteractiveDeviceManager& Manager() { return *APP_GetInputDeviceManager(); }

// One frame as the manager runs it: every poll, then every update.
void Frame(InteractiveDevice* top, uint32_t ms) {
  top->Poll(ms);
  top->Update(ms);
}

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override { Manager().RegisterDevice(&m_Pad); }
  void TearDown() override { Manager().UnregisterDevice(&m_Pad); }
  FakePad m_Pad;
};

TEST_F(Hooks, TopHookTakesTheTableEntryAndGivesItBack) {
  const uint8_t id = m_Pad.GetID();
  ASSERT_NE(id, InteractiveDevice::UNREGISTERED_DEVICE);
  {
    GamePadHook hook(&m_Pad);
    EXPECT_EQ(Manager().GetActiveDevice(id), &hook);
    EXPECT_EQ(hook.GetID(), id);
    EXPECT_EQ(hook.GetHookedDevice(), &m_Pad);
    uint16_t vendor = 0;
    EXPECT_FALSE(hook.GetVendorProductID(&vendor, nullptr));
  }
  EXPECT_EQ(Manager().GetActiveDevice(id), &m_Pad);
}

TEST_F(Hooks, RemovingTheMiddleOfAStackRelinksIt) {
  const uint8_t id = m_Pad.GetID();
  GamePadHook a(&m_Pad);
  auto* b = new GamePadHook(&a);
  GamePadHook c(b);
  EXPECT_EQ(Manager().GetActiveDevice(id), &c);
  delete b;
  EXPECT_EQ(c.GetBelow(), &a);
  EXPECT_EQ(c.GetHookedDevice(), &a);
  EXPECT_EQ(c.GetForwardInterface(), static_cast<GamePadInterface*>(&a));
  EXPECT_EQ(Manager().GetActiveDevice(id), &c);
  m_Pad.next[3] = 255;
  Frame(&c, 10);
  EXPECT_TRUE(c.IsButtonDown(3));  // through a to the pad

  // Attaching a hook that sits in a stack moves it: c goes back onto the
  // pad's hook a's place... here onto a fresh hook d over the pad.
  c.Detach();
  EXPECT_EQ(Manager().GetActiveDevice(id), &a);
  c.Attach(&a);
  EXPECT_EQ(Manager().GetActiveDevice(id), &c);
  EXPECT_EQ(a.GetAbove(), &c);
}

TEST_F(Hooks, KindTestsFollowTheClassTree) {
  LockableGamePad pad(&m_Pad);
  for (const char* name : {"LockableGamePad", "TimeFilteredGamePad", "GamePadHook", "InteractiveDeviceHookBase",
                           "InteractiveDeviceHook", "InteractiveDevice"})
    EXPECT_TRUE(pad.IsKindOf(name)) << name;
  for (const char* name : {"GamePad", "gamepadhook", "GamePadHookX", ""}) EXPECT_FALSE(pad.IsKindOf(name)) << name;
  GamePadHook plain(&m_Pad);
  EXPECT_FALSE(plain.IsKindOf("TimeFilteredGamePad"));
  EXPECT_STREQ(plain.GetTypeName(), "GamePadHook");
}

TEST_F(Hooks, HeldForIsTrueInOneUpdateOfAHold) {
  TimeFilteredGamePad pad(&m_Pad);
  EXPECT_FALSE(pad.HeldFor(0, 0));
  m_Pad.next[0] = 255;
  const uint32_t times[] = {1000, 1016, 1033, 1050};
  const bool held30[] = {false, false, true, false};
  for (int i = 0; i < 4; ++i) {
    Frame(&pad, times[i]);
    EXPECT_EQ(pad.HeldFor(0, 30), held30[i]) << times[i];
    EXPECT_FALSE(pad.HeldFor(0, 0)) << times[i];
    EXPECT_EQ(pad.JustPressed(0), i == 0);
    EXPECT_FALSE(pad.JustReleased(0) && pad.JustPressed(0));
  }
  Frame(&pad, 1066);
  EXPECT_EQ(pad.HeldDuration(0), 66);
  m_Pad.next[0] = 0;
  Frame(&pad, 1083);
  EXPECT_TRUE(pad.JustReleased(0));
  EXPECT_FALSE(pad.JustPressed(0));
  EXPECT_EQ(pad.HeldDuration(0), -1);
}

TEST_F(Hooks, PressTimesChangeOnlyWithAButtonChange) {
  TimeFilteredGamePad pad(&m_Pad);
  m_Pad.next[5] = 200;
  Frame(&pad, 100);
  EXPECT_EQ(pad.GetPressTime(5), 100);
  // A stick move is no button change: the held button keeps its time, and
  // a pad that is not updated (disconnected) keeps it too.
  m_Pad.sticks[0] = {0.5f, 0.0f};
  Frame(&pad, 200);
  EXPECT_EQ(pad.GetPressTime(5), 100);
  EXPECT_EQ(pad.HeldDuration(5), 100);
  // 200 to 10: the delta as 16-bit two's complement.
  m_Pad.next[5] = 10;
  pad.Poll(300);
  m_Pad.Update(300);  // the pad moves on; the hook's snapshot stays
  EXPECT_EQ(pad.ButtonValueDelta(5), 0xFF42);
  EXPECT_TRUE(pad.ButtonValueChanged(5));
  EXPECT_TRUE(pad.JustReleased(5));
}

TEST_F(Hooks, LockedPadAnswersFromItsFrozenState) {
  LockableGamePad pad(&m_Pad);
  m_Pad.next[2] = 255;
  Frame(&pad, 10);
  EXPECT_TRUE(pad.IsButtonDown(2));
  pad.SetLocked(true);
  EXPECT_FALSE(pad.IsButtonDown(2));
  EXPECT_EQ(pad.GetState().buttons[2], 255);  // frozen
  m_Pad.next[2] = 0;
  Frame(&pad, 20);
  EXPECT_EQ(pad.GetState().buttons[2], 255);
  EXPECT_EQ(pad.HeldDuration(2), 0);  // the frozen tables
  pad.SetLocked(false);
  EXPECT_FALSE(pad.IsButtonDown(2));
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { EngineInput::Start(); }
  void TearDown() override {
    EngineInput::Shutdown();
    for (FakePad* p : {&m_A, &m_B})
      if (p->GetID() != InteractiveDevice::UNREGISTERED_DEVICE) Manager().UnregisterDevice(p);
  }
  FakePad m_A;
  FakePad m_B;
};

TEST_F(Engine, PadsTakeSlotsInConnectionOrderAndReportEvents) {
  Manager().OnDeviceConnected(&m_A);
  Manager().OnDeviceConnected(&m_B);
  ASSERT_NE(INP_GetPadHook(0), nullptr);
  ASSERT_NE(INP_GetPadHook(1), nullptr);
  EXPECT_EQ(INP_GetPadHook(0)->GetHookedDevice(), &m_A);
  EXPECT_EQ(INP_PeekPadEvent(0), kPadEventConnected);
  EXPECT_EQ(INP_PeekPadEvent(1), kPadEventConnected);
  EXPECT_EQ(INP_GetPadType(0), kPadTypeOther);
  EXPECT_EQ(Manager().GetActiveDevice(m_A.GetID()), INP_GetPadHook(0));

  Manager().OnDeviceDisconnected(&m_A);
  EXPECT_EQ(INP_GetPadHook(0), nullptr);
  EXPECT_EQ(INP_GetPadType(0), kPadTypeGone);
  EXPECT_EQ(INP_TakePadEvent(0), kPadEventDisconnected);
  EXPECT_EQ(INP_TakePadEvent(0), 0);
  EXPECT_EQ(Manager().GetActiveDevice(m_A.GetID()), &m_A);

  // A reconnecting pad takes the first free slot.
  Manager().OnDeviceConnected(&m_A);
  EXPECT_EQ(INP_GetPadHook(0)->GetHookedDevice(), &m_A);
}

TEST_F(Engine, DirectInputPadsGetTheDefaultMapping) {
  Manager().OnDeviceConnected(&m_A);
  ControllerScheme* scheme = m_A.GetControllerScheme();
  ASSERT_NE(scheme, nullptr);
  input::DIJOYSTATE joystick{};
  joystick.rgdwPOV[0] = 0xFFFFFFFFu;
  joystick.rgbButtons[2] = 0x80;  // DirectInput button 2
  GamePadState state;
  scheme->Translate(joystick, state);
  EXPECT_EQ(state.buttons[0], 255);  // reads as pad button 0
  joystick.rgbButtons[2] = 0;
  joystick.rgdwPOV[0] = 0;  // the hat's first direction
  GamePadState hat;
  scheme->Translate(joystick, hat);
  EXPECT_NE(hat.buttons[6], 0);
  EXPECT_NE(scheme->GetMapping(ControllerScheme::CODE_RZ), nullptr);  // stick 1 Y
  EXPECT_EQ(scheme->GetMapping(ControllerScheme::CODE_RX), nullptr);
}

TEST_F(Engine, ButtonBitsAndSticks) {
  Manager().OnDeviceConnected(&m_A);
  EXPECT_EQ(PadButtonFromMask(0, 0x100), 8);  // not an XInput pad
  EXPECT_EQ(PadButtonFromMask(0, 0x3), 255);
  EXPECT_EQ(PadButtonFromMask(0, 0x20000), 255);
  EXPECT_EQ(PadButtonFromMask(0, 0x10000), 9);

  m_A.next[2] = 255;  // bit 0x4
  INP_SetPadButtonMask(0, ~0x4u);
  Frame(INP_GetPadHook(0), 10);
  EXPECT_FALSE(INP_IsPadButtonDown(0, 0x4));  // masked out
  INP_SetPadButtonMask(0, 0xFFFFFFFFu);
  EXPECT_TRUE(INP_IsPadButtonDown(0, 0x4));
  EXPECT_TRUE(INP_IsPadButtonJustPressed(0, 0x4));
  EXPECT_FALSE(INP_IsPadButtonDown(5, 0x4));  // empty slot

  struct Case {
    float x, y, ex, ey;
  } cases[] = {{0.6f, 0.8f, 0.6f, 0.8f}, {1.2f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    m_A.sticks[0] = {c.x, c.y};
    Frame(INP_GetPadHook(0), 20);
    const mth::Vector3 v = INP_GetPadStick(0, 0);
    EXPECT_NEAR(v.x, c.ex, 1e-6f);
    EXPECT_NEAR(v.y, c.ey, 1e-6f);
    EXPECT_EQ(v.z, 0.0f);
  }
  EXPECT_TRUE(INP_IsPadStickValid(0, 2));
  EXPECT_FALSE(INP_IsPadStickValid(0, 3));
  EXPECT_FALSE(INP_IsPadStickValid(4, 0));
}

// Presses pad button 2 in the first frame it plays, lets it go in the next.
class PressOnce final : public EngineInput::FrameSourceInterface {
 public:
  explicit PressOnce(FakePad& pad) : m_Pad(pad) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<EngineInput::FrameSourceInterface>(this, id);
  }
  void PlayFrame() override { m_Pad.next[2] = ++mu32_Plays == 1 ? 255 : 0; }

  FakePad& m_Pad;
  uint32_t mu32_Plays = 0;
};

// A bound frame source plays at the start of each frame step, so the same
// step's device update reads what it played; unbound, nothing plays.
TEST_F(Engine, AFrameSourcePlaysBeforeTheStepReadsTheDevices) {
  Manager().OnDeviceConnected(&m_A);
  PressOnce source(m_A);
  struct Binding {
    explicit Binding(EngineInput::FrameSourceInterface* s) { EngineInput::g_pFrameSource.Set(s); }
    ~Binding() { EngineInput::g_pFrameSource.Set(nullptr); }
  };
  {
    Binding bound(&source);
    EngineInput::FrameStep();
    EXPECT_TRUE(INP_IsPadButtonDown(0, 0x4)) << "pressed and read in one step";
    EngineInput::FrameStep();
    EXPECT_FALSE(INP_IsPadButtonDown(0, 0x4));
    EXPECT_EQ(source.mu32_Plays, 2u);
  }
  EngineInput::FrameStep();
  EXPECT_EQ(source.mu32_Plays, 2u);
}

TEST(KeyTable, TranslatesScriptKeysToUsages) {
  const struct {
    uint32_t vk;
    uint8_t usage;
  } cases[] = {{65, 4}, {90, 29}, {49, 30}, {57, 38}, {112, 58}, {135, 115}, {13, 40}, {160, 225}, {165, 230},
               {47, 0}, {255, 0}, {1000, 0}};
  for (const auto& c : cases) EXPECT_EQ(INP_TranslateKey(c.vk), c.usage) << c.vk;
}

}  // namespace

namespace {

// The library's own keyboard and mouse, fed through SDL's event queue.
TEST(TimeFilteredKeys, KeyPressTimeStartsOnePollLaterThanTheKey) {
  Tollix::Keyboard* keyboard = Manager().GetKeyboard();
  ASSERT_NE(keyboard, nullptr);
  keyboard->SetWindow(nullptr);  // read whatever window has the focus
  Tollix::TimeFilteredKeyboard hook(keyboard);
  constexpr uint32_t kA = 4;
  Frame(&hook, 50);
  input::testing::PushKey(kA, true);
  Frame(&hook, 100);
  EXPECT_TRUE(hook.JustPressed(kA));
  EXPECT_EQ(hook.Transition(kA), 1);
  EXPECT_EQ(hook.HeldDuration(kA), -1);  // not yet: it was up at the previous poll
  Frame(&hook, 116);
  EXPECT_FALSE(hook.JustPressed(kA));
  EXPECT_EQ(hook.HeldDuration(kA), 0);
  Frame(&hook, 133);
  EXPECT_EQ(hook.HeldDuration(kA), 17);
  EXPECT_TRUE(hook.HeldFor(kA, 17));
  input::testing::PushKey(kA, false);
  Frame(&hook, 150);
  EXPECT_TRUE(hook.JustReleased(kA));
  EXPECT_EQ(hook.Transition(kA), -1);
  EXPECT_EQ(hook.HeldDuration(kA), -1);
}

TEST(TimeFilteredKeys, MouseButtonPressTimeStartsWithThePress) {
  Tollix::Mouse* mouse = Manager().GetMouse();
  ASSERT_NE(mouse, nullptr);
  mouse->SetWindow(nullptr);
  Tollix::TimeFilteredMouse hook(mouse);
  Frame(&hook, 10);
  input::testing::PushMouseButton(1, true);  // left: button 0
  Frame(&hook, 20);
  EXPECT_TRUE(hook.JustPressed(0));
  EXPECT_EQ(hook.HeldDuration(0), 0);
  EXPECT_TRUE(hook.GetEngineDevice()->IsButtonJustPressed(0));
  Frame(&hook, 45);
  EXPECT_EQ(hook.HeldDuration(0), 25);
  EXPECT_TRUE(hook.HeldFor(0, 25));
  input::testing::PushMouseButton(1, false);
  Frame(&hook, 60);
  EXPECT_TRUE(hook.JustReleased(0));
  EXPECT_EQ(hook.Transition(0), -1);
  EXPECT_EQ(hook.HeldDuration(0), -1);
  EXPECT_FALSE(hook.JustPressed(9));  // no such button
}

}  // namespace
